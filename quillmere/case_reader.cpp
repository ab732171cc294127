// Reading a case file against the node it names.
#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "quillmere/errors.h"
#include "quillmere/prepared_case.h"
#include "quillmere/value_codec.h"

namespace quillmere {
namespace app {
namespace {

using XSI::ULONG;

// Structure codes as the reader compares them with a port's registered structure: "single" gives
// kSingle and "array" gives kArray, and a port whose structure is kAnyStructure needs the case
// file to name one.
constexpr ULONG kSingle = 1, kArray = 2, kAnyStructure = 3;
// Context codes: a port registered as kSingleton allows only that context, and every other port
// reads as kPerPoint unless the entry names a context.
constexpr ULONG kSingleton = 1, kPerPoint = 2;
// Upper bounds: kMaxElements caps both $.elements and $.batch, and kMaxThreads caps $.threads.
constexpr std::int64_t kMaxElements = 100000000;
constexpr std::int64_t kMaxThreads = 256;

// Builds the JSON path shown in errors; a key of letters, digits and underscores is joined with a
// dot, any other key is bracketed and JSON-quoted, so member("$.inputs", "my port") gives
// $.inputs["my port"].
std::string member(const std::string& path, const std::string& key) {
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  return plain ? path + "." + key : path + "[" + Json(key).dump() + "]";
}

// Index path for a list entry, e.g. item("$.outputs", 2) gives "$.outputs[2]"; nested calls give
// paths such as values[1][0].
std::string item(const std::string& path, std::size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

// Everything the host will hand over for one input port.
struct PortData {
  const XSI::InputPortRecord* port = nullptr;
  XSI::host::PortInfo info;
  bool has_data = false;
  bool constant = false;
  ULONG count = 0;
  bool two_d = false;
  ValueBuffer values{0};
  // For n entries there are n + 1 offsets, e.g. entries [[1, 2], [3]] give {0, 2, 3}.
  std::vector<ULONG> offsets;  // array structure: sub-array starts, then the end
};

// read() is the only entry point: it checks the top-level fields, finds the node, reads every
// input port in definition order, plans the outputs from those inputs, then copies the inputs into
// one read-only block. The reader keeps references to the document and the registry, so both must
// outlive it; prepare_case uses it as a temporary. def_ and elements_ are set early in read() and
// used by every later step.
class CaseReader {
 public:
  CaseReader(const std::string& file, const Json& document, const PluginRegistry& plugins)
      : file_(file), doc_(document), plugins_(plugins) {}

  std::shared_ptr<PreparedCase> read();

 private:
  // Every validation error leaves through here as a CaseError carrying the file and the JSON path;
  // being noreturn, callers need no value after it.
  [[noreturn]] void fail(const std::string& path, const std::string& problem) const {
    throw CaseError(file_, path, problem);
  }
  void only_keys(const Json& object, const std::string& path,
                 std::initializer_list<const char*> keys) const;
  std::int64_t integer(const Json& v, const std::string& path, std::int64_t min,
                       std::int64_t max) const;
  PortData read_port(const XSI::InputPortRecord& port, const Json* entry);
  void read_values(PortData& data, const Json& values, const std::string& path);
  void read_default(PortData& data);
  std::vector<OutputPlan> read_outputs(const std::vector<PortData>& inputs) const;
  void lay_out(std::vector<PortData>& ports, PreparedCase& prepared) const;

  std::string file_;
  const Json& doc_;
  const PluginRegistry& plugins_;
  const XSI::NodeDefinitionRecord* def_ = nullptr;
  ULONG elements_ = 0;
};

// Stops at the first key not in `keys`, reporting that key's path and the allowed names joined by
// ", ".
void CaseReader::only_keys(const Json& object, const std::string& path,
                           std::initializer_list<const char*> keys) const {
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; })) {
      std::string allowed;
      for (const char* k : keys) allowed += std::string(allowed.empty() ? "" : ", ") + k;
      fail(member(path, key), "unknown field (allowed: " + allowed + ")");
    }
  }
}

