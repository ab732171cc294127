// Typed access to an evaluation frame built by hand: reads never leave the host's data (constant,
// missing and mismatched inputs), index sets, output resizes, the acquire/release bookkeeping and
// the node instance's user data.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/sdk/xsi_printers.h"
#include "xsi/data_arrays.h"
#include "xsi/host_frame.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using XSI::code;
using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;
using XSI::ULONG;
using XSI::host::InputPortData;
using XSI::host::OutputColumn;
using XSI::MATH::CVector3f;

// These are the ids of the hand-built input ports, each added once in the fixture constructor.
// Every port is declared per point.
enum Port : ULONG {
  kFloats = 0,         // 4 floats, one per element
  kConstantFloat = 1,  // one float marked constant, 4 elements
  kNoDataFloat = 2,    // no data, though its count and values say otherwise
  kPoints = 3,         // 3 sub-arrays of 2, 0 and 3 points
  kConstantPoints = 4,  // one sub-array of 2 points marked constant, 4 elements
  kNoDataPoints = 5,
  kFlags = 6,          // 40 booleans
  kConstantFlag = 7,   // one true marked constant, 4 elements
  kFlagRuns = 8,       // boolean sub-arrays of 30, 40 and 0 bits, crossing word boundaries
};
// No input is added with this id, so every lookup of it fails.
constexpr ULONG kUnknownPort = 42;

class EvaluationFrameTest : public ::testing::Test {
 protected:
  // Flags such as constant and has_data are set through the reference add returns, right away,
  // before the next add. A later push_back may reallocate inputs_ and leave that reference
  // dangling.
  EvaluationFrameTest() {
    add(kFloats, DataType::Float, Structure::Single, 4, floats_);
    add(kConstantFloat, DataType::Float, Structure::Single, 4, constant_float_).constant = true;
    // This port reuses the float values with count 4, yet because has_data is false it must read
    // as empty.
    InputPortData& none = add(kNoDataFloat, DataType::Float, Structure::Single, 4, floats_);
    none.has_data = false;
    add(kPoints, DataType::Vector3, Structure::Array, 3, points_, point_offsets_);
    add(kConstantPoints, DataType::Vector3, Structure::Array, 4, constant_points_,
        constant_offsets_)
        .constant = true;
    add(kNoDataPoints, DataType::Vector3, Structure::Array, 0, nullptr).has_data = false;
    add(kFlags, DataType::Boolean, Structure::Single, 40, flag_words_);
    add(kConstantFlag, DataType::Boolean, Structure::Single, 4, constant_flag_words_).constant =
        true;
    add(kFlagRuns, DataType::Boolean, Structure::Array, 3, run_words_, run_offsets_);

    // The frame takes inputs_.data() only after the last add, because any push_back could have
    // moved the storage.
    frame_.inputs = inputs_.data();
    frame_.input_count = static_cast<ULONG>(inputs_.size());
    // The call's index set is {2, 0, 3}, deliberately unsorted.
    frame_.indices = indices_;
    frame_.index_count = 3;
    frame_.user_data = &user_data_;
  }

  // Single-structure ports pass no offsets. Array ports pass count + 1 offsets, so sub-array e
  // spans offsets[e] up to offsets[e+1].
  InputPortData& add(ULONG id, DataType type, Structure structure, ULONG count, const void* values,
                     const ULONG* offsets = nullptr) {
    InputPortData p;
    p.id = id;
    p.info = {code(type), code(structure), code(ContextType::PerPoint)};
    p.has_data = true;
    p.count = count;
    p.values = values;
    p.offsets = offsets;
    inputs_.push_back(p);
    return inputs_.back();
  }

  // Every test's frame must end with everything released.
  void TearDown() override {
    // Failed acquisitions count as open too, so each test has to release those as well.
    EXPECT_EQ(frame_.open_arrays, 0);
    EXPECT_EQ(frame_.open_index_sets, 0);
  }

