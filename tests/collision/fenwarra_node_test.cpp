// The collision node through the host: the input checks and their fallbacks,
// elements that cannot be solved, the previous-frame switch, and "Hits" and "Contact" staying
// aligned with their elements for any batch size and thread count.
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/case_runner.h"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::run_case;
using testing::run_quillmere;
using testing::values;

// Collider 0 stands along z at x = 0.3; collider 1 lies along z at (2, -1.3), 0.3 under the
// second segment of every strand. Every strand runs along x at y = -1 from x = -1 with segments
// of length 2. A moving strand came from y = 1, so its first segment swung through collider 0
// and its second approached collider 1 head-on; a resting strand was already where it is.
struct SwingElement {
  int points = 3;
  // With false the previous strand sits where the strand is, at y = -1, so nothing swung and no
  // crossing can be found.
  bool moving = true;
  int prev_points = -1;  // -1: as many as `points`
  int radii = -1;        // -1: one per segment
};

// Returns n points two apart along x from x = -1, at the given y and z = 0: n = 3 gives (-1,y,0),
// (1,y,0), (3,y,0), and n of 0 or less gives an empty array.
json strand_points(int n, float y) {
  json points = json::array();
  for (int i = 0; i < n; ++i) points.push_back({-1.0f + 2.0f * static_cast<float>(i), y, 0.0f});
  return points;
}

// Builds one host case with an element per entry. Each strand lies at y = -1, and its previous
// frame lies at y = 1 when moving and at y = -1 when resting. The soup and its previous frame are
// the same points, so the colliders rest, and the shared settings are marked constant for every
// element.
json swing_case(const std::vector<SwingElement>& elements) {
  json strands = json::array(), prev = json::array(), radii = json::array();
  for (const SwingElement& e : elements) {
    strands.push_back(strand_points(e.points, -1.0f));
    prev.push_back(strand_points(e.prev_points < 0 ? e.points : e.prev_points,
                                 e.moving ? 1.0f : -1.0f));
    // Defaults to points - 1 radii of 0.1, clamped at 0 so that a strand with no points asks for
    // an empty vector rather than a negative size.
    radii.push_back(std::vector<float>(
        static_cast<std::size_t>(e.radii < 0 ? std::max(e.points - 1, 0) : e.radii), 0.1f));
  }
  // Starts come first, then ends. (0.3,0,-10) to (0.3,0,10) is collider 0 and (2,-1.3,-10) to
  // (2,-1.3,10) is collider 1. Each gets radius 0.1 from Target_Offset, so with the strand's 0.1
  // the radii add to 0.2.
  const json soup = json::parse("[[[0.3,0,-10],[2,-1.3,-10],[0.3,0,10],[2,-1.3,10]]]");
  // Damping and Iteration_Damping of 0 keep every correction at full length, which the expected
  // displacement of 1.2 relies on.
  return {{"node", "Fenwarra_Core"},
          {"elements", elements.size()},
          {"inputs",
           {{"Strands", strands},
            {"Strands_Prev", prev},
            {"Collision_Strands", soup},
            {"Collision_Strands_Prev", soup},
            {"Target_Offset", json::parse("[[0.1, 0.1]]")},
            {"Collision_Offset", radii},
            {"Strand_Range", {{"values", json::parse("[[0, 0]]")}, {"constant", true}}},
            {"Iterations", {{"values", {2}}, {"constant", true}}},
            {"Damping", {{"values", {0}}, {"constant", true}}},
            {"Iteration_Damping", {{"values", {0}}, {"constant", true}}}}}};
}

// The expected outputs of one swing element when solved with its previous frame.
json expected_hits(const SwingElement& e, bool solved_with_previous) {
  // Gives one flag per point. Points 0 and 1, the ends of the segment that swung through collider
  // 0, hit only for a moving element solved with its previous frame. So a two-point strand has all
  // its points hit.
  json hits = json::array();
  for (int i = 0; i < e.points; ++i) hits.push_back(solved_with_previous && e.moving && i < 2);
  return hits;
}
// Only point 1, the start of the second segment, touches collider 1. A two-point strand has no
// second segment, so it reads all zeros even when its first segment crossed.
std::vector<float> expected_contact(const SwingElement& e, bool solved_with_previous) {
  std::vector<float> contact;
  for (int i = 0; i < e.points; ++i) {
    // Collider 1 is 0.1 beyond the radii: 1 (head-on) times 1 - 0.1; the tip keeps 0.
    const bool touched = solved_with_previous && e.moving && i == 1 && e.points > 2;
    contact.push_back(touched ? 0.9f : 0.0f);
  }
  return contact;
}

