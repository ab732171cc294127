// Boolean outputs keep one bit per element, 32 to a word, and the host evaluates batches of
// elements on several threads: two threads then write bits of one word at the same time. Each
// write must leave the other thread's bits as they are. A plain read-modify-write shows as a data
// race under the thread sanitizer, and as lost bits whenever both threads run at once.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "xsi/xsi.h"

namespace {

// Both threads wait here until `arrived` reaches `target`.
void await(std::atomic<int>& arrived, int target) {
  arrived.fetch_add(1);
  while (arrived.load() < target) std::this_thread::yield();
}

TEST(SharedBitWord, ThreadsWritingAdjacentBitsLoseNothing) {
  constexpr int kRounds = 2000;
  constexpr int kPasses = 1001;  // odd: a round ends on the value its first pass wrote
  std::uint32_t word = 0;
  XSI::BitSpan bits(&word, 32);
  std::atomic<int> arrived{0};
  std::atomic<int> wrong_rounds{0};

  // Thread t owns the bits t, t + 2, t + 4, ...; every round both flip all their bits back and
  // forth, ending on the round's value, then the word is checked whole.
  const auto writer = [&](XSI::ULONG first) {
    for (int round = 0; round < kRounds; ++round) {
      const bool value = round % 2 == 0;
      for (int pass = 0; pass < kPasses; ++pass) {
        for (XSI::ULONG i = first; i < 32; i += 2) bits.Set(i, pass % 2 == 0 ? value : !value);
      }
      await(arrived, 4 * round + 2);
      if (first == 0 && __atomic_load_n(&word, __ATOMIC_RELAXED) != (value ? ~0u : 0u)) {
        wrong_rounds.fetch_add(1);
      }
      await(arrived, 4 * round + 4);
    }
  };
  std::thread even(writer, 0u);
  std::thread odd(writer, 1u);
  even.join();
  odd.join();
  EXPECT_EQ(wrong_rounds.load(), 0) << "rounds that lost a bit, of " << kRounds;
}

}  // namespace