  const float floats_[4] = {1.5f, -2.0f, 3.0f, 4.0f};
  const float constant_float_[1] = {7.0f};
  const CVector3f points_[5] = {{1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f},
                                {4.0f, 0.0f, 0.0f}, {5.0f, 0.0f, 0.0f}};
  // With count 3, element 0 holds points 0–1, element 1 is empty (2 to 2), and element 2 holds
  // points 2–4.
  const ULONG point_offsets_[4] = {0, 2, 2, 5};
  const CVector3f constant_points_[2] = {{9.0f, 9.0f, 9.0f}, {8.0f, 8.0f, 8.0f}};
  const ULONG constant_offsets_[2] = {0, 2};
  // Bit 33 is bit 1 of the second word, which is the 0x2.
  const std::uint32_t flag_words_[2] = {0x80000005u, 0x00000002u};  // bits 0, 2, 31, 33
  const std::uint32_t constant_flag_words_[1] = {0x1u};
  const std::uint32_t run_words_[3] = {0xDEADBEEFu, 0x12345678u, 0x0000003Fu};
  // The runs cover bits 0–29, 30–69 and nothing (70 to 70). The second run therefore crosses both
  // word boundaries.
  const ULONG run_offsets_[4] = {0, 30, 70, 70};
  const ULONG indices_[3] = {2, 0, 3};

  std::vector<InputPortData> inputs_;
  XSI::CValue user_data_;
  XSI::host::EvaluationFrame frame_;
};

// A constant port answers entry 0 at any index. A plain port answers 0 past its count, and a
// no-data port reports count 0 and answers 0 everywhere.
TEST_F(EvaluationFrameTest, SingleInputsReadConstantEntryZeroAndZeroBeyondTheData) {
  XSI::ICENodeContext context(frame_);
  const XSI::InputArray<float> floats(context, kFloats);
  const XSI::InputArray<float> constant(context, kConstantFloat);
  const XSI::InputArray<float> none(context, kNoDataFloat);
  EXPECT_EQ(floats.GetCount(), 4u);
  EXPECT_FALSE(floats.IsConstant());
  EXPECT_TRUE(constant.IsConstant());
  EXPECT_EQ(none.GetCount(), 0u);

  // The cases hold references to the arrays above, so no acquisition is copied or repeated.
  const struct {
    const XSI::InputArray<float>& array;
    ULONG index;
    float expected;
  } cases[] = {
      {floats, 0, 1.5f},   {floats, 3, 4.0f},   {floats, 4, 0.0f},    {floats, 1000, 0.0f},
      {constant, 0, 7.0f}, {constant, 3, 7.0f}, {constant, 1000, 7.0f},
      {none, 0, 0.0f},     {none, 3, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.array[c.index], c.expected) << "index " << c.index;
  }
}

TEST_F(EvaluationFrameTest, ArrayInputsReadConstantSubArrayZeroAndEmptyBeyondTheData) {
  XSI::ICENodeContext context(frame_);
  const XSI::InputArray2D<CVector3f> points(context, kPoints);
  const XSI::InputArray2D<CVector3f> constant(context, kConstantPoints);
  const XSI::InputArray2D<CVector3f> none(context, kNoDataPoints);

  auto as_vector = [](XSI::Span<const CVector3f> s) {
    return std::vector<CVector3f>(s.begin(), s.end());
  };
  EXPECT_THAT(as_vector(points[0]),
              ElementsAre(CVector3f(1.0f, 0.0f, 0.0f), CVector3f(2.0f, 0.0f, 0.0f)));
  EXPECT_THAT(as_vector(points[1]), IsEmpty());
  EXPECT_THAT(as_vector(points[2]),
              ElementsAre(CVector3f(3.0f, 0.0f, 0.0f), CVector3f(4.0f, 0.0f, 0.0f),
                          CVector3f(5.0f, 0.0f, 0.0f)));
  // Element 3 is one past the count of 3, so it yields an empty span rather than reading offsets
  // beyond the table.
  EXPECT_TRUE(points[3].empty());
  EXPECT_TRUE(points[1000].empty());
  // Every element of the constant port sees the same single sub-array, and the no-data port is
  // empty at any element.
  for (ULONG e : {0u, 3u, 50u}) {
    EXPECT_THAT(as_vector(constant[e]),
                ElementsAre(CVector3f(9.0f, 9.0f, 9.0f), CVector3f(8.0f, 8.0f, 8.0f)))
        << "element " << e;
    EXPECT_TRUE(none[e].empty()) << "element " << e;
  }
}

