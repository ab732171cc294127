// The evaluator's worker threads and node instance, in process: threads that the system refuses to
// start, output storage reused between evaluations, and the default batch size.
#include <atomic>
#include <thread>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "app/evaluation/evaluation.h"
#include "app/evaluation/evaluation_pool.h"
#include "app/evaluation/prepared_case.h"
#include "app/formats/result_writer.h"
#include "app/plugins/plugin_registry.h"
#include "tests/host_program/repeated_example.h"

namespace quillmere {
namespace {

using app::EvaluationResult;
using nlohmann::json;

// A starter that refuses the n-th thread it is asked for (counted from 1) as the system would.
app::ThreadStarter refusing_from(unsigned n) {
  auto asked = std::make_shared<unsigned>(0);
  return [asked, n](std::function<void()> body) {
    if (++*asked >= n) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread refused");
    }
    return std::thread(std::move(body));
  };
}

TEST(WorkerPool, RunsOnTheThreadsThatStartedAndJoinsThem) {
  std::atomic<unsigned> ran{0};
  const app::PoolRun run = app::run_on_threads(6, [&](unsigned) { ++ran; }, refusing_from(3));
  EXPECT_EQ(run.threads, 3u);  // the caller and the two that started
  EXPECT_EQ(ran.load(), 3u);
  EXPECT_THAT(run.start_error, ::testing::HasSubstr("thread refused"));
}

// A pool that the system refused a thread does not ask again in later runs: each refusal can
// cost a failed clone and a warning per evaluation otherwise.
TEST(WorkerPool, DoesNotRetryThreadsTheSystemRefused) {
  auto asked = std::make_shared<unsigned>(0);
  app::WorkerPool pool([asked, refuse = refusing_from(3)](std::function<void()> body) {
    ++*asked;
    return refuse(std::move(body));
  });
  for (int run = 0; run < 3; ++run) {
    const app::PoolRun result = pool.run(6, [](unsigned) {});
    EXPECT_EQ(result.threads, 3u);
    EXPECT_FALSE(result.start_error.empty());
  }
  EXPECT_EQ(*asked, 3u);  // two started and one refused, in the first run only
}

TEST(WorkerPool, WorkThatThrowsIsRethrownAfterEveryThreadJoined) {
  std::atomic<unsigned> finished{0};
  EXPECT_THROW(app::run_on_threads(4,
                                   [&](unsigned index) {
                                     if (index == 2) throw std::runtime_error("worker failed");
                                     ++finished;
                                   }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3u);
}

// Runs of different sizes one after another: each index runs exactly once per run, and the
// threads a run finds in the pool are the ones an earlier run started.
TEST(WorkerPool, KeepsItsThreadsFromRunToRun) {
  std::vector<std::vector<std::thread::id>> ids;
  for (unsigned threads : {4u, 2u, 3u, 4u}) {
    std::vector<std::thread::id> ran(threads);
    std::vector<unsigned> times(threads, 0);
    const app::PoolRun run = app::run_on_threads(threads, [&](unsigned index) {
      ran[index] = std::this_thread::get_id();  // each index is its own slot
      ++times[index];
    });
    EXPECT_EQ(run.threads, threads);
    EXPECT_EQ(times, std::vector<unsigned>(threads, 1u));
    ids.push_back(ran);
  }
  EXPECT_EQ(ids[3], ids[0]);
  EXPECT_EQ(ids[2], std::vector<std::thread::id>(ids[0].begin(), ids[0].begin() + 3));
}

// The length correction node on strands of every length from 0 to 6 points, with per-element
// switches, through the build's plug-ins.
class LengthCorrectionCase : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = app::PluginRegistry::load_folder(QUILLMERE_PLUGIN_DIR);
    json strands = json::array(), lengths = json::array(), resample = json::array();
    for (unsigned e = 0; e < kElements; ++e) {
      json strand = json::array(), length = json::array();
      for (unsigned i = 0; i < e % 7; ++i) {
        strand.push_back({0.3 * i * (e % 5 + 1), 0.1 * e, (i % 2) ? -0.2 : 0.4});
        if (i + 1 < e % 7) length.push_back(0.25 * ((e + i) % 5));
      }
      strands.push_back(strand);
      lengths.push_back(length);
      resample.push_back(e % 3 == 1);
    }
    const json doc = {{"node", "Ulbrisk_Core"},
                      {"elements", kElements},
                      {"inputs", {{"Strands", strands}, {"Length", lengths}, {"Resample", resample}}}};
    prepared_ = app::prepare_case(doc, "case.json", *registry_);
  }

