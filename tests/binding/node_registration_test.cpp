// Registration from a node table into a registrar, failed definition steps, and the load and
// unload entry points' work.
#include "host/node_registration.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/binding/host_sinks.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quillmere::testing::HostSinks;
using quillmere::testing::Reported;
using XSI::code;
using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;
using XSI::ULONG;

// Kept as unsigned long so it compares directly with Reported::code, which the assert sink fills
// with the status code handed to AssertSucceeded.
constexpr unsigned long kFail = XSI::CStatus::Fail;

// Ids out of order, every kind of default, and constraint ids both set and not.
constexpr quillmere::InputPort kInputs[] = {
    {3, "Strand Points", "Strand_Points", DataType::Vector3, Structure::Array,
     ContextType::SingletonOrPerPoint, quillmere::vector3_default(1.0f, 2.0f, 3.0f), {-1, -1, 402}},
    {0, "Iterations", "Iterations", DataType::Integer, Structure::Single, ContextType::Singleton,
     quillmere::integer_default(4), {}},
    {1, "Stiffness", "Stiffness", DataType::Float, Structure::Single, ContextType::PerPoint,
     quillmere::integer_default(-1), {-1, -1, 402}},
    {2, "Any Value", "Any_Value", DataType::AnyPlain, Structure::Any, ContextType::Any,
     quillmere::no_default(), {401, 403, 404}},
};
// The output ids are listed as 201 then 200, so the test can tell whether the records follow table
// order or are sorted by id. The two rows also repeat two of the constraint patterns the inputs
// use.
constexpr quillmere::OutputPort kOutputs[] = {
    {201, "Hit Flags", "Hit_Flags", DataType::Boolean, Structure::Array, ContextType::PerPoint,
     {-1, -1, 402}},
    {200, "Result", "Result", DataType::Vector3, Structure::Array, ContextType::SingletonOrPerPoint,
     {401, 403, 404}},
};
// The fields in order: plugin name, major 2, minor 3, node name, display name, category, no
// threading model, no custom type, and the input form that marks min and max. The input and output
// tables come last.
constexpr quillmere::NodeTable kPlainNode = {
    "Test Plugin", 2, 3, "Test_Node", "Test Node", "Testing", false, nullptr,
    quillmere::InputForm::WithMinMax, kInputs, kOutputs};

// Name, display name and description, then the red, green and blue components 10, 20 and 30 that
// the threaded test reads back.
constexpr quillmere::CustomType kCustom = {"Test_Data", "Test Data", "per-strand scratch", 10, 20,
                                           30};
// This table reuses kInputs and kOutputs, so any difference in the records comes only from the
// threading flag, the custom type and the short input form.
constexpr quillmere::NodeTable kThreadedNode = {
    "Threaded Plugin", 1, 0, "Threaded", "Threaded", "Array", true, &kCustom,
    quillmere::InputForm::WithoutMinMax, kInputs, kOutputs};