TEST_F(EvaluationFrameTest, BooleanInputsReadBitsAcrossWordBoundaries) {
  XSI::ICENodeContext context(frame_);
  const XSI::InputArray<bool> flags(context, kFlags);
  const struct {
    ULONG index;
    bool expected;
  } cases[] = {{0, true},   {1, false},  {2, true},  {31, true},  {32, false},
               {33, true},  {39, false}, {40, false}, {100, false}};
  for (const auto& c : cases) EXPECT_EQ(flags[c.index], c.expected) << "index " << c.index;

  const XSI::InputArray<bool> constant(context, kConstantFlag);
  for (ULONG i : {0u, 3u, 1000u}) EXPECT_TRUE(constant[i]) << "index " << i;

  const XSI::InputArray2D<bool> runs(context, kFlagRuns);
  const XSI::ConstBitSpan first = runs[0];
  const XSI::ConstBitSpan second = runs[1];
  ASSERT_EQ(first.size(), 30u);
  ASSERT_EQ(second.size(), 40u);
  // The reference bit is taken straight from the words, least significant first. The second run
  // starts at bit 30, so its entries 2 and 34 are the first bits of words 1 and 2.
  for (ULONG i = 0; i < 70; ++i) {
    const bool bit = (run_words_[i / 32] >> (i % 32)) & 1u;
    EXPECT_EQ(i < 30 ? first[i] : second[i - 30], bit) << "bit " << i;
  }
  // runs[2] has offsets 70 and 70, so it is empty; runs[3] is past the count of 3.
  EXPECT_TRUE(runs[2].empty());
  EXPECT_TRUE(runs[3].empty());
}

// A type, structure, port or instance that does not match gives a failed acquisition that still
// has to be released and reads as empty.
TEST_F(EvaluationFrameTest, MismatchedAcquisitionFailsAndReadsEmpty) {
  XSI::ICENodeContext context(frame_);
  const struct {
    const char* name;
    DataType type;
    ULONG port;
    ULONG instance;
    bool two_d;
  } cases[] = {
      {"1D of an array port", DataType::Vector3, kPoints, 0, false},
      {"2D of a single port", DataType::Float, kFloats, 0, true},
      {"wrong type, 1D", DataType::Integer, kFloats, 0, false},
      {"wrong type, 2D", DataType::Float, kPoints, 0, true},
      {"unknown port", DataType::Float, kUnknownPort, 0, false},
      {"unknown instance", DataType::Float, kFloats, 1, false},
  };
  // Each failed acquisition still counts as one open array until it is released. Releasing inside
  // the loop keeps the count at exactly 1 for every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XSI::ArrayHandle handle;
    const XSI::CStatus status =
        c.two_d ? context.AcquireInputDataArray2D(handle, code(c.type), c.port, c.instance)
                : context.AcquireInputDataArray(handle, code(c.type), c.port, c.instance);
    EXPECT_EQ(status, XSI::CStatus::Fail);
    EXPECT_EQ(handle.count, 0u);
    EXPECT_EQ(handle.values, nullptr);
    // A sub-array of a failed handle has size 0 instead of reading through its null values.
    EXPECT_EQ(context.GetSubArray(handle, 0).size, 0u);
    EXPECT_EQ(frame_.open_arrays, 1);
    context.ReleaseDataArray(handle);
  }

  // The same through the typed access.
  const XSI::InputArray<float> single_of_array(context, kPoints);
  const XSI::InputArray<CVector3f> wrong_type(context, kFloats);
  const XSI::InputArray2D<float> wrong_type_2d(context, kPoints);
  const XSI::InputArray2D<bool> array_of_single(context, kFlags);
  EXPECT_EQ(single_of_array.GetCount(), 0u);
  EXPECT_EQ(single_of_array[0], 0.0f);
  EXPECT_EQ(wrong_type[0], CVector3f(0.0f, 0.0f, 0.0f));
  EXPECT_TRUE(wrong_type_2d[0].empty());
  EXPECT_TRUE(array_of_single[0].empty());

  // 99 is a sentinel start value; the test checks only the status of the failing calls, not these
  // outputs.
  ULONG type = 99, structure = 99, ctx = 99;
  EXPECT_EQ(context.GetPortInfo(kUnknownPort, type, structure, ctx), XSI::CStatus::Fail);
  EXPECT_EQ(context.GetPortInfo(kPoints, type, structure, ctx, 1), XSI::CStatus::Fail);
  // This is an ASSERT because the field checks that follow are meaningless if the lookup failed.
  ASSERT_TRUE(context.GetPortInfo(kPoints, type, structure, ctx).Succeeded());
  EXPECT_EQ(type, code(DataType::Vector3));
  EXPECT_EQ(structure, code(Structure::Array));
  EXPECT_EQ(ctx, code(ContextType::PerPoint));
}