// Contact values compared as the floats they are.
::testing::Matcher<const json&> ContactIs(const std::vector<float>& expected) {
  // Pointwise also fails when the counts differ, so a contact list of the wrong length is caught
  // as well.
  return ::testing::ResultOf(
      [](const json& j) { return j.get<std::vector<float>>(); },
      ::testing::Pointwise(::testing::FloatNear(1e-6f), expected));
}

// Reads only the first three entries of the JSON point, each within 1e-5; extra entries in either
// go unchecked.
MATCHER_P(IsNearPoint, expected, "") {
  return std::abs(arg[0].template get<float>() - expected[0]) < 1e-5f &&
         std::abs(arg[1].template get<float>() - expected[1]) < 1e-5f &&
         std::abs(arg[2].template get<float>() - expected[2]) < 1e-5f;
}

// Result holds displacements, not positions: a point moved from y = -1 to 0.2 reads (0, 1.2, 0).
TEST(CollisionNode, SwungStrandIsPushedBackAndReportsHitsAndContact) {
  const std::vector<SwingElement> elements{{3, true}, {2, true}, {4, false}};
  const json result = run_case(swing_case(elements));
  EXPECT_EQ(result["log"], json::array());
  const json& out = values(result, "Result");
  // Back through collider 0 by the distance 1, out to the radii 0.2: both points of segment 0.
  EXPECT_THAT(out[0], ::testing::ElementsAre(IsNearPoint(std::vector<float>{0, 1.2f, 0}),
                                             IsNearPoint(std::vector<float>{0, 1.2f, 0}),
                                             IsNearPoint(std::vector<float>{0, 0, 0})));
  EXPECT_THAT(out[1], ::testing::ElementsAre(IsNearPoint(std::vector<float>{0, 1.2f, 0}),
                                             IsNearPoint(std::vector<float>{0, 1.2f, 0})));
  // The resting element swept nothing, and collider 1 lies 0.3 from its second segment, beyond the
  // 0.2 radii, so every point reads exactly zero.
  EXPECT_EQ(out[2], json::parse("[[0,0,0],[0,0,0],[0,0,0],[0,0,0]]"));
  for (std::size_t e = 0; e < elements.size(); ++e) {
    EXPECT_EQ(values(result, "Hits")[e], expected_hits(elements[e], true)) << e;
    EXPECT_THAT(values(result, "Contact")[e], ContactIs(expected_contact(elements[e], true))) << e;
  }
}

// Elements of several sizes, resting and moving, with some that cannot be solved in between:
// every batch size and thread count gives the same bits as one call on one thread.
TEST(CollisionNode, HitsAndContactStayAlignedAcrossBatchesAndThreads) {
  // Point counts cycle through 2 to 6 via (e * 7) % 5, and every e with e % 3 == 1 rests. Elements
  // 4, 15 and 26 get a radius per point and element 9 gets a single point, so four unsolvable
  // elements are spread through the call.
  std::vector<SwingElement> elements;
  for (int e = 0; e < 29; ++e) {
    SwingElement element{2 + (e * 7) % 5, e % 3 != 1};
    if (e % 11 == 4) element.radii = element.points;  // cannot be solved
    if (e == 9) element.points = element.prev_points = 1;
    elements.push_back(element);
  }
  const json reference = run_case(swing_case(elements));
  for (std::size_t e = 0; e < elements.size(); ++e) {
    // An unsolved element must read all false and 0, just like a resting one.
    const bool solved = elements[e].points >= 2 && elements[e].radii < 0;
    EXPECT_EQ(values(reference, "Hits")[e], expected_hits(elements[e], solved)) << e;
    EXPECT_THAT(values(reference, "Contact")[e], ContactIs(expected_contact(elements[e], solved)))
        << e;
  }
  // Each pair is a thread count and a batch size; {3, 29} puts the whole call in one batch.
  // swing_case sets no Move_Target, and every previous strand has its strand's point count. The
  // comparison is exact JSON equality, so every float must match bit for bit.
  const std::vector<std::pair<unsigned, unsigned>> splits{{1, 1}, {1, 4}, {2, 3},
                                                          {4, 1}, {4, 5}, {3, 29}};
  for (const auto& [threads, batch] : splits) {
    EXPECT_EQ(run_case(swing_case(elements), threads, batch)["outputs"], reference["outputs"])
        << threads << " threads, batches of " << batch;
  }
}

