// Input data laid out as the host hands it to a node: every input port's values (or its
// registered default) copied into one sealed read-only memory, for case files and for callers
// that hold their inputs as arrays in memory alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/evaluation/prepared_case.h"
#include "app/formats/value_codec.h"

namespace quillmere {
namespace app {

// One input's data as the host hands it over. `bytes` holds plain entries end to end (booleans
// as bit words); `texts` one run per entry of string or custom data instead; `offsets` the
// sub-array starts and the end, counted in entries, for an array.
struct PortPayload {
  XSI::host::PortInfo info;
  bool has_data = false;
  bool constant = false;
  XSI::ULONG count = 0;
  const void* data = nullptr;  // borrowed bytes, or null to use `bytes`
  std::size_t data_size = 0;
  std::vector<unsigned char> bytes;
  std::vector<std::string> texts;
  const std::uint32_t* offsets = nullptr;  // borrowed offsets, or null to use `own_offsets`
  std::size_t offset_count = 0;
  std::vector<XSI::ULONG> own_offsets;
};

// Moves `values` into the payload's bytes (boolean bit words as bytes) or texts.
void take_values(PortPayload& payload, ValueBuffer&& values);

// The payload of an unconnected port: its registered default as constant data, with the port's
// registered type, structure and context. A default of no value, or of a kind the port's type
// cannot hold, carries no data.
PortPayload default_payload(const XSI::InputPortRecord& port, XSI::ULONG elements);

// Bytes of read-only memory the payloads take once laid out.
std::size_t layout_bytes(const std::vector<PortPayload>& inputs);

// Into `label` (its storage reused from call to call): the line that reports a write into input
// `port` of `definition`, which is read-only.
void input_write_label(const XSI::NodeDefinitionRecord& definition, std::size_t port, std::string& label);

// Copies the payloads (one per input port of `definition`, in its order) into `prepared`'s inputs
// and seals them in read-only memory: the memory of an earlier case (`reuse`, may be null) when
// they fit in it, else a new one. A write into an input is reported naming the node and the port.
void lay_out_inputs(const XSI::NodeDefinitionRecord& definition,
                    const std::vector<PortPayload>& inputs, PreparedCase& prepared,
                    std::unique_ptr<ReadOnlyMemory> reuse = nullptr);

}  // namespace app
}  // namespace quillmere
