// The gather routines on plain containers, without a host.
#include "nodes/attribute_gather/gather.h"

#include <cstdint>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "xsi/data_arrays.h"

namespace quillmere {
namespace attribute_gather {
namespace {

using ::testing::ElementsAre;
using Runs = std::vector<std::vector<int>>;
using Order = std::vector<std::uint32_t>;

constexpr int kSentinel = -99;

// An output span over the front of a larger buffer, so a write past its end shows up in the rest.
struct GuardedOutput {
  std::vector<int> buffer;
  std::uint32_t size;
  GuardedOutput(std::uint32_t n, std::uint32_t guard = 4) : buffer(n + guard, kSentinel), size(n) {}
  XSI::Span<int> span() { return {buffer.data(), size}; }
  std::vector<int> written() const { return {buffer.begin(), buffer.begin() + size}; }
  bool guard_intact() const {
    for (std::size_t i = size; i < buffer.size(); ++i)
      if (buffer[i] != kSentinel) return false;
    return true;
  }
};

// The runs of `runs` as the host holds them: end to end in one buffer, in element order.
struct HostRuns {
  std::vector<int> buffer;
  std::vector<XSI::Span<const int>> spans;
  explicit HostRuns(const Runs& runs) {
    for (const auto& r : runs) buffer.insert(buffer.end(), r.begin(), r.end());
    std::uint32_t at = 0;
    for (const auto& r : runs) {
      const auto n = static_cast<std::uint32_t>(r.size());
      spans.emplace_back(buffer.data() + at, n);
      at += n;
    }
  }
};

struct RunCase {
  const char* name;
  Runs runs;
  Order order;
  std::vector<int> values;   // the concatenation
  std::vector<int> offsets;  // the end offsets
};

template <class Source>
void check_gather(const RunCase& c, const Source& runs) {
  const std::uint32_t total = total_length(c.order, runs);
  ASSERT_EQ(total, c.values.size());

  GuardedOutput values(total);
  XSI::Span<int> v = values.span();
  EXPECT_EQ(concatenate(c.order, runs, v), total);
  EXPECT_EQ(values.written(), c.values);
  EXPECT_TRUE(values.guard_intact());

  GuardedOutput offsets(static_cast<std::uint32_t>(c.order.size()));
  XSI::Span<int> o = offsets.span();
  end_offsets(c.order, runs, o);
  EXPECT_EQ(offsets.written(), c.offsets);
  EXPECT_TRUE(offsets.guard_intact());
}

// Each case runs on separate runs and on runs back to back in one buffer, which are copied as
// blocks.
TEST(Gather, ConcatenatesRunsAndTheirEndOffsetsInTheGivenOrder) {
  const RunCase cases[] = {
      {"arrays with an empty one", {{7, 8}, {}, {9}}, {0, 1, 2}, {7, 8, 9}, {2, 2, 3}},
      {"no elements", {{1, 2}}, {}, {}, {}},
      {"all empty", {{}, {}}, {0, 1}, {}, {0, 0}},
      {"order other than ascending", {{1}, {2, 3}, {4}, {5, 6}}, {2, 3, 0, 1}, {4, 5, 6, 1, 2, 3},
       {1, 3, 4, 6}},
      {"a run repeated", {{1, 2}, {3}}, {0, 0, 1}, {1, 2, 1, 2, 3}, {2, 4, 5}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_gather(c, c.runs);
    check_gather(c, HostRuns(c.runs).spans);
  }
}

TEST(Gather, WritesStopAtTheEndOfAShortOutput) {
  const Runs runs = {{1, 2, 3}, {4, 5}};
  const HostRuns host(runs);
  const Order order = {0, 1};

  GuardedOutput values(4);
  XSI::Span<int> v = values.span();
  EXPECT_EQ(concatenate(order, runs, v), 4u);
  EXPECT_THAT(values.written(), ElementsAre(1, 2, 3, 4));
  EXPECT_TRUE(values.guard_intact());

  GuardedOutput block(4);
  XSI::Span<int> b = block.span();
  EXPECT_EQ(concatenate(order, host.spans, b), 4u);
  EXPECT_THAT(block.written(), ElementsAre(1, 2, 3, 4));
  EXPECT_TRUE(block.guard_intact());

  GuardedOutput offsets(1);
  XSI::Span<int> o = offsets.span();
  end_offsets(order, runs, o);
  EXPECT_THAT(offsets.written(), ElementsAre(3));
  EXPECT_TRUE(offsets.guard_intact());

  // An output the host could not size has no storage at all.
  XSI::Span<int> none;
  EXPECT_EQ(concatenate(order, runs, none), 0u);
  EXPECT_EQ(concatenate(order, host.spans, none), 0u);
  end_offsets(order, runs, none);
}

// Claims a length without holding it; reads give the position.
struct HugeRun {
  std::uint32_t n;
  std::uint32_t size() const { return n; }
  int operator[](std::uint32_t k) const { return static_cast<int>(k); }
};

TEST(Gather, ATotalThatWrapsIn32BitsNeverWritesPastTheOutput) {
  const std::vector<HugeRun> runs = {{0x80000000u}, {0x80000000u}, {3}};
  const Order order = {0, 1, 2};
  const std::uint32_t total = total_length(order, runs);
  ASSERT_EQ(total, 3u);  // wrapped
  GuardedOutput values(total);
  XSI::Span<int> v = values.span();
  EXPECT_EQ(concatenate(order, runs, v), 3u);
  EXPECT_THAT(values.written(), ElementsAre(0, 1, 2));
  EXPECT_TRUE(values.guard_intact());
}

TEST(Gather, SingleValuesGoToTheirIndexAndIndicesOutsideTheOutputAreSkipped) {
  const std::vector<int> attribute = {10, 11, 12, 13, 14};
  GuardedOutput values(3);
  XSI::Span<int> v = values.span();
  place_by_index(Order{2, 0, 1, 4, 3}, attribute, v);
  EXPECT_THAT(values.written(), ElementsAre(10, 11, 12));
  EXPECT_TRUE(values.guard_intact());

  GuardedOutput offsets(3);
  XSI::Span<int> o = offsets.span();
  count_up(Order{0, 1, 2, 3, 7}, o);
  EXPECT_THAT(offsets.written(), ElementsAre(1, 2, 3));
  EXPECT_TRUE(offsets.guard_intact());
}

// Runs of booleans as the host stores them: bits end to end, a run starting anywhere in a word.
TEST(Gather, BooleanRunsAreCopiedBitByBitAcrossWordBoundaries) {
  // 70 input bits with a known pattern; runs cut at odd places, one crossing two words.
  std::vector<bool> pattern(70);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = (i * 7 + i / 3) % 3 == 0;
  std::vector<std::uint32_t> words(3, 0u);
  for (std::uint32_t i = 0; i < pattern.size(); ++i)
    if (pattern[i]) words[i >> 5] |= 1u << (i & 31u);
  auto run = [&](std::uint32_t first, std::uint32_t n) {
    return XSI::ConstBitSpan(words.data() + first / 32u, first % 32u, n);
  };
  const std::vector<XSI::ConstBitSpan> runs = {run(0, 5), run(5, 0), run(5, 60), run(65, 5)};
  const Order order = {3, 0, 1, 2};

  std::vector<bool> expected;
  for (std::uint32_t e : order) {
    const XSI::ConstBitSpan r = runs[e];
    for (std::uint32_t k = 0; k < r.size(); ++k) expected.push_back(r[k]);
  }
  ASSERT_EQ(expected.size(), 70u);

  // Start from all ones so that false values must be written, not just left.
  const std::uint32_t total = total_length(order, runs);
  std::vector<std::uint32_t> out_words(3, 0xffffffffu);
  XSI::BitSpan out(out_words.data(), total);
  EXPECT_EQ(concatenate(order, runs, out), total);
  std::vector<bool> got;
  for (std::uint32_t k = 0; k < total; ++k) got.push_back(out[k]);
  EXPECT_EQ(got, expected);

  // Single booleans by index.
  const std::vector<bool> attribute = {true, false, true};
  std::vector<std::uint32_t> single_words(1, 0x2u);
  XSI::BitSpan single(single_words.data(), 3);
  place_by_index(Order{0, 1, 2}, attribute, single);
  EXPECT_EQ(single_words[0] & 0x7u, 0x5u);
}

}  // namespace
}  // namespace attribute_gather
}  // namespace quillmere