TEST(CollisionNode, ElementsThatCannotBeSolvedGetZerosAndTheirNeighboursAreSolved) {
  // Element 1 has one point and element 2 a radius per point. Element 3 becomes unsolvable below
  // through its three-value Strand_Range, now given per element instead of as a constant.
  json c = swing_case({{3, true}, {1, true}, {3, true, -1, 3}, {3, true}, {3, true}});
  // Element 3: an odd Strand_Range.
  c["inputs"]["Strand_Range"] = json::parse("[[0, 0], [0, 0], [0, 0], [0, 0, 5], [0, 0]]");
  const json result = run_case(c);
  const json& hits = values(result, "Hits");
  const json& contact = values(result, "Contact");
  const json& out = values(result, "Result");
  // Unsolvable elements still get one false entry per point, so each output keeps its element's
  // shape.
  EXPECT_EQ(hits, json::parse("[[true,true,false], [false], [false,false,false],"
                              " [false,false,false], [true,true,false]]"));
  EXPECT_EQ(contact[1], json::parse("[0]"));
  EXPECT_EQ(contact[2], json::parse("[0,0,0]"));
  EXPECT_EQ(contact[3], json::parse("[0,0,0]"));
  EXPECT_EQ(out[1], json::parse("[[0,0,0]]"));
  EXPECT_EQ(out[2], json::parse("[[0,0,0],[0,0,0],[0,0,0]]"));
  EXPECT_EQ(out[3], json::parse("[[0,0,0],[0,0,0],[0,0,0]]"));
  // Elements 0 and 4 have identical inputs, so equal outputs show the unsolvable elements between
  // them disturbed nothing.
  EXPECT_EQ(out[0], out[4]);
  EXPECT_EQ(contact[0], contact[4]);
}

// Target_Offset needs one radius per collision segment, two here. With one or three radii no
// element is solved, although the strands themselves are valid.
TEST(CollisionNode, SoupWithoutOneRadiusPerSegmentSolvesNothing) {
  for (const char* radii : {"[[0.1]]", "[[0.1, 0.1, 0.1]]"}) {
    json c = swing_case({{3, true}, {2, true}});
    c["inputs"]["Target_Offset"] = json::parse(radii);
    const json result = run_case(c);
    EXPECT_EQ(values(result, "Hits"), json::parse("[[false,false,false], [false,false]]"));
    EXPECT_EQ(values(result, "Result"),
              json::parse("[[[0,0,0],[0,0,0],[0,0,0]], [[0,0,0],[0,0,0]]]"));
  }
  // Three collision points cannot be split into starts and ends, so even a single radius leaves
  // the element without hits.
  json odd = swing_case({{3, true}});
  odd["inputs"]["Collision_Strands"] = json::parse("[[[0.3,0,-10],[2,-1.3,-10],[0.3,0,10]]]");
  odd["inputs"]["Target_Offset"] = json::parse("[[0.1]]");
  EXPECT_EQ(values(run_case(odd), "Hits"), json::parse("[[false,false,false]]"));
}

// An element with no collision points and no radii is still solved, and a Strand_Range of [3, 7]
// reaching past the empty soup logs nothing.
TEST(CollisionNode, EmptySoupSolvesWithoutCandidates) {
  json c = swing_case({{3, true}});
  c["inputs"]["Collision_Strands"] = json::parse("[[]]");
  c["inputs"]["Collision_Strands_Prev"] = json::parse("[[]]");
  c["inputs"]["Target_Offset"] = json::parse("[[]]");
  c["inputs"]["Strand_Range"] = {{"values", json::parse("[[3, 7]]")}, {"constant", true}};
  const json result = run_case(c);
  EXPECT_EQ(values(result, "Result"), json::parse("[[[0,0,0],[0,0,0],[0,0,0]]]"));
  EXPECT_EQ(values(result, "Hits"), json::parse("[[false,false,false]]"));
  EXPECT_EQ(result["log"], json::array());
}

