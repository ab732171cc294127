// The evaluation order the host guarantees, seen by a node that logs every callback, and results
// that do not depend on the thread count or the batch size.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/case_runner.h"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::run_quillmere;

// One parsed "eval" log line: the port the callback reported, the thread index and the thread
// count it gave, and the element indices of its batch in the order they were logged.
struct EvalCall {
  int port = 0;
  unsigned thread = 0;
  unsigned threads = 0;
  std::vector<unsigned> indices;
};

// Takes the "message" field of each entry of the result's "log" array, keeping log order, which is
// the order the pair checks below depend on.
std::vector<std::string> log_messages(const json& result) {
  std::vector<std::string> messages;
  for (const json& e : result["log"]) messages.push_back(e["message"]);
  return messages;
}

// Reads with stream extraction and drops the words "eval", "thread" and "of" into word; for
// example "eval 201 thread 1 of 3: 4 5 6" gives port 201, thread 1, threads 3 and indices {4, 5,
// 6}. The index loop stops at the end or at the first token that is not a number, so a line
// without indices leaves the vector empty.
EvalCall parse_call(const std::string& message) {
  // "eval <port> thread <t> of <T>: i j k"
  EvalCall call;
  std::istringstream in(message);
  std::string word;
  in >> word >> call.port >> word >> call.thread >> word >> call.threads;
  // The ':' comes right after the thread count, and skipping it lets the loop below start at the
  // first index.
  in.ignore(1);  // ':'
  for (unsigned i; in >> i;) call.indices.push_back(i);
  return call;
}

// Values holds 0, 0.5, 1.0, and so on, one per element. The eval command runs on the mixed fixture
// plug-ins with the case passed as {case}. A non-zero exit is recorded as a test failure, but
// standard output is still parsed and returned.
json run_recorder(unsigned elements, unsigned threads, unsigned batch) {
  json values_in = json::array();
  for (unsigned i = 0; i < elements; ++i) values_in.push_back(static_cast<double>(i) * 0.5);
  // Second is requested before First, which is why each thread's pair below must start with port
  // 201 and then 200.
  const json c = {{"node", "Recorder"}, {"elements", elements}, {"outputs", {"Second", "First"}},
                  {"inputs", {{"Values", values_in}}}, {"threads", threads}, {"batch", batch}};
  const testing::CliRun run = run_quillmere(
      {"eval", "--plugins", std::string(QUILLMERE_TEST_PLUGIN_DIR) + "/mixed", "{case}"}, c);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return json::parse(run.out);
}

// The parameter is (threads, batch).
class EvaluationOrder : public ::testing::TestWithParam<std::tuple<unsigned, unsigned>> {};

TEST_P(EvaluationOrder, BatchesCoverTheElementsWithOutputsInRequestedOrder) {
  const auto [threads, batch] = GetParam();
  const unsigned elements = 23;
  const json result = run_recorder(elements, threads, batch);
  const std::vector<std::string> messages = log_messages(result);
  // At least the "begin" and "end" lines must be present before the first and last messages are
  // read.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front(), "begin " + std::to_string(threads));
  EXPECT_EQ(messages.back(), "end");

  // Per thread, the calls come in pairs: "Second" (201) then "First" (200) on one batch.
  std::map<unsigned, std::vector<EvalCall>> by_thread;
  // The first message ("begin") and the last ("end") are skipped, and every line between them must
  // parse as an eval call.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    const EvalCall call = parse_call(messages[i]);
    EXPECT_LT(call.thread, threads);
    EXPECT_EQ(call.threads, threads);
    by_thread[call.thread].push_back(call);
  }
  std::multiset<unsigned> covered;
  // std::map visits the threads in ascending index, and within a thread the calls keep their log
  // order, so calls[i] and calls[i + 1] are one pair.
  for (const auto& [thread, calls] : by_thread) {
    ASSERT_EQ(calls.size() % 2, 0u) << "thread " << thread;
    for (std::size_t i = 0; i < calls.size(); i += 2) {
      EXPECT_EQ(calls[i].port, 201);
      EXPECT_EQ(calls[i + 1].port, 200);
      EXPECT_EQ(calls[i].indices, calls[i + 1].indices);
      ASSERT_FALSE(calls[i].indices.empty());
      EXPECT_LE(calls[i].indices.size(), batch);
      for (std::size_t k = 1; k < calls[i].indices.size(); ++k) {
        EXPECT_EQ(calls[i].indices[k], calls[i].indices[k - 1] + 1) << "consecutive indices";
      }
      covered.insert(calls[i].indices.begin(), calls[i].indices.end());
    }
  }
  // Comparing multisets catches both an element that was never evaluated and one evaluated twice,
  // since a duplicate raises its count to two.
  std::multiset<unsigned> all;
  for (unsigned i = 0; i < elements; ++i) all.insert(i);
  EXPECT_EQ(covered, all) << "every element exactly once";
  // Element 22's input is 22 * 0.5 = 11, and its First output is expected to be the array [11].
  EXPECT_EQ(result["outputs"]["First"]["values"][22], json::parse("[11]"));
}

