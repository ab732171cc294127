// The per-thread orientation cache table kept in a node instance's user data.
#include "nodes/stiffness/orientation_cache.h"

#include <gtest/gtest.h>

#include "xsi/host_frame.h"

namespace quillmere {
namespace stiffness {
namespace {

using XSI::MATH::CRotationf;

struct Instance {
  XSI::CValue user_data;
  XSI::host::EvaluationFrame frame;
  Instance() { frame.user_data = &user_data; }
  ~Instance() {
    if (const auto release = user_data.GetReleaseFunction()) release(static_cast<void*>(user_data));
  }
};

TEST(OrientationCacheTable, CreatedOnFirstUseThenOnlyGrown) {
  Instance node;
  XSI::ICENodeContext context(node.frame);
  EXPECT_EQ(thread_cache(context, 0), nullptr);

  prepare_cache_table(context, 2);
  ASSERT_NE(thread_cache(context, 1), nullptr);
  EXPECT_TRUE(thread_cache(context, 1)->empty());
  EXPECT_EQ(thread_cache(context, 2), nullptr);
  const CRotationf kept = CRotationf::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.5f);
  thread_cache(context, 1)->push_back(kept);
  void* const table = static_cast<void*>(context.GetUserData());

  prepare_cache_table(context, 4);
  EXPECT_EQ(static_cast<void*>(context.GetUserData()), table);
  ASSERT_NE(thread_cache(context, 3), nullptr);
  ASSERT_EQ(thread_cache(context, 1)->size(), 1u);
  EXPECT_EQ(thread_cache(context, 1)->front().GetForm(), CRotationf::Form::AxisAngle);

  prepare_cache_table(context, 1);  // fewer threads: nothing removed
  EXPECT_NE(thread_cache(context, 3), nullptr);
  EXPECT_EQ(thread_cache(context, 1)->size(), 1u);
}

// A record that counts its destructions, standing in for a cache.
struct CountedRecord {
  int* destroyed = nullptr;
  ~CountedRecord() {
    if (destroyed != nullptr) ++*destroyed;
  }
};

TEST(OrientationCacheTable, TheReleaseTheHostIsGivenFreesEveryRecord) {
  int destroyed = 0;
  {
    Instance node;
    XSI::ICENodeContext context(node.frame);
    prepare_thread_states<CountedRecord>(context, 3);
    for (XSI::ULONG t = 0; t < 3; ++t) {
      thread_record<CountedRecord>(context, t)->destroyed = &destroyed;
    }
    EXPECT_EQ(destroyed, 0);
    // The instance's destructor calls the release function stored with the user data, as the
    // host does when the node instance goes away.
  }
  EXPECT_EQ(destroyed, 3);
}

TEST(OrientationCacheTable, WithoutUserDataStorageNothingIsKept) {
  XSI::host::EvaluationFrame frame;  // a host that gives the instance no user data
  XSI::ICENodeContext context(frame);
  prepare_cache_table(context, 2);
  EXPECT_EQ(thread_cache(context, 0), nullptr);
}

}  // namespace
}  // namespace stiffness
}  // namespace quillmere
