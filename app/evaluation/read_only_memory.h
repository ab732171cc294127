// Input data that nodes may read but never write: one mapping, filled, then made read-only. A
// write into it stops the program with a message naming the input (exit code 4) instead of
// passing unnoticed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillmere {
namespace app {

struct GuardSlot;

class ReadOnlyMemory {
 public:
  explicit ReadOnlyMemory(std::size_t bytes);
  ~ReadOnlyMemory();
  ReadOnlyMemory(const ReadOnlyMemory&) = delete;
  ReadOnlyMemory& operator=(const ReadOnlyMemory&) = delete;

  // `bytes` of writable memory, aligned to 16, until seal(). `label` names what it holds in the
  // message of a write caught after sealing.
  void* allocate(std::size_t bytes, const std::string& label);
  // Makes the whole mapping read-only and starts catching writes into it.
  void seal();
  // Writable and empty again, for laying out `bytes` anew in the same mapping (no page faults,
  // no new mapping); false, changing nothing, when they do not fit. Reopened for 0 bytes, the
  // mapping stays read-only (no system call) until something is allocated in it.
  bool reopen(std::size_t bytes);

 private:
  struct Region {
    std::size_t offset, size;
    std::string label;
  };
  // Makes the mapping writable when the bytes up to `end` are not yet.
  void writable_to(std::size_t end);

  unsigned char* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t writable_ = 0;  // bytes from base_ that are writable: 0 or capacity_
  // The first region_count_ are this layout's; those after keep their labels' storage for the
  // next layout, so that laying out the same inputs again allocates nothing.
  std::vector<Region> regions_;
  std::size_t region_count_ = 0;
  std::vector<GuardSlot*> guard_slots_;
};

}  // namespace app
}  // namespace quillmere
