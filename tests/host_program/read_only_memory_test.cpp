// Input memory laid out again in the same mapping: what no longer fits is refused, and a write
// after the second seal is still caught, naming the input of the new layout.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// Far more sealed inputs at once than one block of guard slots holds (a long graph keeps every
// step's inputs): a write into the last one is still caught and named, never a plain crash.
TEST(ReadOnlyMemory, EveryInputIsGuardedHoweverManyAreSealed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::unique_ptr<app::ReadOnlyMemory>> inputs;
  unsigned char* last = nullptr;
  for (int i = 0; i < 1200; ++i) {
    inputs.push_back(std::make_unique<app::ReadOnlyMemory>(64));
    last = static_cast<unsigned char*>(inputs.back()->allocate(64, "input " + std::to_string(i)));
    inputs.back()->seal();
  }
  EXPECT_EXIT(last[3] = 1, ::testing::ExitedWithCode(app::kExitInputWritten),
              "quillmere: input 1199\n");
  inputs.erase(inputs.begin(), inputs.begin() + 600);  // slots freed and taken again
  inputs.push_back(std::make_unique<app::ReadOnlyMemory>(64));
  last = static_cast<unsigned char*>(inputs.back()->allocate(64, "input again"));
  inputs.back()->seal();
  EXPECT_EXIT(last[0] = 1, ::testing::ExitedWithCode(app::kExitInputWritten),
              "quillmere: input again");
}

}  // namespace
}  // namespace quillmere