TEST(CollisionNode, APreviousFrameMismatchEndsCrossingTestsForTheRestOfTheCall) {
  // Element 1's previous strand has four points against three. It loses its crossing tests, and so
  // does element 2 after it in the same call, although element 2's frames match.
  const std::vector<SwingElement> elements{{3, true}, {3, true, 4}, {3, true}};
  const json c = swing_case(elements);
  const json one_call = run_case(c);
  EXPECT_EQ(values(one_call, "Hits"),
            json::parse("[[true,true,false], [false,false,false], [false,false,false]]"));
  EXPECT_THAT(values(one_call, "Contact")[0], ContactIs({0, 0.9f, 0}));
  EXPECT_EQ(values(one_call, "Contact")[1], json::parse("[0,0,0]"));
  // Each call starts with the previous frame again.
  const json per_element = run_case(c, 1, 1);
  // With one element per call, element 2 finds its crossing again while element 1 still has none.
  EXPECT_EQ(values(per_element, "Hits"),
            json::parse("[[true,true,false], [false,false,false], [true,true,false]]"));

  // A single-structure Collision_Strands_Prev is not warned about. The elements are simply solved
  // without the previous frame, so no crossing and no contact arise.
  json no_previous = swing_case({{3, true}});
  no_previous["inputs"]["Collision_Strands_Prev"] = {{"structure", "single"},
                                                     {"values", json::parse("[[0,0,0]]")}};
  const json without = run_case(no_previous);
  EXPECT_EQ(values(without, "Hits"), json::parse("[[false,false,false]]"));
  EXPECT_EQ(values(without, "Contact"), json::parse("[[0,0,0]]"));
  EXPECT_EQ(without["log"], json::array());
}

// With the port removed no point moves, yet the contact search still runs and reports the same
// hits and contact as with two iterations.
TEST(CollisionNode, NoIterationsMovesNothingButStillSearches) {
  json c = swing_case({{3, true}});
  c["inputs"].erase("Iterations");
  const json result = run_case(c);
  EXPECT_EQ(values(result, "Result"), json::parse("[[[0,0,0],[0,0,0],[0,0,0]]]"));
  EXPECT_EQ(values(result, "Hits"), json::parse("[[true,true,false]]"));
  EXPECT_THAT(values(result, "Contact")[0], ContactIs({0, 0.9f, 0}));
}

// Requesting only Hits and Contact, without Result, leaves them false and 0 even for these moving
// strands.
TEST(CollisionNode, HitsAndContactBeforeAnyResultReadFalseAndZero) {
  json c = swing_case({{3, true}, {2, true}});
  c["outputs"] = {"Hits", "Contact"};
  const json result = run_case(c);
  EXPECT_EQ(values(result, "Hits"), json::parse("[[false,false,false], [false,false]]"));
  EXPECT_EQ(values(result, "Contact"), json::parse("[[0,0,0], [0,0]]"));
}

// A strand 0.1 above collider 0 (radii 0.5) is pushed up by 0.4 in the second iteration; with
// Move_Target half of it moves the collider down, and the next element of the same call meets
// the moved collider.
TEST(CollisionNode, MoveTargetMovesTheCollidersForLaterElementsOfTheCall) {
  json c = {{"node", "Fenwarra_Core"},
            {"elements", 2},
            {"inputs",
             {{"Strands", json::parse("[[[-1,0,0],[1,0,0]], [[-1,0,0],[1,0,0]]]")},
              {"Collision_Strands", json::parse("[[[0,-1,-0.1],[0,1,-0.1]]]")},
              {"Target_Offset", json::parse("[[0.3]]")},
              {"Collision_Offset", json::parse("[[0.2], [0.2]]")},
              {"Strand_Range", {{"values", json::parse("[[0, 0]]")}, {"constant", true}}},
              {"Iterations", {{"values", {2}}, {"constant", true}}},
              {"Damping", {{"values", {0}}, {"constant", true}}},
              {"Iteration_Damping", {{"values", {0}}, {"constant", true}}},
              {"Move_Target", {{"values", {true}}, {"constant", true}}}}}};
  const json one_call = values(run_case(c), "Result");
  EXPECT_THAT(one_call[0][0], IsNearPoint(std::vector<float>{0, 0, 0.2f}));
  // After element 0 moved the collider down 0.2, it lies 0.3 below: an overlap of 0.2, of which
  // element 1 moves half.
  EXPECT_THAT(one_call[1][0], IsNearPoint(std::vector<float>{0, 0, 0.1f}));
  // With one element per call each starts from the unmoved collider, so both move the 0.2 of
  // element 0.
  const json per_element = values(run_case(c, 1, 1), "Result");
  EXPECT_EQ(per_element[0], per_element[1]);
  EXPECT_EQ(per_element[0], one_call[0]);
}

