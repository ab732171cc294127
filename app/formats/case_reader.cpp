// Reading a case file against the node it names.
#include "app/formats/case_reader.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "app/errors.h"
#include "app/evaluation/prepared_case.h"
#include "app/formats/input_layout.h"
#include "app/formats/json_document.h"
#include "app/formats/json_fields.h"
#include "app/formats/value_codec.h"

namespace quillmere {
namespace app {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using XSI::ULONG;

// Port codes from the XSI enums, compared with the structure and context fields of the node's port
// records; kMaxElements caps both "elements" and "batch".
constexpr ULONG kSingle = XSI::code(XSI::Structure::Single);
constexpr ULONG kArray = XSI::code(XSI::Structure::Array);
constexpr ULONG kAnyStructure = XSI::code(XSI::Structure::Any);
constexpr ULONG kSingleton = XSI::code(XSI::ContextType::Singleton);
constexpr ULONG kPerPoint = XSI::code(XSI::ContextType::PerPoint);
constexpr std::int64_t kMaxElements = 100000000;

// Uses value_unsafe, so the caller must first check that v is a string; every call here checks the
// element's type before calling.
std::string_view text_of(element v) { return v.get_string().value_unsafe(); }

// Everything the host will hand over for one input port: the payload, its values while they are
// read.
struct PortData {
  const XSI::InputPortRecord* port = nullptr;
  PortPayload payload;
  bool two_d = false;
  ValueBuffer values{0};
};

// Reads one case document against the node it names. read() sets def_ and elements_ before
// read_port and read_outputs use them, so those two are only called from inside read(). Every
// failure throws CaseError with the file and a JSON path such as "$.inputs".
class CaseReader {
 public:
  CaseReader(const std::string& file, element document, const PluginRegistry& plugins)
      : file_(file), doc_(document), plugins_(plugins) {}

  std::shared_ptr<PreparedCase> read();

 private:
  [[noreturn]] void fail(const std::string& path, const std::string& problem) const {
    throw CaseError(file_, path, problem);
  }
  void only_keys(simdjson::dom::object object, const std::string& path,
                 std::initializer_list<const char*> keys) const;
  std::int64_t integer(element v, const std::string& path, std::int64_t min,
                       std::int64_t max) const;
  PortData read_port(const XSI::InputPortRecord& port, std::optional<element> entry);
  void read_values(PortData& data, element values, const std::string& path);
  std::vector<OutputPlan> read_outputs(const std::vector<PortData>& inputs) const;
  void lay_out(std::vector<PortData>& ports, PreparedCase& prepared) const;

