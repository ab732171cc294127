// The collision node's callbacks on hand-built evaluation frames: what a host that follows the
// evaluation order never asks for, such as an evaluation without a state table.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/collision/fenwarra_node.h"
#include "xsi/host_frame.h"
#include "xsi/host_hooks.h"
#include "xsi/xsi.h"

namespace {

using XSI::code;
using XSI::ULONG;
using XSI::MATH::CVector3f;
using Callback = XSI::CStatus (*)(XSI::ICENodeContext&);

using quillmere::collision::kContact;
using quillmere::collision::kHits;
using quillmere::collision::kResult;
namespace collision = quillmere::collision;

// One element: a two-point strand that swung from y = 1 to y = -1 through a collider standing
// along z at x = 0.3 (radii 0.1 each), one iteration without damping. Solved, it is pushed back
// by 1.2 along y and both its points are hits.
class FenwarraFrame : public ::testing::Test {
 protected:
  // The plugin is opened once for the whole suite. RTLD_NOW resolves all its symbols at load, so
  // an unresolved symbol fails here rather than in a later call. The three callbacks are then
  // looked up by their exported names.
  static void SetUpTestSuite() {
    library_ = dlopen(QUILLMERE_PLUGIN_DIR "/Fenwarra.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    begin_ = reinterpret_cast<Callback>(dlsym(library_, "Fenwarra_Core_BeginEvaluate"));
    evaluate_ = reinterpret_cast<Callback>(dlsym(library_, "Fenwarra_Core_Evaluate"));
    end_ = reinterpret_cast<Callback>(dlsym(library_, "Fenwarra_Core_EndEvaluate"));
    ASSERT_NE(begin_, nullptr);
    ASSERT_NE(evaluate_, nullptr);
    ASSERT_NE(end_, nullptr);
  }
  // The library is closed only if it was opened, so a failed load tears down without a call to
  // dlclose.
  static void TearDownTestSuite() {
    if (library_ != nullptr) dlclose(library_);
  }

  // The log sink collects every host message into log_; each test ends by expecting log_ to be
  // empty.
  void SetUp() override {
    XSI::host::set_log_sink([this](const XSI::CString& message, ULONG) {
      log_.push_back(message.GetAsciiString());
    });
    add_array(collision::kStrands, XSI::DataType::Vector3, strand_, false);
    add_array(collision::kStrandsPrev, XSI::DataType::Vector3, strand_prev_, false);
    add_array(collision::kCollisionStrands, XSI::DataType::Vector3, soup_, true);
    // The previous collision points reuse soup_, so the collider stands still between frames and
    // only the strand swings.
    add_array(collision::kCollisionStrandsPrev, XSI::DataType::Vector3, soup_, true);
    add_array(collision::kCollisionOffset, XSI::DataType::Float, radius_, false);
    // radius_ gives both the strand and the collider a radius of 0.1, which makes the radii 0.2
    // that the push-back in expect_pushed_back relies on.
    add_array(collision::kTargetOffset, XSI::DataType::Float, radius_, true);
    add_array(collision::kStrandRange, XSI::DataType::Integer, range_, true);
    add_single(collision::kIterations, XSI::DataType::Integer, &iterations_);
    add_single(collision::kMaxDistance, XSI::DataType::Float, &large_);
    add_single(collision::kSearchRange, XSI::DataType::Float, &large_);
    add_single(collision::kDamping, XSI::DataType::Float, &zero_);
    add_single(collision::kIterationDamping, XSI::DataType::Float, &zero_);
    add_single(collision::kIntersectAngle, XSI::DataType::Float, &angle_);
    // The boolean is read as a 32-bit word with bit 0 set, the same packing evaluate_all decodes
    // for Hits.
    add_single(collision::kCheckIntersections, XSI::DataType::Boolean, &true_bits_);
  }
  // The sink's lambda captures this, so it is cleared before the fixture goes away.
  void TearDown() override { XSI::host::set_log_sink(nullptr); }

  // Each array port holds one element, count 1, whose span in values is given by the offset pair
  // {0, size}. The port keeps a pointer to the caller's vector, so the vector must outlive the
  // port; every caller passes a fixture member.
  template <class T>
  void add_array(ULONG id, XSI::DataType type, const std::vector<T>& values, bool constant) {
    XSI::host::InputPortData p;
    p.id = id;
    p.info = {code(type), code(XSI::Structure::Array),
              code(constant ? XSI::ContextType::Singleton : XSI::ContextType::PerPoint)};
    p.has_data = true;
    p.constant = constant;
    p.count = 1;
    p.values = values.data();
    // push_back must not reallocate offsets_, or earlier ports would keep dangling offsets
    // pointers. SetUp adds 7 arrays, under the 16 reserved.
    offsets_.push_back({0, static_cast<ULONG>(values.size())});
    p.offsets = offsets_.back().data();
    ports_.push_back(p);
  }
  void add_single(ULONG id, XSI::DataType type, const void* value) {
    XSI::host::InputPortData p;
    p.id = id;
    p.info = {code(type), code(XSI::Structure::Single), code(XSI::ContextType::Singleton)};
    p.has_data = true;
    p.constant = true;
    p.count = 1;
    p.values = value;
    ports_.push_back(p);
  }

  // Calls `callback` for `output` on thread `thread` of `threads`, with the fixture's user data.
  XSI::host::EvaluationFrame call(Callback callback, ULONG output, XSI::host::OutputColumn* column,
                                  ULONG thread = 0, ULONG threads = 1) {
    // Every frame evaluates element 0 only and carries the same user_data_, so state that begin
    // stores is seen by later evaluate and end calls.
    XSI::host::EvaluationFrame frame;
    frame.evaluated_output = output;
    frame.inputs = ports_.data();
    frame.input_count = static_cast<ULONG>(ports_.size());
    frame.output = column;
    frame.indices = &index_;
    frame.index_count = 1;
    frame.thread_index = thread;
    frame.thread_count = threads;
    frame.user_data = &user_data_;
    XSI::ICENodeContext context(frame);
    EXPECT_TRUE(callback(context).Succeeded());
    // Each array and index set that the callback opened must have been released by the time it
    // returns.
    EXPECT_EQ(frame.open_arrays, 0);
    EXPECT_EQ(frame.open_index_sets, 0);
    return frame;
  }

  // Result, Hits and Contact of the element on one thread.
  struct Outputs {
    std::vector<CVector3f> result;
    std::vector<bool> hits;
    std::vector<float> contact;
  };
  // Result is evaluated before Hits and Contact. The tests below expect Hits to reflect that
  // thread's solve when a state table covers the thread, and to read false otherwise.
  Outputs evaluate_all(ULONG thread = 0, ULONG threads = 1) {
    XSI::host::OutputColumn result(code(XSI::DataType::Vector3), code(XSI::Structure::Array), 1);
    XSI::host::OutputColumn hits(code(XSI::DataType::Boolean), code(XSI::Structure::Array), 1);
    XSI::host::OutputColumn contact(code(XSI::DataType::Float), code(XSI::Structure::Array), 1);
    call(evaluate_, kResult, &result, thread, threads);
    call(evaluate_, kHits, &hits, thread, threads);
    call(evaluate_, kContact, &contact, thread, threads);
    Outputs out;
    const auto* r = static_cast<const CVector3f*>(result.data(0));
    out.result.assign(r, r + result.size(0));
    const auto* words = static_cast<const std::uint32_t*>(hits.data(0));
    // Hits are packed 32 to a word, with point i at bit i & 31 of word i >> 5; for example, point
    // 33 is bit 1 of word 1.
    for (ULONG i = 0; i < hits.size(0); ++i) out.hits.push_back((words[i >> 5] >> (i & 31u)) & 1u);
    const auto* c = static_cast<const float*>(contact.data(0));
    out.contact.assign(c, c + contact.size(0));
    return out;
  }

  // The strand ends at y = -1 and the collider is at y = 0. Pushed to the far side at radii 0.2,
  // it lands at y = 0.2, a displacement of 1.2 along y.
  static void expect_pushed_back(const std::vector<CVector3f>& result) {
    ASSERT_EQ(result.size(), 2u);
    for (const CVector3f& p : result) {
      EXPECT_NEAR(p.x, 0.0f, 1e-5f);
      EXPECT_NEAR(p.y, 1.2f, 1e-5f);
      EXPECT_NEAR(p.z, 0.0f, 1e-5f);
    }
  }

  static void* library_;
  static Callback begin_, evaluate_, end_;
  std::vector<std::string> log_;
  // Begin leaves a non-null value here and end empties it, as the first test checks.
  XSI::CValue user_data_;

 private:
  const std::vector<CVector3f> strand_{{-1, -1, 0}, {1, -1, 0}};
  const std::vector<CVector3f> strand_prev_{{-1, 1, 0}, {1, 1, 0}};
  const std::vector<CVector3f> soup_{{0.3f, 0, -1}, {0.3f, 0, 1}};
  const std::vector<float> radius_{0.1f};
  // The range {0, 0} excludes no collider.
  const std::vector<XSI::LONG> range_{0, 0};
  const XSI::LONG iterations_ = 1;
  const float large_ = 500.0f, zero_ = 0.0f, angle_ = 1.0f;
  const std::uint32_t true_bits_ = 1u;
  const ULONG index_ = 0;
  std::vector<std::vector<ULONG>> offsets_ = [] {
    std::vector<std::vector<ULONG>> v;
    v.reserve(16);  // the ports point into these
    return v;
  }();
  std::vector<XSI::host::InputPortData> ports_;
};

void* FenwarraFrame::library_ = nullptr;
Callback FenwarraFrame::begin_ = nullptr;
Callback FenwarraFrame::evaluate_ = nullptr;
Callback FenwarraFrame::end_ = nullptr;

TEST_F(FenwarraFrame, BeginEvaluateEndKeepsHitsAndContactForTheThread) {
  XSI::host::OutputColumn none(code(XSI::DataType::Vector3), code(XSI::Structure::Array), 1);
  // Begin writes no output; the column only fills the frame, and thread 0 of 2 sizes the table.
  call(begin_, 0, &none, 0, 2);
  ASSERT_NE(static_cast<void*>(user_data_), nullptr);
  const Outputs out = evaluate_all(1, 2);
  expect_pushed_back(out.result);
  EXPECT_EQ(out.hits, (std::vector<bool>{true, true}));
  EXPECT_EQ(out.contact, (std::vector<float>{0.0f, 0.0f}));
  // Thread 0 evaluates its own "Result" into its own record.
  EXPECT_EQ(evaluate_all(0, 2).hits, (std::vector<bool>{true, true}));
  // End frees the table and leaves user_data_ empty.
  call(end_, 0, &none, 0, 2);
  EXPECT_TRUE(user_data_.IsEmpty());
  EXPECT_TRUE(log_.empty());
}

// Without a begin call, user_data_ stays empty, so no thread has a record.
TEST_F(FenwarraFrame, WithoutAStateTableResultIsSolvedAndHitsReadAsMissing) {
  const Outputs out = evaluate_all();
  expect_pushed_back(out.result);
  EXPECT_EQ(out.hits, (std::vector<bool>{false, false}));
  EXPECT_EQ(out.contact, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_TRUE(user_data_.IsEmpty());
  EXPECT_TRUE(log_.empty());
}

TEST_F(FenwarraFrame, AThreadBeyondTheTableIsSolvedWithoutARecord) {
  XSI::host::OutputColumn none(code(XSI::DataType::Vector3), code(XSI::Structure::Array), 1);
  call(begin_, 0, &none, 0, 2);
  // Thread 5 lies beyond the two-entry table: Result is still solved, but Hits read false.
  const Outputs out = evaluate_all(5, 6);
  expect_pushed_back(out.result);
  EXPECT_EQ(out.hits, (std::vector<bool>{false, false}));
  // A later, larger begin grows the table; the thread then has a record.
  call(begin_, 0, &none, 0, 6);
  EXPECT_EQ(evaluate_all(5, 6).hits, (std::vector<bool>{true, true}));
  // A smaller one never shrinks it.
  call(begin_, 0, &none, 0, 1);
  EXPECT_EQ(evaluate_all(5, 6).hits, (std::vector<bool>{true, true}));
  call(end_, 0, &none);
  EXPECT_TRUE(user_data_.IsEmpty());
  // The second end finds empty user data and must still succeed, which call checks through
  // Succeeded.
  call(end_, 0, &none);  // nothing left to free
  EXPECT_TRUE(log_.empty());
}

TEST_F(FenwarraFrame, OtherOutputIdsWriteNothing) {
  // These ids are expected not to name Result, Hits or Contact, so each column is expected to stay
  // at size 0.
  for (ULONG output : {0u, 200u, 204u, 300u}) {
    XSI::host::OutputColumn column(code(XSI::DataType::Vector3), code(XSI::Structure::Array), 1);
    call(evaluate_, output, &column);
    EXPECT_EQ(column.size(0), 0u) << output;
  }
  EXPECT_TRUE(log_.empty());
}

}  // namespace
