// Boolean runs stored as bits, least significant bit first, across 32-bit word boundaries.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xsi/data_arrays.h"

namespace {

using XSI::BitSpan;
using XSI::ConstBitSpan;
using XSI::ULONG;

// The bits of `words` one by one, the slow way.
std::vector<bool> expand(const std::vector<std::uint32_t>& words) {
  std::vector<bool> bits;
  for (std::uint32_t w : words) {
    for (int b = 0; b < 32; ++b) {
      bits.push_back((w & 1u) != 0);
      w >>= 1;
    }
  }
  return bits;
}

TEST(BitSpan, SetAndClearTouchOnlyTheirBitAcrossWords) {
  std::vector<std::uint32_t> words(3, 0u);
  BitSpan bits(words.data(), 70);
  for (ULONG i : {0u, 31u, 32u, 63u, 64u, 69u}) bits.Set(i, true);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0x80000001u, 0x80000001u, 0x21u}));

  bits.Set(32, false);
  bits.Set(31, true);   // setting a set bit leaves it set
  bits.Set(33, false);  // clearing a clear bit leaves it clear
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0x80000001u, 0x80000000u, 0x21u}));
  for (ULONG i = 0; i < 70; ++i) {
    const bool expected = i == 0 || i == 31 || i == 63 || i == 64 || i == 69;
    EXPECT_EQ(bits[i], expected) << "bit " << i;
  }
}

TEST(BitSpan, ConstViewFromAnyFirstBitMatchesTheBitsOneByOne) {
  std::mt19937 rng(7u);
  std::vector<std::uint32_t> words(4);
  for (std::uint32_t& w : words) w = static_cast<std::uint32_t>(rng());
  const std::vector<bool> reference = expand(words);
  for (ULONG first : {0u, 1u, 30u, 31u, 32u, 33u, 63u}) {
    const ULONG size = 128u - first;
    const ConstBitSpan view(words.data(), first, size);
    ASSERT_EQ(view.size(), size);
    for (ULONG i = 0; i < size; ++i) {
      ASSERT_EQ(view[i], reference[first + i]) << "first bit " << first << ", entry " << i;
    }
  }
}

TEST(BitSpan, NullStorageIsEmpty) {
  EXPECT_TRUE(ConstBitSpan(nullptr, 5, 40).empty());
  EXPECT_TRUE(BitSpan(nullptr, 40).empty());
  EXPECT_EQ(BitSpan().size(), 0u);
}

}  // namespace
