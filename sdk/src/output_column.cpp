#include <algorithm>
#include <atomic>
#include <cstring>

#include "xsi/host_frame.h"

namespace XSI {
namespace host {
namespace {

bool holds_texts(ULONG type) {
  return type == code(DataType::Custom) || type == code(DataType::String);
}

// A thread cuts the sub-arrays it grows from a chunk of its own, so taking storage is a bump of a
// pointer no other thread sees: no locked instruction per element, which would wait for the
// thread's pending stores of the strands it just wrote. A chunk holds about kRun sub-arrays of the
// size asked for, within kChunkWords; a request too large for that gets a block of its own.
constexpr std::size_t kRun = 64;
constexpr std::size_t kChunkWords = 16384;

// Columns are told apart by a serial number, never reused, so a chunk of a destroyed column is
// never taken for one of a new column that happens to live at the same address.
std::atomic<std::uint64_t> next_serial{1};

// The chunk this thread cuts from and the column it belongs to. Plain data: a thread-local with
// a destructor would have the C library register one per thread, which can fail.
struct ThreadChunk {
  std::uint64_t column = 0;
  std::uint32_t* next = nullptr;
  std::size_t left = 0;  // words
};
thread_local ThreadChunk thread_chunk;

}  // namespace

OutputColumn::OutputColumn(ULONG type, ULONG structure, ULONG element_count)
    : type_(type),
      structure_(structure),
      bits_(type == code(DataType::Boolean)),
      entry_bytes_(entry_size(type)),
      serial_(next_serial.fetch_add(1, std::memory_order_relaxed)) {
  sizes_.assign(element_count, 0);
  if (structure == code(Structure::Array)) {
    if (holds_texts(type)) {
      texts_.resize(element_count);
    } else {
      slices_.resize(element_count);
    }
  } else if (holds_texts(type)) {
    texts_.resize(1);
    texts_[0].resize(element_count);
  } else {
    single_.assign(words(element_count), 0u);
  }
}

OutputColumn::~OutputColumn() = default;

void OutputColumn::clear() {
  std::fill(sizes_.begin(), sizes_.end(), 0u);
  for (std::vector<std::string>& element : texts_) {
    // An array column's element shrinks to nothing; a single column's entries become empty.
    if (structure_ == code(Structure::Array)) {
      element.clear();
    } else {
      for (std::string& t : element) t.clear();
    }
  }
  std::fill(single_.begin(), single_.end(), 0u);
}

std::uint32_t* OutputColumn::take(std::size_t words) {
  ThreadChunk& chunk = thread_chunk;
  if (chunk.column == serial_ && words <= chunk.left) {
    std::uint32_t* taken = chunk.next;
    chunk.next += words;
    chunk.left -= words;
    return taken;
  }
  const std::size_t size = std::max(words, std::min(kChunkWords, words * kRun));
  // Left uninitialised: resize() zeroes what it adds, just before the node writes it (zeroing
  // each new block whole measured a third slower on a column made and filled).
  std::unique_ptr<std::uint32_t[]> fresh(new std::uint32_t[size]);
  std::uint32_t* block = fresh.get();
  {
    std::lock_guard<std::mutex> lock(blocks_mutex_);
    blocks_.push_back(std::move(fresh));
  }
  // The thread keeps the new chunk's remainder unless its old chunk, of this column, has more.
  if (chunk.column != serial_ || size - words > chunk.left) chunk = {serial_, block + words, size - words};
  return block;
}

void* OutputColumn::resize(ULONG element, ULONG n) {
  if (structure_ != code(Structure::Array) || element >= sizes_.size()) return nullptr;
  if (holds_texts(type_)) {
    texts_[element].resize(n);
    sizes_[element] = n;
    return nullptr;
  }
  Slice& slice = slices_[element];
  const ULONG old = sizes_[element];
  const std::size_t old_words = words(old);
  const std::size_t new_words = words(n);
  if (bits_ && n > old && old % 32u != 0) {
    // Clear the stale bits above the old length in its last word before growing.
    slice.words[old / 32u] &= (1u << (old % 32u)) - 1u;
  }
  if (new_words > slice.capacity) {
    // Doubling keeps a sub-array grown entry by entry linear in its storage.
    const std::size_t capacity = std::max(new_words, 2 * slice.capacity);
    std::uint32_t* grown = take(capacity);
    if (old_words > 0) std::memcpy(grown, slice.words, old_words * sizeof(std::uint32_t));
    slice = {grown, capacity};
  }
  if (new_words > old_words) {
    std::memset(slice.words + old_words, 0, (new_words - old_words) * sizeof(std::uint32_t));
  }
  sizes_[element] = n;
  return slice.words;
}

void* OutputColumn::data(ULONG element) {
  if (element >= slices_.size()) return nullptr;
  return slices_[element].words;
}

const void* OutputColumn::data(ULONG element) const {
  if (element >= slices_.size()) return nullptr;
  return slices_[element].words;
}

const InputPortData* EvaluationFrame::find_input(ULONG port, ULONG instance) const {
  for (ULONG i = 0; i < input_count; ++i)
    if (inputs[i].id == port && inputs[i].instance == instance) return &inputs[i];
  return nullptr;
}

}  // namespace host
}  // namespace XSI
