// A node evaluation laid out from arrays in memory, without a case file: every input port gets
// its data (or its registered default) in read-only memory, ready for evaluate().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/evaluation/prepared_case.h"
#include "app/formats/input_layout.h"

namespace quillmere {
namespace sim {

// One input's data as the host hands it over, the payload of an unconnected port, and the bytes
// of read-only memory payloads take: the host library's, shared with case files.
using app::PortPayload;
using app::default_payload;
using app::layout_bytes;

struct OutputRequest {
  const XSI::OutputPortRecord* port = nullptr;
  XSI::ULONG type = 0;
  XSI::ULONG structure = 0;
};

// Copies the payloads (one per input port of the definition, in its order) into sealed
// read-only memory and returns the case. The memory of an earlier case (`reuse`, may be null) is
// laid out anew when the payloads fit in it.
std::unique_ptr<app::PreparedCase> build_case(const app::NodeRef& node,
                                              const app::NodeCallbacks& callbacks,
                                              const std::string& label, XSI::ULONG elements,
                                              const std::vector<PortPayload>& inputs,
                                              const std::vector<OutputRequest>& outputs,
                                              unsigned threads, unsigned batch,
                                              std::unique_ptr<app::ReadOnlyMemory> reuse = nullptr);

}  // namespace sim
}  // namespace quillmere
