// The evaluation frame every node shares: the guard that keeps exceptions out of the host, the
// port structure query, the strand pass-through fallback, and the strand walk with its checks.
#include "host/evaluation.h"

#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/vec3.h"
#include "tests/binding/host_sinks.h"
#include "xsi/host_frame.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quillmere::testing::HostSinks;
using quillmere::testing::Reported;
using XSI::code;
using XSI::DataType;
using XSI::Structure;
using XSI::ULONG;
using XSI::host::InputPortData;
using XSI::host::OutputColumn;
using XSI::MATH::CVector3f;

constexpr ULONG kStrands = 0;

// Three strands of 2, 0 and 1 points on port 0; the call covers elements 2 and 0.
class BindingFrame : public ::testing::Test {
 protected:
  BindingFrame() : output_(code(DataType::Vector3), code(Structure::Array), 3) {
    strands_.id = kStrands;
    strands_.info = {code(DataType::Vector3), code(Structure::Array),
                     code(XSI::ContextType::PerPoint)};
    strands_.has_data = true;
    strands_.count = 3;
    strands_.values = points_;
    strands_.offsets = offsets_;
    frame_.inputs = &strands_;
    frame_.input_count = 1;
    frame_.output = &output_;
    frame_.indices = indices_;
    frame_.index_count = 2;
    frame_.user_data = &user_data_;
    // Element 1 is outside the call: what it holds must stay.
    static_cast<CVector3f*>(output_.resize(1, 1))[0] = CVector3f(-7.0f, -7.0f, -7.0f);
  }

  void TearDown() override {
    EXPECT_EQ(frame_.open_arrays, 0);
    EXPECT_EQ(frame_.open_index_sets, 0);
  }

  std::vector<CVector3f> output_points(ULONG element) const {
    const auto* p = static_cast<const CVector3f*>(output_.data(element));
    return std::vector<CVector3f>(p, p + output_.size(element));
  }

  void expect_element_1_untouched() const {
    EXPECT_THAT(output_points(1), ElementsAre(CVector3f(-7.0f, -7.0f, -7.0f)));
  }

  const CVector3f points_[3] = {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}, {7.0f, 8.0f, 9.0f}};
  const ULONG offsets_[4] = {0, 2, 2, 3};
  const ULONG indices_[2] = {2, 0};
  InputPortData strands_;
  OutputColumn output_;
  XSI::CValue user_data_;
  XSI::host::EvaluationFrame frame_;
};

TEST_F(BindingFrame, GuardTurnsAnyExceptionIntoAWarningAndAFailedStatus) {
  HostSinks sinks;
  XSI::ICENodeContext context(frame_);
  const XSI::CStatus thrown = quillmere::evaluate_guarded(
      "Test_Node", context, [](XSI::ICENodeContext& c) {
        // What the body acquired is released while the exception leaves it.
        const XSI::InputArray2D<CVector3f> strands(c, kStrands);
        const XSI::IndexSet indices(c);
        throw std::length_error("too many contacts");
      });
  const XSI::CStatus other = quillmere::evaluate_guarded(
      "Test_Node", context, [](XSI::ICENodeContext&) { throw 42; });
  EXPECT_EQ(thrown, XSI::CStatus::Fail);
  EXPECT_EQ(other, XSI::CStatus::Fail);
  EXPECT_THAT(sinks.log,
              ElementsAre(Reported{4, "Test_Node: evaluation stopped: too many contacts"},
                          Reported{4, "Test_Node: evaluation stopped."}));
}

TEST_F(BindingFrame, GuardRunsTheBodyOnTheCallersContext) {
  HostSinks sinks;
  XSI::ICENodeContext context(frame_);
  XSI::ICENodeContext* seen = nullptr;
  quillmere::evaluate_guarded("Test_Node", context, [&](XSI::ICENodeContext& c) { seen = &c; });
  EXPECT_EQ(seen, &context);
  EXPECT_THAT(sinks.log, IsEmpty());
}

TEST_F(BindingFrame, StructureOfAnUnknownPortIsZero) {
  XSI::ICENodeContext context(frame_);
  EXPECT_EQ(quillmere::structure_of(context, kStrands), code(Structure::Array));
  EXPECT_TRUE(quillmere::is_array(context, kStrands));
  EXPECT_EQ(quillmere::structure_of(context, 9), 0u);
  EXPECT_FALSE(quillmere::is_array(context, 9));
}

TEST_F(BindingFrame, FallbackCopiesTheStrandsOfTheCallsElements) {
  XSI::ICENodeContext context(frame_);
  quillmere::write_strand_fallback(context, kStrands);
  EXPECT_THAT(output_points(0),
              ElementsAre(CVector3f(1.0f, 2.0f, 3.0f), CVector3f(4.0f, 5.0f, 6.0f)));
  EXPECT_THAT(output_points(2), ElementsAre(CVector3f(7.0f, 8.0f, 9.0f)));
  expect_element_1_untouched();
}