// With 23 elements: one thread with one batch larger than the case, one thread with batches of 4
// (six batches, the last holding 3), three threads with single-element batches, and four threads
// with batches of 5 (five batches, the last holding 3).
INSTANTIATE_TEST_SUITE_P(ThreadsAndBatches, EvaluationOrder,
                         ::testing::Values(std::make_tuple(1u, 1000u), std::make_tuple(1u, 4u),
                                           std::make_tuple(3u, 1u), std::make_tuple(4u, 5u)));

// A case with every switch of the length correction node varying per element.
json varied_strands_case(unsigned elements) {
  json strands = json::array(), lengths = json::array(), resample = json::array(),
       threshold = json::array(), push = json::array();
  for (unsigned e = 0; e < elements; ++e) {
    json strand = json::array(), length = json::array();
    // Points cycle from 0 to 6 per element, so empty strands and one-point strands are included.
    const unsigned points = e % 7;
    for (unsigned i = 0; i < points; ++i) {
      // t grows with both the element and the point, so neighbouring strands differ in shape and
      // scale.
      const double t = 0.37 * (e + 1) * (i + 1);
      strand.push_back({t * 0.9, (i % 2) ? -t * 0.3 : t * 0.21, 0.13 * e});
      // There is one target length per segment, so a strand of n points gets n - 1 lengths (none
      // for 0 or 1 point).
      if (i + 1 < points) length.push_back(0.25 * ((e + i) % 5));
    }
    if (e % 11 == 3) length = json::array();  // too few target lengths
    strands.push_back(strand);
    lengths.push_back(length);
    // The switches repeat with periods 3, 4 and 5, so across 97 elements they appear in many
    // different combinations.
    resample.push_back(e % 3 == 1);
    threshold.push_back(0.5 * (e % 4));
    push.push_back(e % 5 == 2);
  }
  return {{"node", "Ulbrisk_Core"},
          {"elements", elements},
          {"inputs",
           {{"Strands", strands},
            {"Length", lengths},
            {"Resample", resample},
            {"Resample_Threshold", threshold},
            {"Push_Strand", push}}}};
}

// The one-thread run is the reference, and raw standard output is compared as strings, so even
// number formatting and field order must match.
TEST(Determinism, ThreadsAndBatchesGiveByteIdenticalResults) {
  const json c = varied_strands_case(97);
  const testing::CliRun reference = run_quillmere({"eval", "--threads", "1", "{case}"}, c);
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  // The pairs cover batches of 1 up to batches of 50; with 97 elements, 50 gives two batches of
  // unequal size.
  for (const auto& [threads, batch] : {std::pair<int, int>{1, 1}, {2, 3}, {4, 7}, {3, 50}}) {
    const testing::CliRun run = run_quillmere(
        {"eval", "--threads", std::to_string(threads), "--batch", std::to_string(batch), "{case}"}, c);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, reference.out) << threads << " threads, batches of " << batch;
  }
}

}  // namespace
}  // namespace quillmere
