// What each plug-in registers, as `quillmere describe --json <node>` shows it, against the
// checked-in document under expected/. A changed port, default, order or callback fails here;
// after a deliberate change, regenerate the file from the command's output.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nodes/attribute_gather/dovrik_node.h"
#include "nodes/collision/fenwarra_node.h"
#include "nodes/length_correction/ulbrisk_node.h"
#include "nodes/length_limit/jorvath_node.h"
#include "nodes/stiffness/holvane_node.h"
#include "nodes/two_sided_length/kestrane_node.h"
#include "tests/support/case_runner.h"

namespace quillmere {
namespace {

using nlohmann::json;

class Registration : public ::testing::TestWithParam<const NodeTable*> {};

TEST_P(Registration, DescribeMatchesTheExpectedDocument) {
  const std::string node = GetParam()->node_name;
  const std::string path = std::string(QUILLMERE_SOURCE_DIR) + "/tests/binding/expected/" + node +
                           ".json";
  std::ifstream file(path);
  ASSERT_TRUE(file) << "cannot read " << path;
  std::stringstream expected;
  expected << file.rdbuf();

  const testing::CliRun run = testing::run_quillmere({"describe", "--json", node});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(json::parse(run.out), json::parse(expected.str()))
      << "describe --json " << node << " printed:\n"
      << json::parse(run.out).dump(2);
}

INSTANTIATE_TEST_SUITE_P(EveryNode, Registration,
                         ::testing::Values(&attribute_gather::kTable, &collision::kTable,
                                           &stiffness::kTable, &length_limit::kTable,
                                           &two_sided_length::kTable,
                                           &length_correction::kTable),
                         [](const ::testing::TestParamInfo<const NodeTable*>& info) {
                           return std::string(info.param->node_name);
                         });

}  // namespace
}  // namespace quillmere
