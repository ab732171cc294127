// Input memory laid out again in the same mapping: what no longer fits is refused, and a write
// after the second seal is still caught, naming the input of the new layout.
#include <cstring>

#include <gtest/gtest.h>

#include "app/errors.h"
#include "app/evaluation/read_only_memory.h"

namespace quillmere {
namespace {

TEST(ReadOnlyMemory, ReopenedMemoryIsLaidOutAndGuardedAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  app::ReadOnlyMemory memory(100);
  std::memset(memory.allocate(64, "the first input"), 1, 64);
  memory.seal();

  EXPECT_FALSE(memory.reopen(1 << 20));  // more than the mapping holds
  ASSERT_TRUE(memory.reopen(32));
  auto* values = static_cast<unsigned char*>(memory.allocate(32, "the second input"));
  values[0] = 7;  // writable again until sealed
  memory.seal();
  EXPECT_EQ(values[0], 7);
  EXPECT_EXIT(values[1] = 2, ::testing::ExitedWithCode(app::kExitInputWritten),
              "quillmere: the second input");
}

}  // namespace
}  // namespace quillmere