TEST_F(EvaluationFrameTest, IndexSetsOfTheCallAndOfAPort) {
  XSI::ICENodeContext context(frame_);
  auto listed = [](const XSI::IndexSet& set) {
    std::vector<ULONG> out;
    for (ULONG i : set) out.push_back(i);
    return out;
  };
  {
    const XSI::IndexSet call(context);
    EXPECT_THAT(listed(call), ElementsAre(2u, 0u, 3u));  // the host's order, not sorted
    EXPECT_EQ(call[1], 0u);

    // A port's index set lists 0 to count − 1. The constant port also lists 4 entries, because its
    // count is 4 even though it stores only one sub-array.
    const XSI::IndexSet floats(context, kFloats, 0);
    EXPECT_THAT(listed(floats), ElementsAre(0u, 1u, 2u, 3u));
    const XSI::IndexSet constant(context, kConstantPoints, 0);
    EXPECT_THAT(listed(constant), ElementsAre(0u, 1u, 2u, 3u));
    const XSI::IndexSet none(context, kNoDataFloat, 0);
    EXPECT_THAT(listed(none), IsEmpty());
    const XSI::IndexSet unknown(context, kUnknownPort, 0);
    EXPECT_THAT(listed(unknown), IsEmpty());
    // The sets for the no-data and unknown ports also count as open, which makes all five here.
    EXPECT_EQ(frame_.open_index_sets, 5);
  }
  // A raw handle from a failed acquisition must still go through ReleaseIndexSet.
  XSI::IndexSetHandle handle;
  EXPECT_EQ(context.AcquireIndexSetFromPort(kUnknownPort, 0, handle), XSI::CStatus::Fail);
  context.ReleaseIndexSet(handle);

  // With a null index list, index_count is ignored, so 5 here still produces a count of 0.
  frame_.indices = nullptr;  // a host that lists no indices hands over an empty set
  frame_.index_count = 5;
  const XSI::IndexSet empty(context);
  EXPECT_EQ(empty.GetCount(), 0u);
}