// Collects the id member of each record in iteration order. It works for the table rows and for
// the registrar's input and output records alike.
template <class Records>
std::vector<ULONG> ids_of(const Records& records) {
  std::vector<ULONG> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

TEST(RegisterNode, TableBecomesOneDefinitionInTableOrder) {
  HostSinks sinks;
  XSI::PluginRegistrar registrar;
  // The returned status is not checked here; failed definition steps show up in sinks.asserts
  // instead, which is checked both before and after the records are read.
  quillmere::register_node(registrar, kPlainNode);
  EXPECT_THAT(sinks.asserts, IsEmpty());
  ASSERT_EQ(registrar.nodes().size(), 1u);
  // nodes() holds pointers, so the ASSERT above keeps this dereference in range.
  const XSI::RegisteredNode& node = *registrar.nodes()[0];
  const XSI::NodeDefinitionRecord& def = node.definition;

  EXPECT_EQ(def.name, "Test_Node");
  EXPECT_EQ(def.display_name, "Test Node");
  // The table holds no colour, so these three values are the same for every node; the exports test
  // expects them for each built library too.
  EXPECT_EQ(def.red, 154);
  EXPECT_EQ(def.green, 188);
  EXPECT_EQ(def.blue, 102);
  EXPECT_FALSE(def.threading_model.has_value());
  EXPECT_THAT(def.custom_types, IsEmpty());
  ASSERT_EQ(def.port_groups.size(), 1u);
  // Each node gets one unnamed port group with id 100 that allows exactly one instance. Every
  // input record is placed in it, as checked below.
  EXPECT_EQ(def.port_groups[0].id, 100u);
  EXPECT_EQ(def.port_groups[0].min_instances, 1u);
  EXPECT_EQ(def.port_groups[0].max_instances, 1u);
  EXPECT_TRUE(def.port_groups[0].name.IsEmpty());
  EXPECT_THAT(node.categories, ElementsAre(XSI::CString("Testing")));

  // This is an ASSERT because the loop pairs def.inputs[i] with kInputs[i] by index. The expected
  // order 3, 0, 1, 2 is the table's own order.
  ASSERT_THAT(ids_of(def.inputs), ElementsAre(3u, 0u, 1u, 2u));
  for (std::size_t i = 0; i < def.inputs.size(); ++i) {
    const XSI::InputPortRecord& p = def.inputs[i];
    const quillmere::InputPort& t = kInputs[i];
    SCOPED_TRACE(t.script_name);
    EXPECT_EQ(p.group, 100u);
    EXPECT_EQ(p.type, code(t.type));
    EXPECT_EQ(p.structure, code(t.structure));
    EXPECT_EQ(p.context, code(t.context));
    EXPECT_EQ(p.display_name, t.display_name);
    EXPECT_EQ(p.script_name, t.script_name);
    EXPECT_EQ(p.constraints.type, t.constraints.type);
    EXPECT_EQ(p.constraints.structure, t.constraints.structure);
    EXPECT_EQ(p.constraints.context, t.constraints.context);
    // With the WithMinMax form the flag is set, but min and max are left as empty values.
    EXPECT_TRUE(p.has_min_max);
    EXPECT_TRUE(p.min_value.IsEmpty());
    EXPECT_TRUE(p.max_value.IsEmpty());
  }
  ASSERT_EQ(def.inputs[0].default_value.GetKind(), XSI::CValue::Kind::Vector3);
  EXPECT_EQ(def.inputs[0].default_value.GetVector3(), XSI::MATH::CVector3f(1.0f, 2.0f, 3.0f));
  ASSERT_EQ(def.inputs[1].default_value.GetKind(), XSI::CValue::Kind::Integer);
  EXPECT_EQ(def.inputs[1].default_value.GetInteger(), 4);
  // Stiffness is a Float port given integer_default(-1), and its record keeps the Integer kind:
  // the default is not converted to the port's type.
  ASSERT_EQ(def.inputs[2].default_value.GetKind(), XSI::CValue::Kind::Integer);
  EXPECT_EQ(def.inputs[2].default_value.GetInteger(), -1);
  // no_default() leaves the value empty rather than giving it a kind.
  EXPECT_TRUE(def.inputs[3].default_value.IsEmpty());

  ASSERT_THAT(ids_of(def.outputs), ElementsAre(201u, 200u));
  for (std::size_t i = 0; i < def.outputs.size(); ++i) {
    const XSI::OutputPortRecord& p = def.outputs[i];
    const quillmere::OutputPort& t = kOutputs[i];
    SCOPED_TRACE(t.script_name);
    EXPECT_EQ(p.type, code(t.type));
    EXPECT_EQ(p.structure, code(t.structure));
    EXPECT_EQ(p.context, code(t.context));
    EXPECT_EQ(p.display_name, t.display_name);
    EXPECT_EQ(p.script_name, t.script_name);
    EXPECT_EQ(p.constraints.type, t.constraints.type);
    EXPECT_EQ(p.constraints.structure, t.constraints.structure);
    EXPECT_EQ(p.constraints.context, t.constraints.context);
  }
  EXPECT_THAT(sinks.asserts, IsEmpty());
  EXPECT_THAT(sinks.log, IsEmpty());
}

TEST(RegisterNode, ThreadingModelCustomTypeAndShortInputFormOnlyWhenAsked) {
  HostSinks sinks;
  XSI::PluginRegistrar registrar;
  quillmere::register_node(registrar, kThreadedNode);
  ASSERT_EQ(registrar.nodes().size(), 1u);
  const XSI::NodeDefinitionRecord& def = registrar.nodes()[0]->definition;
  // The boolean true in the table becomes a threading model of 1 on the definition.
  EXPECT_EQ(def.threading_model, std::optional<ULONG>(1u));
  ASSERT_EQ(def.custom_types.size(), 1u);
  const XSI::CustomTypeRecord& t = def.custom_types[0];
  EXPECT_EQ(t.name, "Test_Data");
  EXPECT_EQ(t.display_name, "Test Data");
  EXPECT_EQ(t.description, "per-strand scratch");
  EXPECT_EQ(t.red, 10);
  EXPECT_EQ(t.green, 20);
  EXPECT_EQ(t.blue, 30);
  // The WithoutMinMax form clears has_min_max on all four inputs, and min and max stay empty.
  ASSERT_EQ(def.inputs.size(), 4u);
  for (const XSI::InputPortRecord& p : def.inputs) {
    EXPECT_FALSE(p.has_min_max) << p.script_name.str();
    EXPECT_TRUE(p.min_value.IsEmpty());
    EXPECT_TRUE(p.max_value.IsEmpty());
  }
  // Defaults are written the same way whatever the input form.
  EXPECT_EQ(def.inputs[0].default_value.GetVector3(), XSI::MATH::CVector3f(1.0f, 2.0f, 3.0f));
  EXPECT_THAT(registrar.nodes()[0]->categories, ElementsAre(XSI::CString("Array")));
  EXPECT_THAT(sinks.asserts, IsEmpty());
}

// A duplicate input id, and an output id that an input already holds: each failed step is handed
// to AssertSucceeded with an empty message, and the steps after it still run.
TEST(RegisterNode, FailedStepIsAssertedAndRegistrationGoesOn) {
  // A and B share id 0, so adding B fails. C is still added after that failure.
  constexpr quillmere::InputPort inputs[] = {
      {0, "A", "A", DataType::Float, Structure::Single, ContextType::PerPoint, {}, {}},
      {0, "B", "B", DataType::Float, Structure::Single, ContextType::PerPoint, {}, {}},
      {1, "C", "C", DataType::Integer, Structure::Single, ContextType::PerPoint, {}, {}},
  };
  // Output id 1 is already held by input C, so this add fails; inputs and outputs are checked
  // against one set of ids.
  constexpr quillmere::OutputPort outputs[] = {
      {1, "Clash", "Clash", DataType::Float, Structure::Array, ContextType::PerPoint, {}},
      {200, "Out", "Out", DataType::Float, Structure::Array, ContextType::PerPoint, {}},
  };
  const quillmere::NodeTable table = {"Broken Plugin", 1, 0, "Broken", "Broken", "Quillmere",
                                      false, nullptr, quillmere::InputForm::WithMinMax, inputs,
                                      outputs};
  HostSinks sinks;
  XSI::PluginRegistrar registrar;
  // register_node reports success even though two of its steps failed.
  EXPECT_TRUE(quillmere::register_node(registrar, table).Succeeded());
  // One assert for B and one for Clash, each carrying the failed status and an empty message.
  EXPECT_THAT(sinks.asserts, ElementsAre(Reported{kFail, ""}, Reported{kFail, ""}));
  ASSERT_EQ(registrar.nodes().size(), 1u);
  const XSI::RegisteredNode& node = *registrar.nodes()[0];
  std::vector<std::string> scripts;
  for (const XSI::InputPortRecord& p : node.definition.inputs) {
    scripts.push_back(p.script_name.str());
  }
  // B is dropped, not renumbered, and C keeps its place.
  EXPECT_THAT(scripts, ElementsAre("A", "C"));
  EXPECT_THAT(ids_of(node.definition.outputs), ElementsAre(200u));
  EXPECT_THAT(node.categories, ElementsAre(XSI::CString("Quillmere")));
}

// Without a definition every step fails: each is reported, nothing is registered, and the
// routine neither crashes nor reports the failure as its own result.
TEST(RegisterNode, DefinitionThatCannotBeCreatedReportsEveryStep) {
  // A copy of the threaded table, so the optional threading model and custom type steps also run
  // and are counted among the ten.
  quillmere::NodeTable table = kThreadedNode;
  // With an empty node name no definition is created, so every later step fails.
  table.node_name = "";
  HostSinks sinks;
  XSI::PluginRegistrar registrar;
  EXPECT_TRUE(quillmere::register_node(registrar, table).Succeeded());
  // colour, threading model, custom type, port group, 4 inputs, 2 outputs
  EXPECT_EQ(sinks.asserts.size(), 10u);
  // Nothing is registered even though the routine returned success.
  EXPECT_THAT(registrar.nodes(), IsEmpty());
}

TEST(LoadPlugin, SetsAuthorNameAndVersionThenRegisters) {
  HostSinks sinks;
  XSI::PluginRegistrar registrar;
  // Sets the registrar's author, name and version, then registers the table's node the same way
  // register_node does.
  quillmere::load_plugin(registrar, kPlainNode);
  EXPECT_THAT(sinks.asserts, IsEmpty());
  // The author is a fixed string; the table has no field for it.
  EXPECT_EQ(registrar.GetAuthor(), "Tervalon");
  EXPECT_EQ(registrar.GetName(), "Test Plugin");
  EXPECT_EQ(registrar.GetMajor(), 2);
  EXPECT_EQ(registrar.GetMinor(), 3);
  ASSERT_EQ(registrar.nodes().size(), 1u);
  EXPECT_EQ(registrar.nodes()[0]->definition.name, "Test_Node");
  EXPECT_THAT(sinks.log, IsEmpty());
}

TEST(UnloadPlugin, LogsTheRegisteredNameAtVerboseSeverity) {
  for (const char* name : {"Test Plugin", "Holvane", ""}) {
    HostSinks sinks;
    XSI::PluginRegistrar registrar;
    // The unload message is built from whatever name the registrar holds, including one that was
    // never set by load_plugin.
    registrar.PutName(name);
    quillmere::unload_plugin(registrar);
    // The message is the name followed by " has been unloaded.", at severity 16 and with no
    // asserts.
    EXPECT_THAT(sinks.log, ElementsAre(Reported{16, std::string(name) + " has been unloaded."}));
    EXPECT_THAT(sinks.asserts, IsEmpty());
  }
}

}  // namespace