  std::string file_;
  element doc_;
  const PluginRegistry& plugins_;
  const XSI::NodeDefinitionRecord* def_ = nullptr;
  ULONG elements_ = 0;
};

void CaseReader::only_keys(simdjson::dom::object object, const std::string& path,
                           std::initializer_list<const char*> keys) const {
  refuse_unknown_keys(object, file_, path, keys);
}

// simdjson gives UINT64 only to a non-negative integer too large for int64, so that case can only
// be "too large". In range, a positive value over max also gets the "at most" wording. For
// example, with elements in 0..100000000, a value of 200000000 gives "must be at most 100000000"
// and -1 gives "must be from 0 to 100000000".
std::int64_t CaseReader::integer(element v, const std::string& path, std::int64_t min,
                                 std::int64_t max) const {
  // Worded as the generic JSON library's reading had it: a number without a sign is unsigned.
  if (v.type() == element_type::UINT64) fail(path, "must be at most " + std::to_string(max));
  if (v.type() != element_type::INT64) fail(path, "expected an integer");
  const std::int64_t i = v.get_int64().value_unsafe();
  if (i > max && i >= 0) fail(path, "must be at most " + std::to_string(max));
  if (i < min || i > max) {
    fail(path, "must be from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return i;
}

// The order of steps sets which error a faulty case reports first. Top-level keys and scalars are
// checked first, then the node is looked up in the plug-ins, then input names, each port, the
// outputs, and last the layout. A missing "threads" keeps 1 and a missing "batch" keeps 0.
std::shared_ptr<PreparedCase> CaseReader::read() {
  if (doc_.type() != element_type::OBJECT) fail("$", "expected a JSON object");
  const simdjson::dom::object top = as_object(doc_);
  only_keys(top, "$", {"node", "elements", "inputs", "outputs", "threads", "batch"});
  const auto node_field = field(top, "node");
  if (!node_field) fail("$.node", "missing: the registered node name");
  if (node_field->type() != element_type::STRING) fail("$.node", "expected a string");
  const std::string node(text_of(*node_field));
  const auto elements_field = field(top, "elements");
  if (!elements_field) fail("$.elements", "missing: the number of elements");
  elements_ = static_cast<ULONG>(integer(*elements_field, "$.elements", 0, kMaxElements));

  auto prepared = std::make_shared<PreparedCase>();
  prepared->file = file_;
  if (const auto threads = field(top, "threads"))
    prepared->threads = static_cast<unsigned>(integer(*threads, "$.threads", 1, std::int64_t{kMaxThreads}));
  if (const auto batch = field(top, "batch"))
    prepared->batch = static_cast<unsigned>(integer(*batch, "$.batch", 1, kMaxElements));

  // An unknown node or a missing Evaluate export is a LoadError, not a CaseError, because the case
  // itself is well formed.
  prepared->node = plugins_.find_node(node);
  if (prepared->node.node == nullptr) {
    throw LoadError(printable(file_) + ": $.node: no loaded plug-in registers the node \"" +
                    printable(node) + "\"");
  }
  prepared->callbacks = prepared->node.plugin->callbacks(node);
  if (prepared->callbacks.evaluate == nullptr) {
    throw LoadError(printable(prepared->node.plugin->file) + ": the library does not export " +
                    printable(node) + "_Evaluate");
  }
  // From here on, def_ points at the node's definition held by the registry, which read_port,
  // read_outputs and lay_out all consult.
  def_ = &prepared->node.node->definition;
  prepared->elements = elements_;

  std::optional<simdjson::dom::object> inputs;
  if (const auto given = field(top, "inputs")) {
    if (given->type() != element_type::OBJECT) {
      fail("$.inputs", "expected an object keyed by input port name");
    }
    inputs = as_object(*given);
    // Of all unknown names, the smallest is reported, so the message does not depend on key order.
    // For example, with unknown keys "zz" and "ab", the error names "ab".
    std::optional<std::string_view> unknown;
    for (const auto entry : *inputs) {
      const std::string_view name = entry.key;
      const bool known = std::any_of(def_->inputs.begin(), def_->inputs.end(),
                                     [name](const auto& p) { return p.script_name.str() == name; });
      if (!known && (!unknown || name < *unknown)) unknown = name;
    }
    if (unknown) {
      fail(member("$.inputs", *unknown),
           "the node " + printable(node) + " has no input port of this name");
    }
  }

  // One PortData per input port of the definition, in definition order, whether or not the case
  // gives that port; an absent port gets its default payload.
  std::vector<PortData> ports;
  ports.reserve(def_->inputs.size());
  for (const XSI::InputPortRecord& port : def_->inputs) {
    ports.push_back(
        read_port(port, inputs ? field(*inputs, port.script_name.str()) : std::nullopt));
  }
  // read_outputs must run before lay_out, because lay_out moves the payloads out of ports, and
  // read_outputs reads their resolved type and structure.
  prepared->outputs = read_outputs(ports);
  lay_out(ports, *prepared);
  return prepared;
}

// An entry may be a bare list, or null, taken as the values. With no fields, "type" and
// "structure" cannot be given, so such an entry only suits a port with a single type and a fixed
// structure.
PortData CaseReader::read_port(const XSI::InputPortRecord& port, std::optional<element> entry) {
  PortData data;
  data.port = &port;
  if (!entry) {
    data.payload = default_payload(port, elements_);
    return data;
  }
  const std::string path = member("$.inputs", port.script_name.str());
  // The entry's fields, looked up in place: a case file's values are never copied, however deep.
  std::optional<element> values;
  std::optional<simdjson::dom::object> fields;
  if (entry->type() == element_type::ARRAY || entry->type() == element_type::NULL_VALUE) {
    values = entry;
  } else if (entry->type() == element_type::OBJECT) {
    fields = as_object(*entry);
    only_keys(*fields, path, {"values", "structure", "type", "context", "constant"});
    values = field(*fields, "values");
  } else {
    fail(path, "expected a list of values or an object with \"values\"");
  }
  const auto given = [&fields](const char* name) -> std::optional<element> {
    return fields ? field(*fields, name) : std::nullopt;
  };

  // Data type.
  ULONG type = port.type;
  if (const auto t = given("type")) {
    const bool named = t->type() == element_type::STRING;
    const auto code = named ? type_from_name(text_of(*t)) : std::nullopt;
    if (!code) {
      fail(member(path, "type"), named ? "unknown data type \"" + printable(text_of(*t)) + "\""
                                       : std::string("expected a data type name"));
    }
    if (XSI::is_single_type(port.type) && *code != port.type) {
      fail(member(path, "type"), std::string("the port accepts only ") + type_name(port.type));
    }
    type = *code;
  } else if (!XSI::is_single_type(port.type)) {
    fail(path, "the port accepts several data types: give \"type\"");
  }

  // Structure.
  ULONG structure = port.structure;
  // Only "single" and "array" are read. A port fixed to single refuses "array"; any other port
  // keeps the structure given.
  if (const auto s = given("structure")) {
    const std::string_view name = s->type() == element_type::STRING ? text_of(*s) : "";
    if (name == "single") {
      structure = kSingle;
    } else if (name == "array") {
      structure = kArray;
    } else {
      fail(member(path, "structure"), "expected \"single\" or \"array\"");
    }
    if (port.structure == kSingle && structure == kArray) {
      fail(member(path, "structure"), "the port takes one value per element, not an array");
    }
  } else if (port.structure == kAnyStructure) {
    fail(path, "the port takes one value or an array per element: give \"structure\"");
  }

  // Context.
  ULONG context = port.context == kSingleton ? kSingleton : kPerPoint;
  if (const auto c = given("context")) {
    const auto code =
        c->type() == element_type::STRING ? context_from_name(text_of(*c)) : std::nullopt;
    if (!code) {
      fail(member(path, "context"),
           "expected \"singleton\", \"per_point\", \"per_edge\" or \"per_polygon\"");
    }
    if (port.context == kSingleton && *code != kSingleton) {
      fail(member(path, "context"), "the port accepts only singleton context");
    }
    context = *code;
  }

  // Singleton context always makes the input constant; "constant": false cannot undo that, because
  // the flag is ORed in.
  bool constant = context == kSingleton;
  if (const auto c = given("constant")) {
    if (c->type() != element_type::BOOL) fail(member(path, "constant"), "expected true or false");
    constant = constant || c->get_bool().value_unsafe();
  }

  data.payload.info = {type, structure, context};
  data.payload.constant = constant;
  data.two_d = structure == kArray;
  data.values = ValueBuffer(type);
  // With values missing or null, read_values is not called, so has_data is left as it was and the
  // buffer stays empty.
  if (values && values->type() != element_type::NULL_VALUE) {
    read_values(data, *values, member(path, "values"));
  }
  return data;
}

// A constant input needs exactly one entry; otherwise there must be one entry per element. For
// example, elements 3 with a list of 2 entries fails with "expected 3 entries, one per element,
// found 2".
void CaseReader::read_values(PortData& data, element values, const std::string& path) {
  if (values.type() != element_type::ARRAY) fail(path, "expected a list");
  const simdjson::dom::array list = as_array(values);
  const std::size_t size = entry_count(list);
  PortPayload& payload = data.payload;
  const bool singleton = payload.info.context == kSingleton;
  if (payload.constant) {
    if (size != 1) {
      fail(path, std::string("a ") + (singleton ? "singleton" : "constant") +
                     " input holds exactly one " + (data.two_d ? "list" : "value") + ", found " +
                     std::to_string(size));
    }
  } else if (size != elements_) {
    fail(path, "expected " + std::to_string(elements_) + " entries, one per element, found " +
                   std::to_string(size));
  }
  // Offsets mark where each element's list starts in the flat buffer, plus one final end. For
  // example, [[1,2],[],[3]] gives offsets 0,2,2,3 and a count of 3.
  if (data.two_d) payload.own_offsets.reserve(size + 1);
  std::size_t e = 0;
  for (const element entry : list) {
    if (data.two_d) {
      if (entry.type() != element_type::ARRAY) {
        fail(item(path, e), "expected a list of values (the port is an array)");
      }
      payload.own_offsets.push_back(data.values.count);
      std::size_t i = 0;
      for (const element value : as_array(entry)) {
        const std::string problem = data.values.append(value);
        if (!problem.empty()) fail(item(item(path, e), i), problem);
        ++i;
      }
    } else {
      const std::string problem = data.values.append(entry);
      if (!problem.empty()) fail(item(path, e), problem);
    }
    ++e;
  }
  if (data.two_d) payload.own_offsets.push_back(data.values.count);
  // The total number of values must stay below the ULONG maximum divided by 64, or the input is
  // refused.
  if (data.values.count > std::numeric_limits<ULONG>::max() / 64u) fail(path, "too many values");
  payload.has_data = true;
  // count is 1 only for singleton context; a constant per-point input holds one entry but still
  // reports elements_ as its count.
  payload.count = singleton ? 1 : elements_;
  take_values(payload, std::move(data.values));
}

// Listed outputs keep the case's order, and an unknown or repeated name fails at its index.
// Without "outputs", every output of the node is planned, in definition order.
std::vector<OutputPlan> CaseReader::read_outputs(const std::vector<PortData>& inputs) const {
  std::vector<const XSI::OutputPortRecord*> wanted;
  if (const auto given = field(doc_, "outputs")) {
    if (given->type() != element_type::ARRAY) {
      fail("$.outputs", "expected a list of output port names");
    }
    std::size_t i = 0;
    for (const element entry : as_array(*given)) {
      if (entry.type() != element_type::STRING)
        fail(item("$.outputs", i), "expected an output port name");
      const std::string_view name = text_of(entry);
      const auto it = std::find_if(def_->outputs.begin(), def_->outputs.end(),
                                   [name](const auto& p) { return p.script_name.str() == name; });
      if (it == def_->outputs.end()) {
        fail(item("$.outputs", i), "the node has no output port \"" + printable(name) + "\"");
      }
      if (std::find(wanted.begin(), wanted.end(), &*it) != wanted.end()) {
        fail(item("$.outputs", i), "the output \"" + printable(name) + "\" is listed twice");
      }
      wanted.push_back(&*it);
      ++i;
    }
  } else {
    for (const auto& p : def_->outputs) wanted.push_back(&p);
  }

  std::vector<OutputPlan> plans;
  for (const XSI::OutputPortRecord* port : wanted) {
    OutputPlan plan;
    plan.port = port;
    plan.type = port->type;
    plan.structure = port->structure;
    // A port that accepts several types or structures takes them from the inputs it shares a
    // constraint id with.
    for (const PortData& in : inputs) {
      // Once plan.type is a single type this condition is false, so the first input in definition
      // order that shares the constraint id and has a single type decides. The structure is
      // resolved the same way.
      if (!XSI::is_single_type(plan.type) && port->constraints.type != XSI::kNoConstraint &&
          in.port->constraints.type == port->constraints.type &&
          XSI::is_single_type(in.payload.info.type))
        plan.type = in.payload.info.type;
      if (plan.structure == kAnyStructure && port->constraints.structure != XSI::kNoConstraint &&
          in.port->constraints.structure == port->constraints.structure &&
          in.payload.info.structure != kAnyStructure)
        plan.structure = in.payload.info.structure;
    }
    // If the type is still open, the error names the first input sharing the type constraint id.
    // With no such input, it blames the output.
    if (!XSI::is_single_type(plan.type)) {
      // Name the input the output takes its type from, when there is one.
      for (const PortData& in : inputs) {
        if (port->constraints.type != XSI::kNoConstraint &&
            in.port->constraints.type == port->constraints.type) {
          fail(member("$.inputs", in.port->script_name.str()),
               "give the port's \"type\": the output \"" + printable(port->script_name.str()) +
                   "\" takes its data type from it");
        }
      }
      fail("$.outputs", "the data type of the output \"" + printable(port->script_name.str()) +
                            "\" cannot be resolved from the inputs");
    }
    // A structure that no input fixes becomes array.
    if (plan.structure == kAnyStructure) plan.structure = kArray;
    plan.singleton = port->context == kSingleton;
    plans.push_back(plan);
  }
  return plans;
}

// The payloads are moved out, so ports is left holding moved-from payloads and must not be read
// again after this call.
void CaseReader::lay_out(std::vector<PortData>& ports, PreparedCase& prepared) const {
  std::vector<PortPayload> payloads;
  payloads.reserve(ports.size());
  for (PortData& p : ports) payloads.push_back(std::move(p.payload));
  lay_out_inputs(*def_, payloads, prepared);
}

}  // namespace

// The reader keeps elements of the document and a reference to plugins only while read() runs.
std::shared_ptr<const PreparedCase> prepare_case(const JsonDocument& document,
                                                 const std::string& file,
                                                 const PluginRegistry& plugins) {
  return CaseReader(file, document.root(), plugins).read();
}

// simdjson needs padded input, so the text is copied once and parsed under the given file name,
// which the errors then name.
std::shared_ptr<const PreparedCase> prepare_case_text(std::string_view text,
                                                      const std::string& file,
                                                      const PluginRegistry& plugins) {
  const simdjson::padded_string padded(text);
  const JsonDocument document(padded, file);
  return prepare_case(document, file, plugins);
}

// The JSON is serialized and parsed again, so it passes the same checks and gives the same
// messages as a case file on disk.
std::shared_ptr<const PreparedCase> prepare_case(const nlohmann::json& document,
                                                 const std::string& file,
                                                 const PluginRegistry& plugins) {
  return prepare_case_text(document.dump(), file, plugins);
}

}  // namespace app
}  // namespace quillmere
