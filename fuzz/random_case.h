// A case for one node built from fuzzer bytes: every port connected or not, with a type,
// structure and context among those the port accepts, data of every shape (empty and one-point
// strands, lengths that match the strands or miss by one, constant and missing data, NaN,
// infinities, denormals), and random batches, threads and outputs.
//
// The case is built straight in the host's input layout (the payloads a case file's reader would
// make), so a run spends its time in the node rather than in JSON; on request the same case is
// also written as case-file text, so that the reader can be held to giving the same layout.
#pragma once

#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include "app/evaluation/prepared_case.h"
#include "app/formats/input_layout.h"
#include "xsi/node_definition.h"

namespace quillmere {
namespace fuzz {

struct RandomCase {
  XSI::ULONG elements = 0;
  unsigned threads = 1;
  unsigned batch = 0;  // 0: not given
  // One per input port of the node, in its order: the given data, or the port's default.
  std::vector<app::PortPayload> inputs;
  // The outputs asked for, in order; every output of the node when the case names none.
  std::vector<const XSI::OutputPortRecord*> outputs;
};

// Fills `out` with a case for `node`, reusing its storage (no allocation once the buffers have
// grown). With `text`, the same case as a case file's JSON document goes there too; the bytes
// consumed do not depend on it.
void random_case(FuzzedDataProvider& data, const XSI::NodeDefinitionRecord& node,
                 RandomCase& out, nlohmann::json* text = nullptr);

// Lays the case out as `quillmere eval` hands it to the node: inputs sealed in read-only memory
// (the memory `prepared` held before when the inputs fit in it), outputs with the types and
// structures the case reader resolves for them. `prepared.node` and `prepared.callbacks` are set
// by the caller and kept.
void lay_out_case(const RandomCase& random, const std::string& label,
                  app::PreparedCase& prepared);

// Empty when two prepared cases hand the node the same thing (elements, threads, batch, every
// input's description and bytes, the outputs' ports, types and structures); else the first
// difference.
std::string layout_difference(const app::PreparedCase& a, const app::PreparedCase& b);

}  // namespace fuzz
}  // namespace quillmere