TEST_F(EvaluationFrameTest, OutputResizeZeroFillsAndKeepsOnlyWhatWasKept) {
  OutputColumn column(code(DataType::Vector3), code(Structure::Array), 4);
  frame_.output = &column;
  XSI::ICENodeContext context(frame_);
  {
    XSI::OutputArray2D<CVector3f> out(context);
    EXPECT_EQ(out.GetCount(), 4u);
    // Resize returns the storage of element 1 at its new size, with new entries zero-filled.
    XSI::Span<CVector3f> e1 = out.Resize(1, 3);
    ASSERT_EQ(e1.size(), 3u);
    for (const CVector3f& p : e1) EXPECT_EQ(p, CVector3f(0.0f, 0.0f, 0.0f));
    e1[0] = CVector3f(1.0f, 2.0f, 3.0f);
    e1[2] = CVector3f(4.0f, 5.0f, 6.0f);
    // Shrinking to 1 and growing back to 3 keeps entry 0. Entry 2 comes back as zero, not as the
    // (4,5,6) written before the shrink.
    out.Resize(1, 1);
    e1 = out.Resize(1, 3);
    EXPECT_THAT(std::vector<CVector3f>(e1.begin(), e1.end()),
                ElementsAre(CVector3f(1.0f, 2.0f, 3.0f), CVector3f(0.0f, 0.0f, 0.0f),
                            CVector3f(0.0f, 0.0f, 0.0f)));
    // Indexing after a resize views the same storage the resize returned.
    EXPECT_EQ(out[1].data(), e1.data());
    EXPECT_TRUE(out[0].empty());
    // Element 4 is past the column's count of 4, so the resize does nothing and returns an empty
    // span.
    EXPECT_TRUE(out.Resize(4, 2).empty());  // one past the last element
    EXPECT_TRUE(out[4].empty());
  }
  {
    // A type or structure other than the column's gives an output that writes nothing.
    XSI::OutputArray2D<float> wrong_type(context);
    EXPECT_EQ(wrong_type.GetCount(), 0u);
    EXPECT_TRUE(wrong_type.Resize(2, 5).empty());
    XSI::OutputArray<CVector3f> wrong_structure(context);
    EXPECT_TRUE(wrong_structure.values().empty());
    // Element 2 of the column stays at size 0, which shows that wrong_type's Resize(2, 5) wrote
    // nothing.
    EXPECT_EQ(column.size(2), 0u);
  }
  {
    // Input storage is never handed out for writing.
    XSI::ArrayHandle input;
    // Acquiring an input array is allowed here, but resizing it returns nullptr.
    context.AcquireInputDataArray2D(input, code(DataType::Vector3), kPoints);
    EXPECT_EQ(context.ResizeSubArray(input, 0, 8), nullptr);
    context.ReleaseDataArray(input);
  }
  // With no output column at all, the output reports count 0 and every resize is empty.
  frame_.output = nullptr;
  XSI::OutputArray2D<CVector3f> missing(context);
  EXPECT_EQ(missing.GetCount(), 0u);
  EXPECT_TRUE(missing.Resize(0, 1).empty());
}

// All 45 bits are set, then the run is cut to 3 and regrown. Bits 3 to 44 must read false, so the
// regrown bits are cleared rather than left from before.
TEST_F(EvaluationFrameTest, BooleanOutputResizeThroughTheContext) {
  OutputColumn column(code(DataType::Boolean), code(Structure::Array), 2);
  frame_.output = &column;
  XSI::ICENodeContext context(frame_);
  XSI::OutputArray2D<bool> out(context);
  XSI::BitSpan bits = out.Resize(0, 45);
  for (ULONG i = 0; i < 45; ++i) bits.Set(i, true);
  out.Resize(0, 3);
  bits = out.Resize(0, 45);
  for (ULONG i = 0; i < 45; ++i) EXPECT_EQ(bits[i], i < 3) << "bit " << i;
}

TEST_F(EvaluationFrameTest, SingleOutputWritesLandInTheColumn) {
  OutputColumn column(code(DataType::Float), code(Structure::Single), 3);
  frame_.output = &column;
  XSI::ICENodeContext context(frame_);
  {
    XSI::OutputArray<float> out(context);
    XSI::Span<float> values = out.values();
    ASSERT_EQ(values.size(), 3u);
    // A new single-structure column starts zero-filled.
    for (float v : values) EXPECT_EQ(v, 0.0f);
    values[2] = 5.0f;
  }
  EXPECT_EQ(static_cast<const float*>(column.single_values())[2], 5.0f);
}

// Booleans of a single-structure output are stored as bits, but OutputArray<bool> hands out a
// Span<bool> of one byte per element over that storage: writing it goes past the column's words
// (40 elements need 8 bytes) and reading it misreads the bits.
TEST_F(EvaluationFrameTest, SingleBooleanOutputWritesBitsWithinItsStorage) {
  // 40 booleans take two 32-bit words. Element 39 is bit 39 − 32 = 7 of the second word, hence 1u
  // << 7.
  constexpr ULONG kElements = 40;
  OutputColumn column(code(DataType::Boolean), code(Structure::Single), kElements);
  frame_.output = &column;
  XSI::ICENodeContext context(frame_);
  XSI::OutputArray<bool> out(context);
  XSI::BitSpan bits = out.values();
  ASSERT_EQ(bits.size(), kElements);
  bits.Set(0, true);
  bits.Set(39, true);
  const auto* words = static_cast<const std::uint32_t*>(column.single_values());
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 1u << 7);
}