// Accepts JSON integers only, so 3.0 is rejected; with min 1 and max 256, the value 300 fails with
// "must be from 1 to 256".
std::int64_t CaseReader::integer(const Json& v, const std::string& path, std::int64_t min,
                                 std::int64_t max) const {
  if (!v.is_number_integer()) fail(path, "expected an integer");
  // Unsigned values are bounded before the signed read, so a number beyond the signed 64-bit range
  // is rejected instead of being converted into range.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(max))
    fail(path, "must be at most " + std::to_string(max));
  const auto i = v.get<std::int64_t>();
  if (i < min || i > max) {
    fail(path, "must be from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return i;
}

std::shared_ptr<PreparedCase> CaseReader::read() {
  if (!doc_.is_object()) fail("$", "expected a JSON object");
  only_keys(doc_, "$", {"node", "elements", "inputs", "outputs", "threads", "batch"});
  if (!doc_.contains("node")) fail("$.node", "missing: the registered node name");
  if (!doc_["node"].is_string()) fail("$.node", "expected a string");
  const std::string node = doc_["node"].get<std::string>();
  if (!doc_.contains("elements")) fail("$.elements", "missing: the number of elements");
  // Zero elements is allowed; the count bounds every later per-element list length.
  elements_ = static_cast<ULONG>(integer(doc_["elements"], "$.elements", 0, kMaxElements));

  auto prepared = std::make_shared<PreparedCase>();
  prepared->file = file_;
  // threads and batch are optional; when absent, PreparedCase keeps its own defaults.
  if (doc_.contains("threads"))
    prepared->threads = static_cast<unsigned>(integer(doc_["threads"], "$.threads", 1, kMaxThreads));
  if (doc_.contains("batch"))
    prepared->batch = static_cast<unsigned>(integer(doc_["batch"], "$.batch", 1, kMaxElements));

  // An unknown node is a LoadError rather than a CaseError, though the message still names $.node.
  prepared->node = plugins_.find_node(node);
  if (prepared->node.node == nullptr) {
    throw LoadError(file_ + ": $.node: no loaded plug-in registers the node \"" + node + "\"");
  }
  // The node must export an evaluate callback; the error names the plug-in file and the expected
  // "<node>_Evaluate" symbol.
  prepared->callbacks = prepared->node.plugin->callbacks(node);
  if (prepared->callbacks.evaluate == nullptr) {
    throw LoadError(prepared->node.plugin->file + ": the library does not export " + node +
                    "_Evaluate");
  }
  def_ = &prepared->node.node->definition;
  prepared->elements = elements_;

  // Every key under inputs must name an input port of the node, checked before any port is read;
  // ports absent from the object get a null entry and fall back to their registered default.
  const Json* inputs = nullptr;
  if (doc_.contains("inputs")) {
    inputs = &doc_["inputs"];
    if (!inputs->is_object()) fail("$.inputs", "expected an object keyed by input port name");
    for (const auto& item : inputs->items()) {
      const std::string& name = item.key();
      const bool known = std::any_of(def_->inputs.begin(), def_->inputs.end(), [&](const auto& p) {
        return p.script_name.str() == name;
      });
      if (!known) fail(member("$.inputs", name), "the node " + node + " has no input port of this name");
    }
  }

  std::vector<PortData> ports;
  ports.reserve(def_->inputs.size());
  // ports follows the node's input order, and lay_out pushes into prepared->inputs in this same
  // order.
  for (const XSI::InputPortRecord& port : def_->inputs) {
    const std::string& name = port.script_name.str();
    const Json* entry = inputs && inputs->contains(name) ? &(*inputs)[name] : nullptr;
    ports.push_back(read_port(port, entry));
  }
  // Outputs are planned only after every input is read, because an output may take its type and
  // structure from them; lay_out runs last and copies the port values.
  prepared->outputs = read_outputs(ports);
  lay_out(ports, *prepared);
  return prepared;
}

// An entry may be a bare list (or null) standing for "values", or an object with the allowed
// fields; with the bare form no field is given, so a port accepting several types or either
// structure fails here.
PortData CaseReader::read_port(const XSI::InputPortRecord& port, const Json* entry) {
  PortData data;
  data.port = &port;
  if (entry == nullptr) {
    read_default(data);
    return data;
  }
  const std::string path = member("$.inputs", port.script_name.str());
  // The entry's fields, looked up in place: a case file's values are never copied, however deep.
  const Json* values = nullptr;
  const Json* fields = nullptr;
  if (entry->is_array() || entry->is_null()) {
    values = entry;
  } else if (entry->is_object()) {
    only_keys(*entry, path, {"values", "structure", "type", "context", "constant"});
    fields = entry;
    const auto it = entry->find("values");
    if (it != entry->end()) values = &*it;
  } else {
    fail(path, "expected a list of values or an object with \"values\"");
  }
  // Returns the named field of an object entry, or null for a bare list or a missing field.
  const auto field = [fields](const char* name) -> const Json* {
    if (fields == nullptr) return nullptr;
    const auto it = fields->find(name);
    return it == fields->end() ? nullptr : &*it;
  };

  // Data type.
  ULONG type = port.type;
  // A given type must be a known name and, on a single-type port, must equal the port's type; a
  // port of several types requires it.
  if (const Json* t = field("type")) {
    const auto code = t->is_string() ? type_from_name(t->get<std::string>()) : std::nullopt;
    if (!code) {
      fail(member(path, "type"), t->is_string() ? "unknown data type \"" + t->get<std::string>() + "\""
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
  // The field must be exactly "single" or "array"; asking for an array on a port registered as
  // kSingle is rejected.
  if (const Json* given = field("structure")) {
    if (*given == "single") {
      structure = kSingle;
    } else if (*given == "array") {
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
  // A singleton port rejects any other context; a given context replaces the per-point default of
  // other ports.
  if (const Json* c = field("context")) {
    const auto code = c->is_string() ? context_from_name(c->get<std::string>()) : std::nullopt;
    if (!code) {
      fail(member(path, "context"),
           "expected \"singleton\", \"per_point\", \"per_edge\" or \"per_polygon\"");
    }
    if (port.context == kSingleton && *code != kSingleton) {
      fail(member(path, "context"), "the port accepts only singleton context");
    }
    context = *code;
  }

  // Singleton inputs are always constant: "constant": false cannot clear it, since the flag is
  // only ORed in.
  bool constant = context == kSingleton;
  if (const Json* c = field("constant")) {
    if (!c->is_boolean()) fail(member(path, "constant"), "expected true or false");
    constant = constant || c->get<bool>();
  }

  data.info = {type, structure, context};
  data.constant = constant;
  data.two_d = structure == kArray;
  data.values = ValueBuffer(type);
  // A missing or null values list leaves the port without data and with count 0.
  if (values != nullptr && !values->is_null()) {
    read_values(data, *values, member(path, "values"));
  }
  return data;
}

// A constant input needs exactly one entry, any other needs one per element (with 3 elements, 3
// entries); for an array port each entry is a list whose start offset is recorded before its
// values are appended.
void CaseReader::read_values(PortData& data, const Json& values, const std::string& path) {
  if (!values.is_array()) fail(path, "expected a list");
  const bool singleton = data.info.context == kSingleton;
  if (data.constant) {
    if (values.size() != 1) {
      fail(path, std::string("a ") + (singleton ? "singleton" : "constant") +
                     " input holds exactly one " + (data.two_d ? "list" : "value") + ", found " +
                     std::to_string(values.size()));
    }
  } else if (values.size() != elements_) {
    fail(path, "expected " + std::to_string(elements_) + " entries, one per element, found " +
                   std::to_string(values.size()));
  }
  for (std::size_t e = 0; e < values.size(); ++e) {
    const Json& entry = values[e];
    if (data.two_d) {
      if (!entry.is_array()) fail(item(path, e), "expected a list of values (the port is an array)");
      data.offsets.push_back(data.values.count);
      for (std::size_t i = 0; i < entry.size(); ++i) {
        const std::string problem = data.values.append(entry[i]);
        if (!problem.empty()) fail(item(item(path, e), i), problem);
      }
    } else {
      const std::string problem = data.values.append(entry);
      if (!problem.empty()) fail(item(path, e), problem);
    }
  }
  // The closing offset marks the end of the last sub-array.
  if (data.two_d) data.offsets.push_back(data.values.count);
  // Checked only after every entry is appended, so a bad value deeper in the list is reported
  // first.
  if (data.values.count > std::numeric_limits<ULONG>::max() / 64u) fail(path, "too many values");
  data.has_data = true;
  // A constant per-point input still reports the element count, though it stores one value.
  data.count = singleton ? 1 : elements_;
}

// An unconnected port reads its registered default as constant data, with its registered
// structure, type and context; an empty default carries no data.
void CaseReader::read_default(PortData& data) {
  const XSI::InputPortRecord& port = *data.port;
  data.info = {port.type, port.structure, port.context};
  data.constant = true;
  data.two_d = port.structure == kArray;
  data.values = ValueBuffer(port.type);
  const XSI::CValue& d = port.default_value;
  const auto t = static_cast<XSI::DataType>(port.type);
  bool ok = false;
  // Only an integer default on a float, integer or boolean port, or a vector default on a Vector3
  // port, yields data; the float path rounds through float first, so 16777217 is stored as
  // 16777216.
  if (d.GetKind() == XSI::CValue::Kind::Integer) {
    const int n = d.GetInteger();
    if (t == XSI::DataType::Float) {
      ok = data.values.append(Json(static_cast<double>(static_cast<float>(n)))).empty();
    } else if (t == XSI::DataType::Integer) {
      ok = data.values.append(Json(n)).empty();
    } else if (t == XSI::DataType::Boolean) {
      data.values.append_bool(n != 0);
      ok = true;
    }
  } else if (d.GetKind() == XSI::CValue::Kind::Vector3 && t == XSI::DataType::Vector3) {
    const XSI::MATH::CVector3f v = d.GetVector3();
    ok = data.values.append(Json::array({v.x, v.y, v.z})).empty();
  }
  // Any other default resets the buffer, so no partial value remains and has_data stays false.
  if (!ok) {
    data.values = ValueBuffer(port.type);
    return;
  }
  // An array port's default is one sub-array holding the single value.
  if (data.two_d) data.offsets = {0, 1};
  data.has_data = true;
  data.count = port.context == kSingleton ? 1 : elements_;
}

// Listed outputs keep the list's order, each must exist and appear once (duplicates found by port
// identity); with no list, every output is planned in definition order.
std::vector<OutputPlan> CaseReader::read_outputs(const std::vector<PortData>& inputs) const {
  std::vector<const XSI::OutputPortRecord*> wanted;
  if (doc_.contains("outputs")) {
    const Json& list = doc_["outputs"];
    if (!list.is_array()) fail("$.outputs", "expected a list of output port names");
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string()) fail(item("$.outputs", i), "expected an output port name");
      const std::string name = list[i].get<std::string>();
      const auto it = std::find_if(def_->outputs.begin(), def_->outputs.end(),
                                   [&](const auto& p) { return p.script_name.str() == name; });
      if (it == def_->outputs.end()) {
        fail(item("$.outputs", i), "the node has no output port \"" + name + "\"");
      }
      if (std::find(wanted.begin(), wanted.end(), &*it) != wanted.end()) {
        fail(item("$.outputs", i), "the output \"" + name + "\" is listed twice");
      }
      wanted.push_back(&*it);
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
      // Once an input sets the type or structure, its condition fails, so the first matching input
      // with a single type, or a definite structure, decides it.
      if (!XSI::is_single_type(plan.type) && port->constraints.type != XSI::kNoConstraint &&
          in.port->constraints.type == port->constraints.type && XSI::is_single_type(in.info.type))
        plan.type = in.info.type;
      if (plan.structure == kAnyStructure && port->constraints.structure != XSI::kNoConstraint &&
          in.port->constraints.structure == port->constraints.structure &&
          in.info.structure != kAnyStructure)
        plan.structure = in.info.structure;
    }
    // An unresolved type blames the first input sharing the constraint id, otherwise the output
    // itself.
    if (!XSI::is_single_type(plan.type)) {
      // Name the input the output takes its type from, when there is one.
      for (const PortData& in : inputs) {
        if (port->constraints.type != XSI::kNoConstraint &&
            in.port->constraints.type == port->constraints.type) {
          fail(member("$.inputs", in.port->script_name.str()),
               "give the port's \"type\": the output \"" + port->script_name.str() +
                   "\" takes its data type from it");
        }
      }
      fail("$.outputs", "the data type of the output \"" + port->script_name.str() +
                            "\" cannot be resolved from the inputs");
    }
    // A structure still open after all inputs becomes an array.
    if (plan.structure == kAnyStructure) plan.structure = kArray;
    plan.singleton = port->context == kSingleton;
    plans.push_back(plan);
  }
  return plans;
}

// Two passes: the first sums every block the second may allocate, each rounded up to a multiple of
// 16 bytes (aligned(5) = 16, aligned(17) = 32), so one ReadOnlyMemory of that size is created
// before anything is copied.
void CaseReader::lay_out(std::vector<PortData>& ports, PreparedCase& prepared) const {
  auto aligned = [](std::size_t n) { return (n + 15u) / 16u * 16u; };
  std::size_t total = 0;
  for (const PortData& p : ports) {
    const ValueBuffer& v = p.values;
    total += aligned(v.bytes.size()) + aligned(v.bits.size() * 4u) +
             aligned(v.texts.size() * sizeof(XSI::host::ByteRun)) +
             aligned(p.offsets.size() * sizeof(ULONG));
    for (const std::string& t : v.texts) total += aligned(t.size());
  }
  prepared.memory = std::make_unique<ReadOnlyMemory>(total);

  for (PortData& p : ports) {
    // This message goes with each block of the port, naming the node and the input it belongs to.
    const std::string label = "the node " + def_->name.str() + " wrote into its input \"" +
                              p.port->script_name.str() + "\", which is read-only; stopped";
    XSI::host::InputPortData in;
    in.id = p.port->id;
    in.info = p.info;
    in.has_data = p.has_data;
    in.constant = p.constant;
    in.count = p.count;
    const ValueBuffer& v = p.values;
    // A port hands over one value array: bits (4 bytes each) if present, else text runs, else raw
    // bytes; with none, in.values is left as InputPortData sets it.
    if (!v.bits.empty()) {
      void* dst = prepared.memory->allocate(v.bits.size() * 4u, label);
      std::memcpy(dst, v.bits.data(), v.bits.size() * 4u);
      in.values = dst;
    } else if (!v.texts.empty()) {
      auto* runs = static_cast<XSI::host::ByteRun*>(
          prepared.memory->allocate(v.texts.size() * sizeof(XSI::host::ByteRun), label));
      for (std::size_t i = 0; i < v.texts.size(); ++i) {
        // Each text gets its own block copied without a terminator; its ByteRun pairs that pointer
        // with the length.
        char* text = static_cast<char*>(prepared.memory->allocate(v.texts[i].size(), label));
        std::memcpy(text, v.texts[i].data(), v.texts[i].size());
        runs[i] = {text, static_cast<ULONG>(v.texts[i].size())};
      }
      in.values = runs;
    } else if (!v.bytes.empty()) {
      void* dst = prepared.memory->allocate(v.bytes.size(), label);
      std::memcpy(dst, v.bytes.data(), v.bytes.size());
      in.values = dst;
    }
    // Only array ports have offsets, copied alongside the values.
    if (!p.offsets.empty()) {
      auto* dst = static_cast<ULONG*>(
          prepared.memory->allocate(p.offsets.size() * sizeof(ULONG), label));
      std::memcpy(dst, p.offsets.data(), p.offsets.size() * sizeof(ULONG));
      in.offsets = dst;
    }
    prepared.inputs.push_back(in);
  }
  // Sealed only after every port's data and offsets are copied in.
  prepared.memory->seal();
}

}  // namespace

// Builds a temporary reader and returns its case as const; CaseError and LoadError pass through to
// the caller.
std::shared_ptr<const PreparedCase> prepare_case(const nlohmann::json& document,
                                                 const std::string& file,
                                                 const PluginRegistry& plugins) {
  return CaseReader(file, document, plugins).read();
}

}  // namespace app
}  // namespace quillmere
