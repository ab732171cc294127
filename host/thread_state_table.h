// Per-thread records of a node instance, kept in its user data between callbacks: created by the
// first begin-evaluation, grown (never shrunk) to the host's thread count, one record per
// evaluation thread so that concurrent calls never share one and need no lock.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "xsi/xsi.h"

namespace quillmere {

// Bytes between the records of two threads: they never share a cache line (nor the pair of lines
// the CPU may fetch together), since a record written per element on one thread would otherwise
// keep taking the line from the other.
inline constexpr std::size_t kThreadRecordAlignment = 128;

template <class Record>
struct ThreadStateTable {
  struct alignas(kThreadRecordAlignment) Slot {
    Record record;
  };
  std::vector<Slot> records;  // indexed by the host's thread index

  // Frees a table handed out as user data. The host calls it when the node instance goes away
  // (unless end-evaluation freed the table before), never inside a graph evaluation.
  static void release(void* table) { delete static_cast<ThreadStateTable*>(table); }
};

template <class Record>
ThreadStateTable<Record>* thread_state_table(const XSI::Context& context) {
  return static_cast<ThreadStateTable<Record>*>(static_cast<void*>(context.GetUserData()));
}

// Begin-evaluation: creates the table on first use, then appends empty records until it holds
// `threads`. Existing records keep their content. Nothing is kept when the user data cannot be
// stored.
template <class Record>
void prepare_thread_states(XSI::Context& context, XSI::ULONG threads) {
  ThreadStateTable<Record>* table = thread_state_table<Record>(context);
  if (table == nullptr) {
    auto created = std::make_unique<ThreadStateTable<Record>>();
    const XSI::CValue value(created.get(), &ThreadStateTable<Record>::release);
    if (!context.PutUserData(value).Succeeded()) return;
    table = created.release();
  }
  if (table->records.size() < threads) table->records.resize(threads);
}

// The record of `thread`, or null when there is no table or no record for that thread (the
// host did not run begin-evaluation for this thread count).
template <class Record>
Record* thread_record(const XSI::Context& context, XSI::ULONG thread) {
  ThreadStateTable<Record>* table = thread_state_table<Record>(context);
  if (table == nullptr || thread >= table->records.size()) return nullptr;
  return &table->records[thread].record;
}

// End-evaluation: frees the table and leaves the user data empty.
template <class Record>
void free_thread_states(XSI::Context& context) {
  ThreadStateTable<Record>* table = thread_state_table<Record>(context);
  if (table == nullptr) return;
  delete table;
  context.PutUserData(XSI::CValue());
}

}  // namespace quillmere