// The count of 5 open arrays includes the failed acquisition, the untyped input and the output.
// The count of 2 index sets covers the call's set and the port's set. All of them close when the
// scope ends.
TEST_F(EvaluationFrameTest, AcquireAndReleaseBalanceWhenScopedObjectsDie) {
  OutputColumn column(code(DataType::Vector3), code(Structure::Array), 4);
  frame_.output = &column;
  XSI::ICENodeContext context(frame_);
  {
    const XSI::InputArray<float> floats(context, kFloats);
    const XSI::InputArray<float> failed(context, kUnknownPort);
    const XSI::InputArray2D<CVector3f> points(context, kPoints);
    const XSI::UntypedInputArray held(context, code(DataType::Boolean), kFlagRuns, true);
    XSI::OutputArray2D<CVector3f> out(context);
    const XSI::IndexSet call(context);
    const XSI::IndexSet of_port(context, kFloats, 0);
    EXPECT_EQ(frame_.open_arrays, 5);
    EXPECT_EQ(frame_.open_index_sets, 2);
  }
  EXPECT_EQ(frame_.open_arrays, 0);
  EXPECT_EQ(frame_.open_index_sets, 0);

  // Releasing twice, or releasing what was never acquired, changes nothing.
  XSI::ArrayHandle array;
  // A default-constructed handle was never acquired, so releasing it must leave the counter at 0
  // rather than making it negative.
  context.ReleaseDataArray(array);
  context.AcquireInputDataArray(array, code(DataType::Float), kFloats);
  context.ReleaseDataArray(array);
  context.ReleaseDataArray(array);
  XSI::IndexSetHandle set;
  context.ReleaseIndexSet(set);
  context.AcquireIndexSet(set);
  context.ReleaseIndexSet(set);
  context.ReleaseIndexSet(set);
  EXPECT_EQ(frame_.open_arrays, 0);
  EXPECT_EQ(frame_.open_index_sets, 0);
}

// Each call increments the int it is given, so the test can count how many times the stored
// release function runs.
void release_counter(void* p) { ++*static_cast<int*>(p); }

TEST_F(EvaluationFrameTest, UserDataIsKeptBetweenCallbacksOfTheInstance) {
  int state = 0;
  {
    XSI::ICENodeContext begin(frame_);
    EXPECT_TRUE(begin.GetUserData().IsEmpty());
    ASSERT_TRUE(begin.PutUserData(XSI::CValue(&state, release_counter)).Succeeded());
  }
  // The copy keeps frame_'s user_data pointer, so the value put earlier is visible here even
  // though the thread index differs.
  XSI::host::EvaluationFrame later = frame_;  // a later callback of the same node instance
  later.thread_index = 1;
  XSI::ICENodeContext evaluate(later);
  const XSI::CValue held = evaluate.GetUserData();
  EXPECT_EQ(static_cast<void*>(held), &state);
  ASSERT_EQ(held.GetReleaseFunction(), &release_counter);
  // The test runs the stored release function itself and sees state become 1, which proves both
  // the pointer and the function survived.
  held.GetReleaseFunction()(static_cast<void*>(held));
  EXPECT_EQ(state, 1);

  // Putting an empty CValue clears the slot, as a fresh context on the original frame then shows.
  ASSERT_TRUE(evaluate.PutUserData(XSI::CValue()).Succeeded());
  EXPECT_TRUE(XSI::ICENodeContext(frame_).GetUserData().IsEmpty());

  // A frame without an instance slot keeps nothing.
  XSI::host::EvaluationFrame bare;
  XSI::ICENodeContext context(bare);
  EXPECT_EQ(context.PutUserData(XSI::CValue(&state)), XSI::CStatus::Fail);
  EXPECT_TRUE(context.GetUserData().IsEmpty());
}

}  // namespace
