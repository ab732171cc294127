// Every way a plug-in or a node can fail, seen from outside: the exit code of the contract, one line
// on standard error naming what failed, and never an abort.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/host_program/cli_lines.h"
#include "tests/support/case_runner.h"
#include "tests/support/sanitized_build.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::CliRun;
using testing::line_count;
using testing::run_quillmere;

// kFixtures is the folder of test plug-ins, and kPlugins is the folder of the plug-ins the build
// ships.
const std::string kFixtures = QUILLMERE_TEST_PLUGIN_DIR;
const std::string kPlugins = QUILLMERE_PLUGIN_DIR;

// Each element's Values row is {0.5 * e, 1.0}. Mode and Fail_At each have a single value marked
// constant, so every element sees the same failure mode and the same failing element index.
json misbehaving_case(int mode, int fail_at, unsigned elements = 40) {
  json values = json::array();
  for (unsigned e = 0; e < elements; ++e) values.push_back({0.5 * e, 1.0});
  return {{"node", "Misbehaving"},
          {"elements", elements},
          {"inputs", {{"Values", values}, {"Mode", {{"values", {mode}}, {"constant", true}}},
                      {"Fail_At", {{"values", {fail_at}}, {"constant", true}}}}}};
}

// One failure mode: the test name, the Mode value given to the node, the exit code expected, and
// text that must appear in the error line.
struct NodeFailure {
  std::string name;
  int mode;
  int exit_code;
  std::string message;  // expected in the one line on standard error
};

// gtest prints the parameter through this, so a failing case shows its name instead of a byte
// dump.
void PrintTo(const NodeFailure& f, std::ostream* os) { *os << f.name; }

class MisbehavingNode : public ::testing::TestWithParam<NodeFailure> {};

