// A node evaluation laid out from arrays in memory, without a case file: every input port gets
// its data (or its registered default) in read-only memory, ready for evaluate().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/evaluation/prepared_case.h"

namespace quillmere {
namespace sim {

// One input's data as the host hands it over. `bytes` holds plain entries end to end (booleans
// as bit words); `offsets` the sub-array starts and the end, counted in entries, for an array.
struct PortPayload {
  XSI::host::PortInfo info;
  bool has_data = false;
  bool constant = false;
  XSI::ULONG count = 0;
  const void* data = nullptr;  // borrowed bytes, or null to use `bytes`
  std::size_t data_size = 0;
  std::vector<unsigned char> bytes;
  const std::uint32_t* offsets = nullptr;  // borrowed offsets, or null to use `own_offsets`
  std::size_t offset_count = 0;
  std::vector<XSI::ULONG> own_offsets;
};

// The payload of an unconnected port: its registered default as constant data.
PortPayload default_payload(const XSI::InputPortRecord& port, XSI::ULONG elements);

// Bytes of read-only memory the payloads take once laid out.
std::size_t layout_bytes(const std::vector<PortPayload>& inputs);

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
