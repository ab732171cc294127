// The gather node's callback on hand-built evaluation frames: what a case file cannot ask for,
// such as an output id the node does not have.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/attribute_gather/dovrik_node.h"
#include "xsi/host_frame.h"
#include "xsi/host_hooks.h"
#include "xsi/xsi.h"

namespace {

using XSI::code;
using XSI::ULONG;
using quillmere::attribute_gather::kArray;
using quillmere::attribute_gather::kAttribute;
using quillmere::attribute_gather::kIds;
using Evaluate = XSI::CStatus (*)(XSI::ICENodeContext&);

// The plugin is loaded once per suite, and each test calls its Dovrik_Evaluate directly with a
// frame it builds itself. A failed load or lookup stops the suite.
class DovrikFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = dlopen(QUILLMERE_PLUGIN_DIR "/Dovrik.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    evaluate_ = reinterpret_cast<Evaluate>(dlsym(library_, "Dovrik_Evaluate"));
    ASSERT_NE(evaluate_, nullptr);
  }
  static void TearDownTestSuite() {
    if (library_ != nullptr) dlclose(library_);
  }

  void SetUp() override {
    // Each log line is recorded as "severity message". TearDown removes the sink, so the lambda
    // holding this never outlives the test.
    XSI::host::set_log_sink([this](const XSI::CString& message, ULONG severity) {
      log_.push_back(std::to_string(severity) + " " + message.GetAsciiString());
    });
  }
  void TearDown() override { XSI::host::set_log_sink(nullptr); }

  // Evaluates `output` for a per-point float attribute of three values into `column`.
  XSI::host::EvaluationFrame run(ULONG output, XSI::host::OutputColumn& column) {
    // The input data lives in members, so the pointers stored in the frame stay valid for the
    // whole call.
    attribute_.id = kAttribute;
    attribute_.info = {code(XSI::DataType::Float), code(XSI::Structure::Single),
                       code(XSI::ContextType::PerPoint)};
    attribute_.has_data = true;
    attribute_.count = 3;
    attribute_.values = values_;
    XSI::host::EvaluationFrame frame;
    frame.evaluated_output = output;
    frame.inputs = &attribute_;
    frame.input_count = 1;
    frame.output = &column;
    frame.indices = &index_;
    frame.index_count = 1;
    frame.user_data = &user_data_;
    // The status is checked without stopping the test, and the frame is returned so that callers
    // can read its open_arrays and open_index_sets counters.
    XSI::ICENodeContext context(frame);
    EXPECT_TRUE(evaluate_(context).Succeeded());
    return frame;
  }

  static void* library_;
  static Evaluate evaluate_;
  std::vector<std::string> log_;

 private:
  const float values_[3] = {0.5f, -2.0f, 3.25f};
  const ULONG index_ = 0;
  XSI::host::InputPortData attribute_;
  XSI::CValue user_data_;
};

void* DovrikFrame::library_ = nullptr;
Evaluate DovrikFrame::evaluate_ = nullptr;

TEST_F(DovrikFrame, OutputsOtherThanArrayAndIdsAreLeftAloneWithoutAMessage) {
  // None of these ids is kArray or kIds. For each one, the column must stay empty, nothing may be
  // left open, and nothing may be logged.
  for (ULONG output : {0u, 1u, 200u, 203u, 300u}) {
    SCOPED_TRACE(output);
    XSI::host::OutputColumn column(code(XSI::DataType::Float), code(XSI::Structure::Array), 1);
    const XSI::host::EvaluationFrame frame = run(output, column);
    EXPECT_EQ(column.size(0), 0u);
    EXPECT_EQ(frame.open_arrays, 0);
    EXPECT_EQ(frame.open_index_sets, 0);
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(DovrikFrame, ArrayAndIdsReleaseEverythingTheyAcquire) {
  XSI::host::OutputColumn array(code(XSI::DataType::Float), code(XSI::Structure::Array), 1);
  XSI::host::EvaluationFrame frame = run(kArray, array);
  ASSERT_EQ(array.size(0), 3u);
  const float* a = static_cast<const float*>(array.data(0));
  EXPECT_EQ(std::vector<float>(a, a + 3), (std::vector<float>{0.5f, -2.0f, 3.25f}));
  EXPECT_EQ(frame.open_arrays, 0);
  EXPECT_EQ(frame.open_index_sets, 0);

  XSI::host::OutputColumn ids(code(XSI::DataType::Integer), code(XSI::Structure::Array), 1);
  // The frame is reused for the second output, which gets its own Integer column.
  frame = run(kIds, ids);
  ASSERT_EQ(ids.size(0), 3u);
  const XSI::LONG* i = static_cast<const XSI::LONG*>(ids.data(0));
  // For a single-value attribute, the IDs output holds each element's running end: 1, 2, 3 for
  // three elements.
  EXPECT_EQ(std::vector<XSI::LONG>(i, i + 3), (std::vector<XSI::LONG>{1, 2, 3}));
  EXPECT_EQ(frame.open_arrays, 0);
  EXPECT_EQ(frame.open_index_sets, 0);
  EXPECT_TRUE(log_.empty());
}

}  // namespace