TEST_F(BindingFrame, FallbackWritesOneOriginPointWhenStrandsAreNotAnArray) {
  for (const ULONG structure : {code(Structure::Single), 0u}) {
    SCOPED_TRACE(structure);
    strands_.info.structure = structure;  // 0: the host does not report the port
    strands_.id = structure == 0 ? 9 : kStrands;
    output_.resize(0, 4);
    XSI::ICENodeContext context(frame_);
    quillmere::write_strand_fallback(context, kStrands);
    EXPECT_THAT(output_points(0), ElementsAre(CVector3f(0.0f, 0.0f, 0.0f)));
    EXPECT_THAT(output_points(2), ElementsAre(CVector3f(0.0f, 0.0f, 0.0f)));
    expect_element_1_untouched();
  }
}

// Strands of another type cannot be acquired as points: each element's output is emptied rather
// than filled from storage of the wrong layout.
TEST_F(BindingFrame, FallbackOfStrandsOfAnotherTypeLeavesEmptyOutputs) {
  strands_.info.type = code(DataType::Float);
  output_.resize(0, 4);
  XSI::ICENodeContext context(frame_);
  quillmere::write_strand_fallback(context, kStrands);
  EXPECT_THAT(output_points(0), IsEmpty());
  EXPECT_THAT(output_points(2), IsEmpty());
  expect_element_1_untouched();
}

TEST_F(BindingFrame, FallbackIntoAnOutputOfAnotherTypeWritesNothing) {
  OutputColumn floats(code(DataType::Float), code(Structure::Array), 3);
  frame_.output = &floats;
  XSI::ICENodeContext context(frame_);
  quillmere::write_strand_fallback(context, kStrands);
  for (ULONG e = 0; e < 3; ++e) EXPECT_EQ(floats.size(e), 0u);
}

// A node for the strand walk: it takes strands of two points or more and moves them by +10 in
// x, and records what the walk asked of it.
struct ShiftingNode {
  static inline int built = 0;
  std::vector<ULONG> asked;
  std::vector<quillmere::Vec3f> moved;

  explicit ShiftingNode(XSI::ICENodeContext&) { ++built; }
  bool accepts(ULONG e, ULONG n) {
    asked.push_back(e);
    return n >= 2;
  }
  const std::vector<quillmere::Vec3f>& solve(ULONG, std::vector<quillmere::Vec3f>& points) {
    moved = points;
    for (quillmere::Vec3f& p : moved) p.x += 10.0f;
    return moved;
  }
};

TEST_F(BindingFrame, StrandWalkSolvesWhatTheNodeAcceptsAndPassesTheRestThrough) {
  HostSinks sinks;
  XSI::ICENodeContext context(frame_);
  constexpr quillmere::ArrayCheck checks[] = {{kStrands, "not an array"}};
  ShiftingNode::built = 0;
  quillmere::evaluate_strands<ShiftingNode>(context, kStrands, checks);
  EXPECT_EQ(ShiftingNode::built, 1);
  EXPECT_THAT(output_points(0),
              ElementsAre(CVector3f(11.0f, 2.0f, 3.0f), CVector3f(14.0f, 5.0f, 6.0f)));
  EXPECT_THAT(output_points(2), ElementsAre(CVector3f(7.0f, 8.0f, 9.0f)));
  expect_element_1_untouched();
  EXPECT_THAT(sinks.log, IsEmpty());
}

TEST_F(BindingFrame, BatchHookSeesTheCallsElementsInOrder) {
  XSI::ICENodeContext context(frame_);
  constexpr quillmere::ArrayCheck checks[] = {{kStrands}};
  std::vector<ULONG> elements;
  quillmere::evaluate_strand_batch<ShiftingNode>(
      context, kStrands, checks, [&](quillmere::StrandBatch& batch, ShiftingNode&) {
        for (ULONG e : batch.indices) elements.push_back(e);
      });
  EXPECT_THAT(elements, ElementsAre(2u, 0u));
}

// A check without a message falls back as quietly as the nodes that answer wrong structures
// silently need; one with a message logs it. Neither builds the node's inputs.
TEST_F(BindingFrame, FailedChecksFallBackLoggingOnlyTheirMessages) {
  strands_.info.structure = code(Structure::Single);
  constexpr quillmere::ArrayCheck silent[] = {{kStrands}};
  constexpr quillmere::ArrayCheck told[] = {{kStrands, "Strands are not an array"}};
  ShiftingNode::built = 0;
  {
    HostSinks sinks;
    XSI::ICENodeContext context(frame_);
    quillmere::evaluate_strands<ShiftingNode>(context, kStrands, silent);
    EXPECT_THAT(sinks.log, IsEmpty());
  }
  {
    HostSinks sinks;
    XSI::ICENodeContext context(frame_);
    quillmere::evaluate_strands<ShiftingNode>(context, kStrands, told);
    EXPECT_THAT(sinks.log, ElementsAre(Reported{4, "Strands are not an array"}));
  }
  EXPECT_EQ(ShiftingNode::built, 0);
  EXPECT_THAT(output_points(0), ElementsAre(CVector3f(0.0f, 0.0f, 0.0f)));
  expect_element_1_untouched();
}

}  // namespace
