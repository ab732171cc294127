/*
 * Checks that open_intervals turns a flat list of excluded start, end pairs into the index
 * intervals left open in a soup of segment_count segments, by expanding those intervals into the
 * indices they cover and comparing them in order. The cases cover empty and whole exclusions, ends
 * past the soup, negative values, several pairs, malformed lists and an empty soup. A separate
 * test checks that a reused output vector is replaced, not appended to.
 */
#include "nodes/collision/strand_range.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::collision {
namespace {

// Each half-open interval [begin, end) is expanded into its indices, concatenated in interval
// order, so an index covered twice shows up twice, as in negative_start_visits_twice.
std::vector<std::uint32_t> candidates(const std::vector<std::int32_t>& range,
                                      std::uint32_t segment_count) {
  std::vector<IndexInterval> intervals;
  open_intervals(range, segment_count, intervals);
  std::vector<std::uint32_t> out;
  for (const IndexInterval& i : intervals) {
    for (std::uint32_t k = i.begin; k < i.end; ++k) out.push_back(k);
  }
  return out;
}

struct RangeCase {
  std::string name;
  // The flat list passed to open_intervals; visited is the expected index sequence.
  std::vector<std::int32_t> range;
  std::uint32_t segment_count;
  std::vector<std::uint32_t> visited;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class StrandRangeWalk : public ::testing::TestWithParam<RangeCase> {};

TEST_P(StrandRangeWalk, VisitsTheOpenIntervalsInOrder) {
  const RangeCase& c = GetParam();
  EXPECT_THAT(candidates(c.range, c.segment_count), ::testing::ElementsAreArray(c.visited));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrandRangeWalk,
    ::testing::Values(
        RangeCase{"whole_soup_excluded", {0, 10}, 10, {}},
        RangeCase{"nothing_excluded", {0, 0}, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        RangeCase{"head_excluded", {0, 3}, 10, {3, 4, 5, 6, 7, 8, 9}},
        RangeCase{"middle_excluded", {3, 6}, 10, {0, 1, 2, 6, 7, 8, 9}},
        RangeCase{"tail_excluded", {3, 10}, 10, {0, 1, 2}},
        RangeCase{"end_beyond_soup", {3, 12}, 10, {0, 1, 2}},
        RangeCase{"start_beyond_soup", {20, 30}, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // A negative value compares as the largest unsigned one.
        RangeCase{"negative_end", {5, -1}, 10, {0, 1, 2, 3, 4}},
        RangeCase{"zero_then_negative", {0, -1}, 10, {}},
        RangeCase{"two_pairs", {2, 4, 6, 8}, 10, {0, 1, 4, 5, 8, 9}},
        RangeCase{"two_pairs_from_zero", {0, 2, 5, 7}, 10, {2, 3, 4, 7, 8, 9}},
        RangeCase{"two_pairs_to_the_end", {0, 2, 5, 10}, 10, {2, 3, 4}},
        RangeCase{"three_pairs", {1, 2, 4, 5, 7, 8}, 10, {0, 2, 3, 5, 6, 8, 9}},
        // Malformed lists are walked as they stand: a negative start opens the whole soup and
        // the later pairs visit some indices again.
        RangeCase{"negative_start_visits_twice", {-3, 5, 7, 9}, 10,
                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 6, 9}},
        RangeCase{"pairs_out_of_order", {5, 2, 4, 10}, 10, {0, 1, 2, 3, 4, 2, 3}},
        RangeCase{"empty_soup", {2, 4}, 0, {}},
        RangeCase{"empty_soup_from_zero", {0, 3}, 0, {}}),
    [](const auto& test) { return test.param.name; });

// The vector starts with two stale intervals; after excluding [0, 4) of six segments only {4, 6}
// must remain, so the old entries are dropped rather than kept ahead of it.
TEST(StrandRangeWalkReuse, ReplacesThePreviousIntervals) {
  std::vector<IndexInterval> intervals{{7, 9}, {1, 2}};
  const std::vector<std::int32_t> range{0, 4};
  open_intervals(range, 6, intervals);
  ASSERT_EQ(intervals.size(), 1u);
  EXPECT_EQ(intervals[0].begin, 4u);
  EXPECT_EQ(intervals[0].end, 6u);
}

}  // namespace
}  // namespace quillmere::collision