// Holds the ports replaced by a single structure, the warnings expected in log order, and the
// Result expected for the two swing elements.
struct WarningCase {
  std::string name;
  std::vector<std::string> single_ports;
  std::vector<std::string> messages;
  json result;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class CollisionNodeWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(CollisionNodeWarnings, LogsEachMisshapenInputAndAnswersWithZeros) {
  const WarningCase& w = GetParam();
  json c = swing_case({{3, true}, {2, true}});
  const json single_values = {
      {"Strands", {{"structure", "single"}, {"values", json::parse("[[0,0,0],[1,1,1]]")}}},
      {"Collision_Strands", {{"structure", "single"}, {"values", json::parse("[[0,0,0]]")}}},
      {"Strand_Range",
       {{"structure", "single"}, {"values", {0}}, {"constant", true}}},
      {"Collision_Offset", {{"structure", "single"}, {"values", {0.1, 0.1}}}},
      {"Target_Offset", {{"structure", "single"}, {"values", {0.1}}}}};
  for (const std::string& port : w.single_ports) c["inputs"][port] = single_values[port];
  const json result = run_case(c);
  std::vector<std::string> messages;
  // Every entry must have severity 4, and the messages are compared as one ordered list, so a
  // missing, extra or reordered warning fails.
  for (const json& entry : result["log"]) {
    EXPECT_EQ(entry["severity"], 4);
    messages.push_back(entry["message"]);
  }
  EXPECT_EQ(messages, w.messages);
  EXPECT_EQ(values(result, "Result"), w.result);
  // Hits and Contact have the shape of Result, all false and 0.
  json hits = json::array(), contact = json::array();
  // Hits and Contact get one entry per point of each expected Result element.
  for (const json& element : w.result) {
    hits.push_back(std::vector<bool>(element.size(), false));
    contact.push_back(std::vector<float>(element.size(), 0.0f));
  }
  EXPECT_EQ(values(result, "Hits"), hits);
  EXPECT_EQ(values(result, "Contact"), contact);
}

// These are the expected Results: kZeroPoints keeps the shapes of the two swing strands, and
// kSinglePoints, used when Strands is misshapen, has one zero point per element.
const json kZeroPoints = json::parse("[[[0,0,0],[0,0,0],[0,0,0]], [[0,0,0],[0,0,0]]]");
const json kSinglePoints = json::parse("[[[0,0,0]], [[0,0,0]]]");

// all_in_order replaces the ports in the reverse of the log order, yet the warnings follow the
// fixed order, with Strand Range's second check last.
INSTANTIATE_TEST_SUITE_P(
    Ports, CollisionNodeWarnings,
    ::testing::Values(
        // Strand_Range is checked twice, so it is reported twice.
        WarningCase{"strand_range",
                    {"Strand_Range"},
                    {"Strand Range input needs to be an array",
                     "Strand Range input needs to be an array"},
                    kZeroPoints},
        WarningCase{"strands", {"Strands"}, {"Strands input needs to be an array"}, kSinglePoints},
        WarningCase{"collision_strands",
                    {"Collision_Strands"},
                    {"Collision Strands input needs to be an array"},
                    kZeroPoints},
        WarningCase{"collision_offset",
                    {"Collision_Offset"},
                    {"Collision Offset input needs to be an array"},
                    kZeroPoints},
        WarningCase{"target_offset",
                    {"Target_Offset"},
                    {"Target Offset input needs to be an array"},
                    kZeroPoints},
        WarningCase{"all_in_order",
                    {"Target_Offset", "Collision_Offset", "Strand_Range", "Collision_Strands",
                     "Strands"},
                    {"Strands input needs to be an array",
                     "Collision Strands input needs to be an array",
                     "Strand Range input needs to be an array",
                     "Collision Offset input needs to be an array",
                     "Target Offset input needs to be an array",
                     "Strand Range input needs to be an array"},
                    kSinglePoints}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace quillmere
