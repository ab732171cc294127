#include "app/evaluation/evaluation_memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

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

// Reads a small file of /proc whole into `buffer` (null-terminated, cut at its size); false when
// it cannot be read. A plain read: a stream would allocate on every evaluation.
bool read_small_file(const char* path, char* buffer, std::size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t used = 0;
  while (used + 1 < size) {
    const ssize_t n = read(fd, buffer + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  close(fd);
  buffer[used] = '\0';
  return used > 0;
}

std::size_t mem_available() {
  char text[8192];
  if (!read_small_file("/proc/meminfo", text, sizeof text)) return kUnknown;
  static const char kKey[] = "MemAvailable:";
  for (const char* line = text; *line != '\0';) {
    if (std::strncmp(line, kKey, sizeof kKey - 1) == 0) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long kib = std::strtoull(line + sizeof kKey - 1, &end, 10);
      if (end == line + sizeof kKey - 1 || errno != 0) return kUnknown;
      return kib > kUnknown / 1024u ? kUnknown : static_cast<std::size_t>(kib) * 1024u;
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return kUnknown;
}

// Virtual size and data segment of the process now, in bytes, from /proc/self/statm.
void current_sizes(std::size_t& virtual_bytes, std::size_t& data_bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  char text[256];
  if (!read_small_file("/proc/self/statm", text, sizeof text)) return;
  unsigned long long fields[6] = {};
  const char* at = text;
  for (unsigned long long& field : fields) {
    char* end = nullptr;
    field = std::strtoull(at, &end, 10);
    if (end == at) return;  // fewer fields than expected: nothing known
    at = end;
  }
  virtual_bytes = static_cast<std::size_t>(fields[0]) * page;
  data_bytes = static_cast<std::size_t>(fields[5]) * page;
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

bool fits_in_available_memory(std::size_t bytes, std::size_t* available) {
  // The last figure read, and when (steady-clock nanoseconds; 0: none yet). Shared by every thread:
  // a stale pair read across two updates only makes a figure look older or younger by one read.
  static std::atomic<std::size_t> last_room{0};
  static std::atomic<std::int64_t> last_read{0};
  constexpr std::int64_t kFreshFor = 100'000'000;  // 100 ms
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  const std::int64_t read_at = last_read.load(std::memory_order_acquire);
  if (read_at != 0 && now - read_at < kFreshFor) {
    const std::size_t room = last_room.load(std::memory_order_relaxed);
    if (bytes <= room / 8) {
      if (available != nullptr) *available = room;
      return true;
    }
  }
  const std::size_t room = available_memory_bytes();
  last_room.store(room, std::memory_order_relaxed);
  last_read.store(now == 0 ? 1 : now, std::memory_order_release);
  if (available != nullptr) *available = room;
  return bytes <= room;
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
