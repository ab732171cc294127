// What an evaluation spares itself when it comes right after another (the memory figures read a
// moment ago, no pool for one thread, input pages made writable only as far as the layout goes)
// must never spare a check: an oversized case is still refused, work still runs and fails as
// before, and input memory laid out past its announced size is still guarded.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "app/evaluation/evaluation.h"
#include "app/evaluation/evaluation_memory.h"
#include "app/evaluation/evaluation_pool.h"
#include "app/evaluation/read_only_memory.h"
#include "app/plugins/plugin_registry.h"

namespace quillmere {
namespace {

using nlohmann::json;
constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

TEST(EvaluationMemory, RecentFiguresServeOnlySmallNeedsAndNeverARefusal) {
  const app::MemoryLimits limits = app::memory_limits();
  ASSERT_NE(limits.machine, kUnknown) << "/proc/meminfo gave no MemAvailable";
  ASSERT_GT(limits.machine, std::size_t{1} << 20);

  std::size_t room = 0;
  ASSERT_TRUE(app::fits_in_available_memory(4096, &room));
  EXPECT_GT(room, std::size_t{1} << 20);
  // Each need right after that reading: what a moment-old figure may say, and what it must not.
  const struct {
    std::size_t need;
    bool fits;
  } cases[] = {
      {room / 16, true},            // a small share: the recent figure answers
      {room / 2, true},             // a large share: read afresh, still fits
      {room * 4, false},            // more than there is: refused on the present figures
      {kUnknown - 1, false},        // absurd
      {room / 16, true},            // and small needs fit again afterwards
  };
  for (const auto& c : cases) {
    std::size_t seen = 0;
    EXPECT_EQ(app::fits_in_available_memory(c.need, &seen), c.fits) << c.need;
    EXPECT_GT(seen, std::size_t{1} << 20) << c.need;
  }
}

// A small evaluation, then at once a case whose outputs could never fit: refused before any
// callback runs, as without the recent figure.
TEST(EvaluationMemory, AnOversizedCaseRightAfterASmallOneIsRefused) {
  const auto registry = app::PluginRegistry::load_folder(QUILLMERE_PLUGIN_DIR);
  const json small = {{"node", "Ulbrisk_Core"}, {"elements", 3}};
  const auto ok = app::prepare_case(small, "small.json", *registry);
  EXPECT_NO_THROW(app::evaluate(*ok, {}));

  // Every element's strand the one constant strand of 1000 points: outputs of terabytes.
  const json strand = std::vector<std::vector<double>>(1000, {0.0, 1.0, 0.0});
  const json huge = {{"node", "Ulbrisk_Core"},
                     {"elements", 100000000},
                     {"inputs", {{"Strands", {{"values", {strand}}, {"constant", true}}}}}};
  const auto refused = app::prepare_case(huge, "huge.json", *registry);
  try {
    app::evaluate(*refused, {});
    FAIL() << "a case needing hundreds of GiB was evaluated";
  } catch (const app::CaseError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("the evaluation needs about "));
  }
}

// One thread (or none asked): the work runs on the calling thread, no thread is started, and what
// it throws reaches the caller.
TEST(EvaluationPool, OneThreadRunsOnTheCallerWithoutStartingAny) {
  std::atomic<unsigned> started{0};
  const app::ThreadStarter counting = [&started](std::function<void()> body) {
    ++started;
    return std::thread(std::move(body));
  };
  app::WorkerPool pool(counting);
  for (unsigned threads : {0u, 1u}) {
    std::thread::id ran;
    unsigned index = 99;
    const app::PoolRun own = app::run_on_threads(threads, [&](unsigned i) {
      ran = std::this_thread::get_id();
      index = i;
    }, counting);
    EXPECT_EQ(own.threads, 1u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(ran, std::this_thread::get_id());
    EXPECT_EQ(pool.run(threads, [](unsigned) {}).threads, 1u);
    EXPECT_THROW(pool.run(threads, [](unsigned) { throw std::runtime_error("failed"); }),
                 std::runtime_error);
    EXPECT_THROW(app::run_on_threads(threads, [](unsigned) { throw std::runtime_error("failed"); },
                                     counting),
                 std::runtime_error);
  }
  EXPECT_EQ(started.load(), 0u);
  EXPECT_EQ(pool.run(3, [](unsigned) {}).threads, 3u);  // and more threads start as before
  EXPECT_EQ(started.load(), 2u);
}

// Reopened for a small layout, then handed more than announced (but within the mapping): the extra
// pages are writable while laying out, and read-only and guarded once sealed.
TEST(EvaluationInputMemory, LayingOutPastTheAnnouncedSizeStaysWritableThenGuarded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::size_t big = 5 * 4096;
  app::ReadOnlyMemory memory(big);
  std::memset(memory.allocate(big, "the first layout"), 1, big);
  memory.seal();
  ASSERT_TRUE(memory.reopen(16));
  auto* small = static_cast<unsigned char*>(memory.allocate(16, "a small input"));
  auto* more = static_cast<unsigned char*>(memory.allocate(3 * 4096, "a larger input"));
  std::memset(small, 2, 16);
  std::memset(more, 3, 3 * 4096);  // past the announced 16 bytes: still writable
  memory.seal();
  EXPECT_EQ(more[3 * 4096 - 1], 3);
  EXPECT_EXIT(more[3 * 4096 - 1] = 4, ::testing::ExitedWithCode(app::kExitInputWritten),
              "quillmere: a larger input");
  EXPECT_EXIT(small[0] = 4, ::testing::ExitedWithCode(app::kExitInputWritten),
              "quillmere: a small input");
}

}  // namespace
}  // namespace quillmere