  static std::string text(const EvaluationResult& result) {
    return app::result_text(result);
  }

  static constexpr unsigned kElements = 3000;  // three batches of the default size
  std::unique_ptr<app::PluginRegistry> registry_;
  std::shared_ptr<const app::PreparedCase> prepared_;
};

TEST_F(LengthCorrectionCase, RefusedThreadsGiveTheSameResultsWithAWarning) {
  const std::string reference = text(app::evaluate(*prepared_, {1, 0}));
  ::testing::internal::CaptureStderr();
  EvaluationResult result;
  app::evaluate_into(*prepared_, {4, 500}, result, refusing_from(2));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.threads_used, 2u);
  EXPECT_EQ(text(result), reference);
  EXPECT_THAT(err, ::testing::StartsWith("quillmere: warning: only 2 of 4 worker threads"));

  // Once per process: a later evaluation that gets fewer threads runs as well, silently (a
  // simulation evaluates thousands of times).
  ::testing::internal::CaptureStderr();
  app::evaluate_into(*prepared_, {4, 500}, result, refusing_from(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result.threads_used, 1u);
  EXPECT_EQ(text(result), reference);
}

TEST_F(LengthCorrectionCase, ReusedOutputStorageStartsEmptyAgain) {
  EvaluationResult result;
  app::evaluate_into(*prepared_, {2, 0}, result);
  const std::string first = text(result);
  const void* storage = result.outputs[0].column.get();
  app::evaluate_into(*prepared_, {1, 7}, result);
  EXPECT_EQ(result.outputs[0].column.get(), storage);
  EXPECT_EQ(text(result), first);
}

// Three batches: a fourth thread would have nothing to do, so it is not started.
TEST_F(LengthCorrectionCase, NoMoreThreadsStartThanThereAreBatches) {
  EvaluationResult result;
  app::evaluate_into(*prepared_, {4, 0}, result);
  EXPECT_EQ(result.threads_used, 3u);
  app::evaluate_into(*prepared_, {2, 0}, result);
  EXPECT_EQ(result.threads_used, 2u);
}

TEST_F(LengthCorrectionCase, DefaultBatchIsTheDocumentedSizeForAnyThreadCount) {
  EXPECT_EQ(app::effective_batch(*prepared_, {4, 0}), app::kDefaultBatch);
  EXPECT_EQ(app::effective_batch(*prepared_, {1, 0}), app::kDefaultBatch);
  EXPECT_EQ(app::effective_batch(*prepared_, {1, 9}), 9u);
}

TEST(Determinism, EveryNodeGivesTheSameBytesOnOneTwoAndFourThreads) {
  const auto registry = app::PluginRegistry::load_folder(QUILLMERE_PLUGIN_DIR);
  for (const char* name : {"attribute_gather", "collision", "length_correction", "length_limit",
                           "stiffness", "two_sided_length"}) {
    const json doc = testing::repeated_example(name, 1100);  // over 1100 elements: several batches
    const auto prepared = app::prepare_case(doc, name, *registry);
    const std::string reference = app::result_text(app::evaluate(*prepared, {1, 0}));
    for (unsigned threads : {2u, 4u}) {
      EXPECT_EQ(app::result_text(app::evaluate(*prepared, {threads, 0})), reference)
          << name << " on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace quillmere
