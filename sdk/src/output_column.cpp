#include <algorithm>
#include <cstring>

#include "xsi/host_frame.h"

namespace XSI {
namespace host {
namespace {

bool holds_texts(ULONG type) {
  return type == code(DataType::Custom) || type == code(DataType::String);
}

}  // namespace

// Elements that share a block, and the largest block a run starts: neighbouring elements go to
// the same call, so one thread mostly cuts from a block and its neighbours' blocks are others.
constexpr ULONG kRun = 64;
constexpr std::size_t kBlockWords = 16384;

struct OutputColumn::Block {
  explicit Block(std::size_t n) : words(new std::uint32_t[n]), size(n) {}
  std::unique_ptr<std::uint32_t[]> words;  // left uninitialised: resize() zeroes what it adds
  std::size_t size;
  std::atomic<std::size_t> used{0};
};

OutputColumn::OutputColumn(ULONG type, ULONG structure, ULONG element_count)
    : type_(type),
      structure_(structure),
      bits_(type == code(DataType::Boolean)),
      entry_bytes_(entry_size(type)) {
  sizes_.assign(element_count, 0);
  if (structure == code(Structure::Array)) {
    if (holds_texts(type)) {
      texts_.resize(element_count);
    } else {
      slices_.resize(element_count);
      const ULONG runs = element_count / kRun + 1;
      runs_ = std::make_unique<std::atomic<Block*>[]>(runs);
      for (ULONG r = 0; r < runs; ++r) runs_[r].store(nullptr, std::memory_order_relaxed);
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

std::uint32_t* OutputColumn::take(ULONG element, std::size_t words) {
  std::atomic<Block*>& run = runs_[element / kRun];
  for (;;) {
    Block* block = run.load(std::memory_order_acquire);
    if (block != nullptr) {
      const std::size_t at = block->used.fetch_add(words, std::memory_order_relaxed);
      if (at <= block->size && words <= block->size - at) return block->words.get() + at;
    }
    std::lock_guard<std::mutex> lock(blocks_mutex_);
    if (run.load(std::memory_order_relaxed) != block) continue;  // another thread gave it a block
    // Room for the run's elements if they are about this long, within bounds.
    const std::size_t size = std::max(words, std::min(kBlockWords, words * kRun));
    blocks_.push_back(std::make_unique<Block>(size));
    run.store(blocks_.back().get(), std::memory_order_release);
  }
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
    std::uint32_t* grown = take(element, capacity);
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
