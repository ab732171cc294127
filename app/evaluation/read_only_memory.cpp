#include "app/evaluation/read_only_memory.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "app/errors.h"

namespace quillmere {
namespace app {

// One guarded range and the line a write into it prints.
struct GuardSlot {
  std::atomic<bool> used{false};  // the handler reads only slots marked used
  bool reserved = false;          // guarded by g_slots_mutex
  std::uintptr_t begin = 0, end = 0;
  char message[160] = {};
};

namespace {

// The guarded ranges, readable from the signal handler: blocks of slots chained from a static
// first block. A block is added (under the mutex, outside any handler) when every slot is taken,
// and never freed, so the handler can walk the chain at any time without allocating; every
// sealed region is guarded however many inputs the evaluations in flight hold.
struct GuardBlock {
  std::array<GuardSlot, 256> slots;
  std::atomic<GuardBlock*> next{nullptr};
};
GuardBlock g_first_block;
std::mutex g_slots_mutex;
struct sigaction g_previous_segv;
struct sigaction g_previous_bus;

void on_fault(int signal, siginfo_t* info, void* ucontext) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const GuardBlock* block = &g_first_block; block != nullptr;
       block = block->next.load(std::memory_order_acquire)) {
    for (const GuardSlot& slot : block->slots) {
      if (slot.used.load(std::memory_order_acquire) && address >= slot.begin &&
          address < slot.end) {
        const ssize_t ignored = write(STDERR_FILENO, slot.message, std::strlen(slot.message));
        (void)ignored;
        _exit(kExitInputWritten);
      }
    }
  }
  // Not ours: hand over to whatever handled the signal before (or the default action).
  const struct sigaction& previous = signal == SIGSEGV ? g_previous_segv : g_previous_bus;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signal, info, ucontext);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
             previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void install_handler() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &g_previous_segv);
  sigaction(SIGBUS, &action, &g_previous_bus);
}

// A free slot for [begin, end), adding a block when all are taken (std::bad_alloc when none can
// be had: the caller then refuses the evaluation rather than leave inputs unguarded).
GuardSlot* claim_slot(std::uintptr_t begin, std::uintptr_t end, const std::string& label) {
  std::lock_guard<std::mutex> lock(g_slots_mutex);
  GuardBlock* block = &g_first_block;
  for (;;) {
    for (GuardSlot& slot : block->slots) {
      if (slot.reserved) continue;
      slot.reserved = true;
      slot.begin = begin;
      slot.end = end;
      // "quillmere: <label>\n", cut to the slot (still one line), without allocating.
      static const char kPrefix[] = "quillmere: ";
      constexpr std::size_t kRoom = sizeof slot.message - 1;
      std::memcpy(slot.message, kPrefix, sizeof kPrefix - 1);
      std::size_t n = sizeof kPrefix - 1;
      const std::size_t take = std::min(label.size(), kRoom - 1 - n);
      std::memcpy(slot.message + n, label.data(), take);
      n += take;
      slot.message[n++] = '\n';
      slot.message[n] = '\0';
      slot.used.store(true, std::memory_order_release);
      return &slot;
    }
    GuardBlock* next = block->next.load(std::memory_order_relaxed);
    if (next == nullptr) {
      next = new GuardBlock;  // never freed: the handler may be reading the chain
      block->next.store(next, std::memory_order_release);
    }
    block = next;
  }
}

void release_slot(GuardSlot* slot) {
  std::lock_guard<std::mutex> lock(g_slots_mutex);
  slot->used.store(false, std::memory_order_release);
  slot->reserved = false;
}

}  // namespace

ReadOnlyMemory::ReadOnlyMemory(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  capacity_ = ((bytes == 0 ? 1 : bytes) + page - 1) / page * page;
  // Shared, so that the kernel never merges the mapping with a neighbour of the same protection:
  // each reopen() and seal() would then split and join the two again.
  void* p = mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<unsigned char*>(p);
  writable_ = capacity_;
}

void ReadOnlyMemory::writable_to(std::size_t end) {
  if (end <= writable_) return;
  // The whole mapping at once: changing part of it would split it in two for the kernel, and
  // sealing would join them again, each dearer than the pages' flags.
  if (mprotect(base_, capacity_, PROT_READ | PROT_WRITE) != 0) {
    throw ResourceError(std::string("the input memory cannot be made writable: ") +
                        std::strerror(errno));
  }
  writable_ = capacity_;
}

bool ReadOnlyMemory::reopen(std::size_t bytes) {
  if (bytes > capacity_) return false;
  try {
    writable_to(bytes);
  } catch (const ResourceError&) {
    return false;
  }
  for (GuardSlot* slot : guard_slots_) release_slot(slot);
  guard_slots_.clear();
  region_count_ = 0;
  used_ = 0;
  return true;
}

ReadOnlyMemory::~ReadOnlyMemory() {
  for (GuardSlot* slot : guard_slots_) release_slot(slot);
  if (base_ != nullptr) munmap(base_, capacity_);
}

void* ReadOnlyMemory::allocate(std::size_t bytes, const std::string& label) {
  const std::size_t at = (used_ + 15u) / 16u * 16u;
  if (at > capacity_ || bytes > capacity_ - at) throw std::bad_alloc();
  writable_to(at + bytes);
  used_ = at + bytes;
  if (bytes > 0) {
    // Consecutive allocations under one label (one input's values, offsets and texts) make one
    // guarded region.
    if (region_count_ > 0 && regions_[region_count_ - 1].label == label) {
      Region& last = regions_[region_count_ - 1];
      last.size = at + bytes - last.offset;
    } else if (region_count_ < regions_.size()) {
      Region& next = regions_[region_count_++];
      next.offset = at;
      next.size = bytes;
      next.label.assign(label);
    } else {
      regions_.push_back({at, bytes, label});
      ++region_count_;
    }
  }
  return base_ + at;
}

void ReadOnlyMemory::seal() {
  install_handler();
  // Nothing to change when nothing was made writable since the last seal.
  if (writable_ > 0 && mprotect(base_, capacity_, PROT_READ) != 0) {
    throw ResourceError(std::string("the input memory cannot be made read-only: ") +
                        std::strerror(errno));
  }
  writable_ = 0;
  for (std::size_t i = 0; i < region_count_; ++i) {
    const Region& r = regions_[i];
    const auto begin = reinterpret_cast<std::uintptr_t>(base_ + r.offset);
    guard_slots_.push_back(claim_slot(begin, begin + r.size, r.label));
  }
  // Whatever lies between regions (alignment) is caught under the first label.
  if (region_count_ > 0) {
    const auto begin = reinterpret_cast<std::uintptr_t>(base_);
    guard_slots_.push_back(claim_slot(begin, begin + capacity_, regions_.front().label));
  }
}

}  // namespace app
}  // namespace quillmere
