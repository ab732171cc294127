#include "app/evaluation/evaluation_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include "app/evaluation/prepared_case.h"

namespace quillmere {
namespace app {
namespace {

using XSI::ULONG;

constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();
// What one heap block costs beyond its payload, and the smallest block: glibc's malloc.
constexpr std::size_t kBlockOverhead = 16;
constexpr std::size_t kSmallestBlock = 32;
// One string or custom value, when nothing tells its length.
constexpr std::size_t kTextBytes = 32;

bool is_text(ULONG type) {
  return type == XSI::code(XSI::DataType::String) || type == XSI::code(XSI::DataType::Custom);
}

std::size_t block_bytes(std::size_t payload) {
  if (payload == 0) return 0;
  return std::max(kSmallestBlock, (payload + kBlockOverhead + 15u) / 16u * 16u);
}

// The longest average sub-array of the case's array inputs, at least 1 entry.
double average_sub_array(const PreparedCase& prepared) {
  double longest = 1.0;
  for (const XSI::host::InputPortData& in : prepared.inputs) {
    if (!in.has_data || in.offsets == nullptr || in.count == 0) continue;
    const double entries = in.constant
                               ? static_cast<double>(in.offsets[1] - in.offsets[0])
                               : static_cast<double>(in.offsets[in.count] - in.offsets[0]) / in.count;
    longest = std::max(longest, entries);
  }
  return longest;
}

std::size_t per_element_bytes(const OutputPlan& plan, double sub_array) {
  const std::size_t entry = XSI::host::entry_size(plan.type);
  if (plan.structure != XSI::code(XSI::Structure::Array)) {
    return is_text(plan.type) ? kTextBytes : std::max<std::size_t>(entry, 1);
  }
  // Each sub-array: its vector, its recorded size and its heap block.
  const std::size_t bookkeeping = sizeof(std::vector<std::uint32_t>) + sizeof(ULONG);
  const double payload = is_text(plan.type) ? sub_array * kTextBytes
                         : entry == 0       ? sub_array / 8.0  // booleans: bits
                                            : sub_array * static_cast<double>(entry);
  return bookkeeping + block_bytes(static_cast<std::size_t>(payload + 0.5));
}

std::size_t mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::size_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024u;
  }
  return kUnknown;
}

// Virtual size and data segment of the process now, in bytes, from /proc/self/statm.
void current_sizes(std::size_t& virtual_bytes, std::size_t& data_bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::ifstream in("/proc/self/statm");
  std::size_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  if (in >> size >> resident >> shared >> text >> lib >> data) {
    virtual_bytes = size * page;
    data_bytes = data * page;
  }
}

std::size_t left_under(int resource, std::size_t used) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
  const auto cap = static_cast<std::size_t>(limit.rlim_cur);
  return cap > used ? cap - used : 0;
}

}  // namespace

std::size_t estimate_evaluation_bytes(const PreparedCase& prepared) {
  const double sub_array = average_sub_array(prepared);
  double total = 0.0;
  for (const OutputPlan& plan : prepared.outputs) {
    const double elements = plan.singleton ? 1.0 : static_cast<double>(prepared.elements);
    total += elements * static_cast<double>(per_element_bytes(plan, sub_array));
  }
  total += static_cast<double>(prepared.elements) * sizeof(ULONG);  // the list of element indices
  return total >= static_cast<double>(kUnknown) ? kUnknown : static_cast<std::size_t>(total);
}

MemoryLimits memory_limits() {
  std::size_t virtual_bytes = 0, data_bytes = 0;
  current_sizes(virtual_bytes, data_bytes);
  return {mem_available(), std::min(left_under(RLIMIT_AS, virtual_bytes), left_under(RLIMIT_DATA, data_bytes))};
}

std::size_t available_memory_bytes() {
  const MemoryLimits limits = memory_limits();
  return std::min(limits.machine, limits.process);
}

bool keeps_quarter_of_address_space(std::size_t bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  std::size_t virtual_bytes = 0, data_bytes = 0;
  current_sizes(virtual_bytes, data_bytes);
  const auto cap = static_cast<std::size_t>(limit.rlim_cur);
  return virtual_bytes < cap && cap - virtual_bytes >= bytes + cap / 4;
}

}  // namespace app
}  // namespace quillmere
