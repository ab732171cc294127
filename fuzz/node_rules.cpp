/*
 * Holds one evaluation to a per-node table of allowed log messages and expected output sizes.
 * check_node_rules finds the node's row by name, rejects any log entry whose text or severity is
 * not in that row, then checks each output's element count and, for array outputs, each element's
 * sub-array size. The expected sizes come from SizeRule functions built from the prepared inputs:
 * strand outputs follow the sub-array lengths of a strand input, while the gather node's outputs
 * follow its attribute. The first mismatch found is returned as text, and an empty string means
 * every check held.
 */
#include "fuzz/node_rules.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "xsi/codes.h"

namespace quillmere {
namespace fuzz {
namespace {

using XSI::ULONG;

constexpr ULONG kArray = XSI::code(XSI::Structure::Array);
constexpr ULONG kSingleton = XSI::code(XSI::ContextType::Singleton);
constexpr ULONG kWarning = XSI::code(XSI::Severity::Warning);
constexpr ULONG kInformation = XSI::code(XSI::Severity::Info);

// What the host hands the node for one input port.
struct InputView {
  const XSI::host::InputPortData* data = nullptr;

  bool is_array() const { return data != nullptr && data->info.structure == kArray; }
  // Entries (single) or sub-arrays (array) the node sees.
  ULONG count() const { return data != nullptr && data->has_data ? data->count : 0; }
  // Size of element e's sub-array: 0 without data, sub-array 0 when constant.
  ULONG sub_size(ULONG e) const {
    // No sub-array exists without array structure, data or an offset table, so the size is 0
    // rather than a read through a null pointer.
    if (!is_array() || !data->has_data || data->offsets == nullptr) return 0;
    // A constant port shares sub-array 0 among all elements, so any e is valid; otherwise e past
    // the count gives 0.
    if (!data->constant && e >= data->count) return 0;
    const ULONG i = data->constant ? 0 : e;
    // Offsets hold count+1 boundaries; with offsets {0,3,5}, element 1 has size 5-3=2.
    return data->offsets[i + 1] - data->offsets[i];
  }
};

// Matches each handed-over input by port id to the definition's port with this script name; with
// no match the empty view reports no array and a count of 0.
InputView input(const app::PreparedCase& prepared, const char* script_name) {
  for (const XSI::host::InputPortData& in : prepared.inputs) {
    for (const XSI::InputPortRecord& port : prepared.node.node->definition.inputs) {
      if (port.id == in.id && port.script_name.str() == script_name) return {&in};
    }
  }
  return {};
}

// Expected size of an output's sub-array for element e.
using SizeRule = std::function<ULONG(ULONG e)>;

// The strand nodes' outputs: one entry per point of the element's strand, or one entry per element
// when the strand input is not an array (the fallback).
SizeRule per_point_of(const InputView& strands) {
  // The view is captured by value, but it points into prepared.inputs, so the rule is only valid
  // while that case lives.
  return [strands](ULONG e) { return strands.is_array() ? strands.sub_size(e) : 1u; };
}

// One row per node: its name, the single severity every log entry must carry, and the exact
// message texts. An empty list means any logged message fails.
struct NodeRules {
  const char* node;
  ULONG severity;
  std::vector<const char*> messages;
};

const std::vector<NodeRules>& all_rules() {
  static const std::vector<NodeRules> rules = {
      {"Ulbrisk_Core", kWarning,
       {"Ulbrisk: Strand input is not an array. Aborting.",
        "Ulbrisk: Length input is not an array. Aborting."}},
      {"Holvane", kWarning,
       {"Holvane: Strand input is not an array. Aborting.",
        "Holvane: Length input is not an array. Aborting.",
        "Holvane: Orientation input is not an array. Aborting.",
        "Holvane: Local Orientation input is not an array. Aborting.",
        "Holvane: Factor input is not an array. Aborting.",
        "Holvane: Length array is too short. Aborting.",
        "Holvane: Strand input is <2 points. Aborting.",
        "Holvane: Orientation array is too short. Aborting.",
        "Holvane: Local Orientation array is too shorts. Aborting.",
        "Holvane: Factor array is too short . Aborting."}},
      {"Fenwarra_Core", kWarning,
       {"Strands input needs to be an array", "Collision Strands input needs to be an array",
        "Strand Range input needs to be an array", "Collision Offset input needs to be an array",
        "Target Offset input needs to be an array"}},
      {"Jorvath_Core", kWarning, {}},
      {"Kestrane_Core", kWarning, {}},
      {"Dovrik", kInformation,
       {"Invalid input: Attribute is singleton.", "Custom data is not supported.",
        "Strings are not supported."}},
  };
  return rules;
}

bool is_gathered_type(ULONG type) {
  using XSI::DataType;
  for (DataType t : {DataType::Boolean, DataType::Integer, DataType::Float, DataType::Vector2,
                     DataType::Vector3, DataType::Vector4, DataType::Quaternion,
                     DataType::Matrix3, DataType::Matrix4, DataType::Color, DataType::Rotation,
                     DataType::Shape}) {
    if (type == XSI::code(t)) return true;
  }
  return false;
}

// The gather node's two singleton outputs: "Array" holds every value of the attribute end to end
// (a count of 32 bits), "IDs" one end offset per attribute element. A singleton attribute gives
// nothing, custom data and strings one zero entry each.
SizeRule gather_rule(const InputView& attribute, const std::string& output) {
  const ULONG type = attribute.data != nullptr ? attribute.data->info.type : 0;
  const ULONG context = attribute.data != nullptr ? attribute.data->info.context : 0;
  ULONG size = 0;
  // Singleton is tested first, so a singleton custom or string attribute gives 0, not 1.
  if (context == kSingleton) {
    size = 0;
  } else if (type == XSI::code(XSI::DataType::Custom) ||
             type == XSI::code(XSI::DataType::String)) {
    size = 1;
  } else if (!is_gathered_type(type)) {
    size = 0;
  } else if (output == "IDs" || !attribute.is_array()) {
    size = attribute.count();
  } else {
    // "Array" holds all values end to end: sub-arrays of sizes 2, 0 and 3 give 5 entries, while
    // "IDs" gets 3.
    std::uint32_t total = 0;
    for (ULONG e = 0; e < attribute.count(); ++e) total += attribute.sub_size(e);
    size = total;
  }
  // Both outputs are singletons, so the same size holds whatever element is asked.
  return [size](ULONG) { return size; };
}

SizeRule size_rule(const app::PreparedCase& prepared, const std::string& node,
                   const std::string& output) {
  // Only these two cases differ; every other node and output sizes itself by the "Strands" input.
  if (node == "Dovrik") return gather_rule(input(prepared, "Attribute"), output);
  if (node == "Holvane" && output == "Orientation") {
    return per_point_of(input(prepared, "Current_Orientation"));
  }
  return per_point_of(input(prepared, "Strands"));
}

}  // namespace

std::string check_node_rules(const app::PreparedCase& prepared,
                             const app::EvaluationResult& result) {
  const std::string& node = result.node;
  const auto rules = std::find_if(all_rules().begin(), all_rules().end(),
                                  [&](const NodeRules& r) { return node == r.node; });
  // A node without a row fails every evaluation, so each fuzzed node needs an entry in all_rules.
  if (rules == all_rules().end()) return "no rules written down for the node " + node;

  for (const app::LogEntry& entry : result.log) {
    const bool known =
        std::any_of(rules->messages.begin(), rules->messages.end(),
                    [&](const char* m) { return entry.message == m; });
    // Texts must match exactly, and even a listed message fails at another severity.
    if (!known || entry.severity != rules->severity) {
      return node + " logged a message it does not have: [" + std::to_string(entry.severity) +
             "] " + entry.message;
    }
  }

  for (const app::EvaluatedOutput& out : result.outputs) {
    const std::string name = out.port->script_name.str();
    // A singleton output has one element whatever the case's element count.
    const ULONG expected_elements = out.singleton ? 1 : prepared.elements;
    if (out.column->element_count() != expected_elements) {
      return node + " output " + name + ": " + std::to_string(out.column->element_count()) +
             " elements, expected " + std::to_string(expected_elements);
    }
    // Single-structure outputs have no sub-arrays, so only their element count is checked.
    if (out.structure != kArray) continue;
    const SizeRule expected = size_rule(prepared, node, name);
    for (ULONG e = 0; e < out.column->element_count(); ++e) {
      if (out.column->size(e) != expected(e)) {
        return node + " output " + name + " element " + std::to_string(e) + ": size " +
               std::to_string(out.column->size(e)) + ", expected " + std::to_string(expected(e));
      }
    }
  }
  return {};
}

}  // namespace fuzz
}  // namespace quillmere
