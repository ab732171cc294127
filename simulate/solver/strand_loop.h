// A loop over the strands of a simulation shared among threads: the host's own per-strand steps
// (integration, orientation frames) touch only their strand, so they run on the evaluator's
// worker threads in fixed blocks, and the results are the same on any thread count.
#pragma once

#include <atomic>
#include <cstddef>

#include "app/evaluation/evaluation_pool.h"

namespace quillmere {
namespace sim {

// Calls body(e) for every strand e below `count`, on up to `threads` threads.
template <class Body>
void for_each_strand(unsigned threads, std::size_t count, Body&& body) {
  constexpr std::size_t kBlock = 128;
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  if (threads <= 1 || blocks <= 1) {
    for (std::size_t e = 0; e < count; ++e) body(e);
    return;
  }
  std::atomic<std::size_t> next{0};
  app::run_on_threads(threads < blocks ? threads : static_cast<unsigned>(blocks), [&](unsigned) {
    for (std::size_t b; (b = next.fetch_add(1)) < blocks;) {
      const std::size_t end = (b + 1) * kBlock < count ? (b + 1) * kBlock : count;
      for (std::size_t e = b * kBlock; e < end; ++e) body(e);
    }
  });
}

}  // namespace sim
}  // namespace quillmere