// A write into an input stops the program at once from the fault handler, while other workers
// may still run: under ThreadSanitizer that exit must not count as leaking those threads.
class ThreadLeaksUnreported {
 public:
  // Appends report_thread_leaks=0 to any existing TSAN_OPTIONS with a ':' separator, or sets it
  // alone; for example "halt_on_error=1" becomes "halt_on_error=1:report_thread_leaks=0". setenv
  // changes this process's environment, which the programs it starts afterwards inherit.
  ThreadLeaksUnreported() {
    const char* options = std::getenv("TSAN_OPTIONS");
    if (options != nullptr) saved_ = options;
    had_ = options != nullptr;
    setenv("TSAN_OPTIONS", (saved_ + (had_ ? ":" : "") + "report_thread_leaks=0").c_str(), 1);
  }
  // Puts back the exact earlier value, or removes the variable if it was unset, so later tests run
  // with the environment they started with.
  ~ThreadLeaksUnreported() {
    if (had_) {
      setenv("TSAN_OPTIONS", saved_.c_str(), 1);
    } else {
      unsetenv("TSAN_OPTIONS");
    }
  }
  // Copying is deleted because two objects would each restore the variable when destroyed.
  ThreadLeaksUnreported(const ThreadLeaksUnreported&) = delete;
  ThreadLeaksUnreported& operator=(const ThreadLeaksUnreported&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

// Fail_At is 31 with batches of 3, so the failure falls inside the batch holding elements 30 to
// 32. On both 1 and 4 threads the run must write nothing to standard output and exactly one line,
// prefixed "quillmere: ", to standard error.
TEST_P(MisbehavingNode, IsReportedWithItsCodeOnAnyThreadCount) {
  const NodeFailure& f = GetParam();
  // Kept alive for the whole loop so both runs start with the changed TSAN_OPTIONS.
  const ThreadLeaksUnreported tsan_options;
  for (const char* threads : {"1", "4"}) {
    const CliRun run = run_quillmere({"eval", "--plugins", kFixtures + "/misbehaving", "--threads",
                                      threads, "--batch", "3", "{case}"},
                                     misbehaving_case(f.mode, 31));
    EXPECT_EQ(run.exit_code, f.exit_code) << threads << " threads: " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(line_count(run.err), 1) << run.err;
    EXPECT_THAT(run.err, StartsWith("quillmere: "));
    EXPECT_THAT(run.err, HasSubstr(f.message));
  }
}

// Node failures expect exit 5, a write into an input expects 4, and SIGINT expects 130, which is
// 128 plus signal 2. Mode 5 raises std::bad_alloc inside the binding guard, which turns it into an
// error status with a logged message instead of the out-of-memory report of mode 4.
INSTANTIATE_TEST_SUITE_P(
    Modes, MisbehavingNode,
    ::testing::Values(
        NodeFailure{"Throws", 1, 5,
                    "node \"Misbehaving\": Misbehaving_Evaluate threw an exception: deliberate failure"},
        NodeFailure{"ErrorStatus", 2, 5,
                    "node \"Misbehaving\": Misbehaving_Evaluate returned the error status 0x80004005"},
        NodeFailure{"WritesIntoItsInput", 3, 4, "wrote into its input \"Values\", which is read-only"},
        NodeFailure{"IsInterrupted", 6, 130, "interrupted by signal 2 (SIGINT); no result written"},
        NodeFailure{"RunsOutOfMemory", 4, 5,
                    "node \"Misbehaving\": Misbehaving_Evaluate ran out of memory"},
        NodeFailure{"FailsInsideTheBindingGuard", 5, 5,
                    "Misbehaving_Evaluate returned the error status 0x80004005 after logging "
                    "\"Misbehaving: evaluation stopped: std::bad_alloc\""}),
    [](const ::testing::TestParamInfo<NodeFailure>& info) { return info.param.name; });

// With Fail_At -1 and only 3 elements, no element meets the failing index, so the node succeeds
// and Result repeats each Values row.
TEST(MisbehavingNode, SucceedsWhenNoCallMeetsTheFailingElement) {
  const CliRun run = run_quillmere({"eval", "--plugins", kFixtures + "/misbehaving", "{case}"},
                                   misbehaving_case(1, -1, 3));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json::parse(run.out)["outputs"]["Result"]["values"], json::parse("[[0,1],[0.5,1],[1,1]]"));
}

// Each fixture folder holds one library that fails differently: no load entry at all, or a load
// entry that registers nothing. Both give exit 3 and one error line naming the library and its
// reason.
TEST(UnusableLibrary, ALibraryWithoutEntryOrNodeExitsWithThree) {
  for (const auto& [folder, node, message] :
       {std::tuple<std::string, std::string, std::string>{
            "no_entry", "Anything", "NoEntryAlone.so is unusable: the library does not export XSILoadPlugin"},
        {"registers_nothing", "Nothing", "RegistersNothingAlone.so is unusable: XSILoadPlugin registered no node"}}) {
    const CliRun run = run_quillmere({"eval", "--plugins", kFixtures + "/" + folder, "{case}"},
                                     json{{"node", node}, {"elements", 1}});
    EXPECT_EQ(run.exit_code, 3) << folder;
    EXPECT_EQ(line_count(run.err), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(message));
  }
}

// A load entry that throws: that library is unusable (exit 3 when its node is asked for), and
// the library beside it is still listed and still runs.
TEST(UnusableLibrary, ALoadEntryThatThrowsLeavesTheOthersUsable) {
  // Describe still writes its JSON listing with exit 3: the working library is under plugins, and
  // the throwing one is under unusable_libraries.
  const std::string folder = kFixtures + "/throwing";
  const CliRun describe = run_quillmere({"describe", "--json", "--plugins", folder});
  EXPECT_EQ(describe.exit_code, 3);
  EXPECT_EQ(line_count(describe.err), 1) << describe.err;
  EXPECT_THAT(describe.err, HasSubstr("ThrowingLoad.so: XSILoadPlugin threw: the load entry gave up"));
  const json doc = json::parse(describe.out);
  ASSERT_EQ(doc["plugins"].size(), 1u);
  EXPECT_EQ(doc["plugins"][0]["library"], "RecorderBesideThrowing.so");
  ASSERT_EQ(doc["unusable_libraries"].size(), 1u);
  EXPECT_EQ(doc["unusable_libraries"][0]["library"], "ThrowingLoad.so");

  // Only asking for the unusable library's node fails; the Recorder from the library beside it
  // still evaluates with exit 0.
  CliRun run = run_quillmere({"eval", "--plugins", folder, "{case}"},
                             json{{"node", "Throwing"}, {"elements", 1}});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(line_count(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("ThrowingLoad.so is unusable: XSILoadPlugin threw"));
  run = run_quillmere({"eval", "--plugins", folder, "{case}"}, json{{"node", "Recorder"}, {"elements", 1}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// A folder next to the build's plug-ins (so their library path still finds the SDK) holding the
// length correction plug-in whole and the attribute gather plug-in cut short.
class TruncatedLibrary : public ::testing::Test {
 protected:
  // The folder name carries the process id so concurrent test processes do not collide. Ulbrisk.so
  // is copied whole, while Dovrik.so is rewritten with only its first 3000 bytes.
  void SetUp() override {
    folder_ = fs::path(kPlugins).parent_path() / ("truncated_test_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    fs::copy_file(fs::path(kPlugins) / "Ulbrisk.so", folder_ / "Ulbrisk.so");
    std::ifstream whole(fs::path(kPlugins) / "Dovrik.so", std::ios::binary);
    std::string head(3000, '\0');
    whole.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(folder_ / "Dovrik.so", std::ios::binary) << head;
  }
  // The folder and everything in it are removed after each test, including the symbolic link added
  // by one test.
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// Both JSON and text output list the damaged library with its reason, and the whole plug-in is
// still listed, with exit 3.
TEST_F(TruncatedLibrary, DescribeListsItAsUnusableAndGoesOn) {
  const CliRun run = run_quillmere({"describe", "--json", "--plugins", folder_.string()});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(line_count(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Dovrik.so: is truncated or damaged"));
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["plugins"].size(), 1u);
  EXPECT_EQ(doc["plugins"][0]["library"], "Ulbrisk.so");
  ASSERT_EQ(doc["unusable_libraries"].size(), 1u);
  EXPECT_EQ(doc["unusable_libraries"][0]["library"], "Dovrik.so");

  const CliRun text = run_quillmere({"describe", "--plugins", folder_.string()});
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_THAT(text.out, HasSubstr("Dovrik.so: unusable: is truncated or damaged"));
  EXPECT_THAT(text.out, HasSubstr("plug-in \"Ulbrisk Plugin\""));
}

// The link points to a file that does not exist. The test expects it as the second unusable entry,
// after Dovrik.so, with its reason given as a broken symbolic link.
TEST_F(TruncatedLibrary, ABrokenLinkIsListedAsUnusable) {
  fs::create_symlink("nowhere.so", folder_ / "Gone.so");
  const CliRun run = run_quillmere({"describe", "--json", "--plugins", folder_.string()});
  EXPECT_EQ(run.exit_code, 3);
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["unusable_libraries"].size(), 2u);
  EXPECT_EQ(doc["unusable_libraries"][1]["library"], "Gone.so");
  EXPECT_THAT(doc["unusable_libraries"][1].dump(), HasSubstr("broken symbolic link"));
  EXPECT_EQ(doc["plugins"][0]["library"], "Ulbrisk.so");
}

// Each node is looked up on its own: asking for the truncated library's node exits with 3, and the
// whole library's node still gives 0.
TEST_F(TruncatedLibrary, EvalOfItsNodeExitsWithThreeAndTheOthersStillRun) {
  CliRun run = run_quillmere({"eval", "--plugins", folder_.string(), "{case}"},
                             json{{"node", "Dovrik"}, {"elements", 1}});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(line_count(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Dovrik.so is unusable: is truncated or damaged"));
  run = run_quillmere({"eval", "--plugins", folder_.string(), "{case}"},
                      json{{"node", "Ulbrisk_Core"}, {"elements", 1}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// Standard error must equal the warning exactly, for both eval and describe, so no other output
// may appear there.
TEST(DuplicateNode, WarnsNamingBothLibrariesAndUsesTheFirst) {
  const std::string warning =
      "quillmere: warning: the node \"Recorder\" is registered by RecorderA.so and RecorderB.so; "
      "the one from RecorderA.so is used\n";
  const CliRun run = run_quillmere({"eval", "--plugins", kFixtures + "/duplicate", "{case}"},
                                   json{{"node", "Recorder"}, {"elements", 1}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, warning);
  const CliRun described = run_quillmere({"describe", "--plugins", kFixtures + "/duplicate"});
  EXPECT_EQ(described.exit_code, 0);
  EXPECT_EQ(described.err, warning);
}

using testing::kSanitized;

// 256 threads with single-element batches over 300 elements, in 400 MiB of address space (400 <<
// 20 bytes), so some threads cannot start. Only "outputs" is compared with the one-thread run,
// because the Recorder's log lines name thread indices and counts.
TEST(Threads, ThoseTheSystemRefusesLeaveTheWorkToTheOthersWithAWarning) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops a sanitized program from starting";
  const json c = {{"node", "Recorder"}, {"elements", 300}, {"threads", 256}, {"batch", 1},
                  {"inputs", {{"Values", std::vector<double>(300, 0.25)}}}};
  const std::vector<std::string> args = {"eval", "--plugins", kFixtures + "/mixed", "{case}"};
  const CliRun limited = testing::run_quillmere_with_address_space(rlim_t{400} << 20, args, c);
  ASSERT_EQ(limited.exit_code, 0) << limited.err;
  EXPECT_EQ(line_count(limited.err), 1) << limited.err;
  EXPECT_THAT(limited.err, StartsWith("quillmere: warning: only "));
  EXPECT_THAT(limited.err, HasSubstr(" of 256 worker threads could be started"));
  const CliRun reference = run_quillmere({"eval", "--plugins", kFixtures + "/mixed", "--threads",
                                          "1", "{case}"}, c);
  EXPECT_EQ(json::parse(limited.out)["outputs"], json::parse(reference.out)["outputs"]);
}

// The address space is limited to 3 GiB (3 << 30 bytes) for 100,000,000 elements. The refusal must
// be exit 2, in one line that points at $.elements and compares the estimate with the memory still
// available.
TEST(MemoryEstimate, ACaseThatCannotFitIsRefusedBeforeTheWork) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops a sanitized program from starting";
  const CliRun run = testing::run_quillmere_with_address_space(
      rlim_t{3} << 30, {"eval", "{case}"}, json{{"node", "Ulbrisk_Core"}, {"elements", 100000000}});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(line_count(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("$.elements: the evaluation needs about "));
  EXPECT_THAT(run.err, HasSubstr("MiB this process can still get"));
}

// The noisy fixture logs while loading and has a definition step that returns 0x80004005; both
// must appear in JSON fields and in text lines.
TEST(DescribeCommand, TextAndJsonBothShowTheLoadLogAndFailedDefinitionSteps) {
  const CliRun json_run = run_quillmere({"describe", "--json", "--plugins", kFixtures + "/noisy"});
  ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
  const json plugin = json::parse(json_run.out)["plugins"][0];
  EXPECT_EQ(plugin["load_log"], json::parse(R"([{"severity": 8, "message": "Noisy Plugin is loading."}])"));
  EXPECT_EQ(plugin["definition_failures"], json::parse(R"(["status 0x80004005"])"));

  const CliRun text = run_quillmere({"describe", "--plugins", kFixtures + "/noisy"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("load log [8]: Noisy Plugin is loading."));
  EXPECT_THAT(text.out, HasSubstr("a definition step failed: status 0x80004005"));

  // A plug-in that loads cleanly shows neither, as before.
  const CliRun clean = run_quillmere({"describe", "--json", "Ulbrisk_Core"});
  // A plug-in that loads without log or failures has no load_log key, and the document has no
  // unusable_libraries key at all.
  const json ulbrisk = json::parse(clean.out);
  EXPECT_FALSE(ulbrisk["plugins"][0].contains("load_log"));
  EXPECT_FALSE(ulbrisk.contains("unusable_libraries"));
}

}  // namespace
}  // namespace quillmere
