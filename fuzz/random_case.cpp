#include "fuzz/random_case.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "app/formats/value_codec.h"
#include "fuzz/fuzz_host.h"
#include "xsi/codes.h"
#include "xsi/rotation.h"

namespace quillmere {
namespace fuzz {
namespace {

using Json = nlohmann::json;
using XSI::ULONG;
using XSI::DataType;

using XSI::ContextType;
using XSI::Structure;

constexpr ULONG kSingle = XSI::code(Structure::Single);
constexpr ULONG kArray = XSI::code(Structure::Array);
constexpr ULONG kAnyStructure = XSI::code(Structure::Any);
constexpr ULONG kSingleton = XSI::code(ContextType::Singleton);
constexpr std::size_t kValueBudget = 8000;  // values in one case, to keep each run short

const char* context_name(ULONG context) {
  switch (context) {
    case XSI::code(ContextType::Singleton): return "singleton";
    case XSI::code(ContextType::PerPoint): return "per_point";
    case XSI::code(ContextType::PerEdge): return "per_edge";
    default: return "per_polygon";
  }
}

Json float_json(float f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "Infinity" : "-Infinity";
  return static_cast<double>(f);
}

template <class T>
void put(std::vector<unsigned char>& bytes, const T& value) {
  const std::size_t at = bytes.size();
  bytes.resize(at + sizeof(T));
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// One port's values while they are made: plain entries go straight into the payload's bytes,
// booleans into bit words (copied into the bytes at the end), custom data and strings into its
// texts; `json`, when the case is also written as text, gets the same values.
struct PortValues {
  app::PortPayload* payload = nullptr;
  std::vector<std::uint32_t>* bits = nullptr;
  ULONG count = 0;  // entries so far
};

// Lists the generator needs while it works, kept from run to run.
struct Scratch {
  std::vector<ULONG> lengths;
  std::vector<ULONG> types;
  std::vector<std::uint32_t> bits;
  std::vector<const XSI::OutputPortRecord*> names;
  // The node's input defaults for no elements, one per input port, made on first use.
  const XSI::NodeDefinitionRecord* defaults_of = nullptr;
  std::vector<app::PortPayload> defaults;
};

class Generator {
 public:
  Generator(FuzzedDataProvider& data, const XSI::NodeDefinitionRecord& node, RandomCase& out,
            Json* text, Scratch& scratch)
      : data_(data), node_(node), out_(out), text_(text), lengths_(scratch.lengths),
        types_(scratch.types), bits_(scratch.bits), names_(scratch.names),
        defaults_(scratch.defaults) {
    if (scratch.defaults_of != &node) {
      scratch.defaults.clear();
      for (const XSI::InputPortRecord& port : node.inputs) {
        scratch.defaults.push_back(app::default_payload(port, 0));
      }
      scratch.defaults_of = &node;
    }
  }

  void build() {
    elements_ = pick_count();
    out_.elements = elements_;
    if (text_ != nullptr) {
      *text_ = Json::object();
      (*text_)["node"] = node_.name.str();
      (*text_)["elements"] = elements_;
    }
    // Each element's own length; array ports follow it, miss it by one, or go their own way, so
    // that the nodes' solvers run as often as their size checks refuse. Mostly short strands:
    // long ones cost time in every node and find nothing that a few points do not.
    const ULONG longest = pick_longest();
    lengths_.clear();
    for (ULONG e = 0; e < std::max<ULONG>(elements_, 1); ++e) {
      lengths_.push_back(data_.ConsumeIntegralInRange<ULONG>(0, longest));
    }
    out_.inputs.resize(node_.inputs.size());
    Json inputs = Json::object();
    for (std::size_t i = 0; i < node_.inputs.size(); ++i) {
      const XSI::InputPortRecord& port = node_.inputs[i];
      app::PortPayload& payload = out_.inputs[i];
      // Unconnected: its default. A port of several types or structures is always given, as the
      // host cannot tell what its output would be without it.
      const bool fixed = XSI::is_single_type(port.type) && port.structure != kAnyStructure;
      if (fixed && data_.ConsumeIntegralInRange(0, 7) == 0) {
        take_default(i, payload);
        continue;
      }
      Json entry;
      port_entry(port, payload, text_ != nullptr ? &entry : nullptr);
      if (text_ != nullptr) inputs[port.script_name.str()] = std::move(entry);
    }
    if (text_ != nullptr) (*text_)["inputs"] = std::move(inputs);
    pick_outputs();
    out_.threads = pick_threads();
    out_.batch = data_.ConsumeBool() ? data_.ConsumeIntegralInRange<ULONG>(1, elements_ + 1) : 0;
    if (text_ != nullptr) {
      (*text_)["threads"] = out_.threads;
      if (out_.batch != 0) (*text_)["batch"] = out_.batch;
    }
  }

 private:
  // Mostly a few elements: a run's time goes with the values it hands over, and the rare large
  // case (batches, lane groups and threads that split the work) is as well found rare as common.
  ULONG pick_count() {
    switch (data_.ConsumeIntegralInRange(0, 1023)) {
      case 0: return data_.ConsumeIntegralInRange<ULONG>(0, 1000);
      case 1:
      case 2:
      case 3:
      case 4: return data_.ConsumeIntegralInRange<ULONG>(0, 200);
      default:
        switch (data_.ConsumeIntegralInRange(0, 15)) {
          case 0: return 0;
          case 1: return 1;
          default: return data_.ConsumeIntegralInRange<ULONG>(0, 12);
        }
    }
  }

  ULONG pick_longest() {
    switch (data_.ConsumeIntegralInRange(0, 1023)) {
      case 0: return 300;
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
      case 8: return 40;
      default: return data_.ConsumeBool() ? 8 : 2;
    }
  }

  // Mostly one thread; now and then a few, which start and end with their run. Rare: each such
  // run waits for its threads to be scheduled, which on a busy machine takes longer than
  // a hundred small runs.
  unsigned pick_threads() {
    return data_.ConsumeIntegralInRange(0, 127) == 0 ? data_.ConsumeIntegralInRange(2u, 4u) : 1u;
  }

  void pick_outputs() {
    out_.outputs.clear();
    if (!data_.ConsumeBool()) {
      for (const XSI::OutputPortRecord& port : node_.outputs) out_.outputs.push_back(&port);
      return;
    }
    names_.clear();
    for (const XSI::OutputPortRecord& port : node_.outputs) names_.push_back(&port);
    Json listed = Json::array();
    while (!names_.empty() && (out_.outputs.empty() || data_.ConsumeBool())) {
      const std::size_t i = data_.ConsumeIntegralInRange<std::size_t>(0, names_.size() - 1);
      out_.outputs.push_back(names_[i]);
      if (text_ != nullptr) listed.push_back(names_[i]->script_name.str());
      names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A node without outputs is asked for none, as the case file's empty list says.
    if (text_ != nullptr) (*text_)["outputs"] = std::move(listed);
  }

  float any_float() {
    static const float kSpecial[] = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-6f, -1e-6f, 1e-7f, 1e30f, -1e30f,
        std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    switch (data_.ConsumeIntegralInRange(0, 7)) {
      case 0: return static_cast<float>(data_.ConsumeIntegralInRange(-4, 4));
      case 1: return data_.PickValueInArray(kSpecial);
      case 2: {
        const auto bits = data_.ConsumeIntegral<std::uint32_t>();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // A case file spells every NaN alike: the one NaN its reader makes.
        return std::isnan(f) ? std::numeric_limits<float>::quiet_NaN() : f;
      }
      case 3: return data_.ConsumeFloatingPointInRange(-1000.0f, 1000.0f);
      default: return data_.ConsumeFloatingPointInRange(-3.0f, 3.0f);
    }
  }

  // n floats into f; their JSON list into `json` when given.
  void floats(float* f, std::size_t n, Json* json) {
    for (std::size_t i = 0; i < n; ++i) f[i] = any_float();
    if (json == nullptr) return;
    *json = Json::array();
    for (std::size_t i = 0; i < n; ++i) json->push_back(float_json(f[i]));
  }

  // One value of `type`, appended to the port's values (and its JSON form to `json`).
  void value(ULONG type, const std::string& port_name, PortValues& v, Json* json) {
    app::PortPayload& p = *v.payload;
    ++v.count;
    switch (static_cast<DataType>(type)) {
      case DataType::Boolean: {
        const bool b = data_.ConsumeBool();
        const ULONG i = v.count - 1;
        if (i % 32u == 0) v.bits->push_back(0u);
        if (b) v.bits->back() |= 1u << (i % 32u);
        if (json != nullptr) *json = b;
        return;
      }
      case DataType::Integer: {
        // Iteration counts stay small so that a run stays short; other integers take any value.
        XSI::LONG i;
        if (port_name == "Iterations") {
          i = data_.ConsumeIntegralInRange(-2, 12);
        } else if (data_.ConsumeBool()) {
          i = data_.ConsumeIntegralInRange(-3, 40);
        } else {
          i = data_.ConsumeIntegral<std::int32_t>();
        }
        put(p.bytes, i);
        if (json != nullptr) *json = i;
        return;
      }
      case DataType::Float: {
        const float f = any_float();
        put(p.bytes, f);
        if (json != nullptr) *json = float_json(f);
        return;
      }
      case DataType::Vector2:
      case DataType::Vector3:
      case DataType::Vector4:
      case DataType::Quaternion:
      case DataType::Color:
      case DataType::Matrix3:
      case DataType::Matrix4: {
        float f[16];
        const std::size_t n = app::float_components(type);
        floats(f, n, json);
        const std::size_t at = p.bytes.size();
        p.bytes.resize(at + n * sizeof(float));
        std::memcpy(p.bytes.data() + at, f, n * sizeof(float));
        return;
      }
      case DataType::Rotation: {
        using XSI::MATH::CRotationf;
        float f[4];
        Json part;
        Json* partp = json != nullptr ? &part : nullptr;
        switch (data_.ConsumeIntegralInRange(0, 2)) {
          case 0:
            floats(f, 4, partp);
            put(p.bytes, CRotationf::FromQuaternion({f[0], f[1], f[2], f[3]}));
            if (json != nullptr) *json = Json{{"quat", std::move(part)}};
            return;
          case 1: {
            floats(f, 3, partp);
            const float angle = any_float();
            put(p.bytes, CRotationf::FromAxisAngle({f[0], f[1], f[2]}, angle));
            if (json != nullptr) *json = Json{{"axis", std::move(part)}, {"angle", float_json(angle)}};
            return;
          }
          default:
            floats(f, 3, partp);
            put(p.bytes, CRotationf::FromEuler({f[0], f[1], f[2]}));
            if (json != nullptr) *json = Json{{"euler", std::move(part)}};
            return;
        }
      }
      case DataType::Shape: {
        const int code = data_.ConsumeIntegralInRange(-2, 12);
        put(p.bytes, XSI::CShape{code});
        if (json != nullptr) *json = Json{{"shape", code}};
        return;
      }
      case DataType::Custom: {
        std::string bytes;
        for (int i = data_.ConsumeIntegralInRange(0, 4); i > 0; --i)
          bytes.push_back(static_cast<char>(data_.ConsumeIntegral<std::uint8_t>()));
        if (json != nullptr) {
          *json = Json::array();
          for (const char c : bytes) json->push_back(static_cast<unsigned char>(c));
        }
        p.texts.push_back(std::move(bytes));
        return;
      }
      case DataType::String: {
        std::string text = data_.ConsumeRandomLengthString(8);
        for (char& c : text) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95u);
        if (json != nullptr) *json = text;
        p.texts.push_back(std::move(text));
        return;
      }
      default:
        --v.count;  // no type the generator picks
        return;
    }
  }

  // Sub-array length for element e under a port's length mode.
  ULONG length(int mode, ULONG e) {
    const ULONG base = lengths_[std::min<std::size_t>(e, lengths_.size() - 1)];
    switch (mode) {
      case 0: return base;
      case 1: return base > 0 ? base - 1 : 0;
      case 2: return base + 1;
      default: return data_.ConsumeIntegralInRange<ULONG>(0, 8);
    }
  }

  ULONG pick_type(const XSI::InputPortRecord& port) {
    if (XSI::is_single_type(port.type)) return port.type;
    types_.clear();
    for (ULONG bit = 1; bit != 0 && bit <= port.type; bit <<= 1) {
      if ((port.type & bit) != 0 && app::type_name(bit)[0] != '\0') types_.push_back(bit);
    }
    // A port of several plain types may still be handed custom data or strings.
    types_.push_back(XSI::code(DataType::Custom));
    types_.push_back(XSI::code(DataType::String));
    return types_[data_.ConsumeIntegralInRange<std::size_t>(0, types_.size() - 1)];
  }

  ULONG pick_context(const XSI::InputPortRecord& port) {
    if (port.context == kSingleton) return kSingleton;
    ULONG contexts[5];
    std::size_t n = 0;
    for (ContextType one : {ContextType::Singleton, ContextType::PerPoint, ContextType::PerEdge,
                            ContextType::PerPolygon}) {
      const ULONG c = XSI::code(one);
      if ((port.context & c) != 0) contexts[n++] = c;
    }
    // The host hands over a singleton even where the port does not take one; the node refuses it.
    if (n == 0 || data_.ConsumeIntegralInRange(0, 15) == 0) contexts[n++] = kSingleton;
    return contexts[data_.ConsumeIntegralInRange<std::size_t>(0, n - 1)];
  }

  // Input i's default, copied into the payload's own buffers: a run that allocates no more than
  // it frees keeps libFuzzer from checking it for leaks again. The default is made once; only its
  // count follows the elements (one for a singleton).
  void take_default(std::size_t i, app::PortPayload& p) {
    const app::PortPayload& d = defaults_[i];
    p.info = d.info;
    p.has_data = d.has_data;
    p.constant = d.constant;
    p.count = d.has_data && d.info.context != kSingleton ? elements_ : d.count;
    p.data = nullptr;
    p.data_size = 0;
    p.offsets = nullptr;
    p.offset_count = 0;
    p.bytes.assign(d.bytes.begin(), d.bytes.end());
    p.texts.assign(d.texts.begin(), d.texts.end());
    p.own_offsets.assign(d.own_offsets.begin(), d.own_offsets.end());
  }

  // A given port: its description and data as the case reader would lay them out.
  void port_entry(const XSI::InputPortRecord& port, app::PortPayload& p, Json* entry) {
    const std::string name = port.script_name.str();
    const ULONG type = pick_type(port);
    ULONG structure = port.structure;
    if (structure == kAnyStructure) structure = data_.ConsumeBool() ? kArray : kSingle;
    // An array port handed one value per element answers with its fallback.
    if (structure == kArray && data_.ConsumeIntegralInRange(0, 7) == 0) structure = kSingle;
    const ULONG context = pick_context(port);
    const bool constant = context == kSingleton || data_.ConsumeIntegralInRange(0, 3) == 0;

    p.info = {type, structure, context};
    p.constant = constant;
    p.has_data = false;
    p.count = 0;
    p.data = nullptr;
    p.data_size = 0;
    p.offsets = nullptr;
    p.offset_count = 0;
    p.bytes.clear();
    p.texts.clear();
    p.own_offsets.clear();
    if (entry != nullptr) {
      *entry = Json::object();
      (*entry)["type"] = app::type_name(type);
      (*entry)["structure"] = structure == kArray ? "array" : "single";
      (*entry)["context"] = context_name(context);
      (*entry)["constant"] = constant;
    }
    if (data_.ConsumeIntegralInRange(0, 11) == 0) {
      if (entry != nullptr) (*entry)["values"] = nullptr;  // connected, but no data
      return;
    }
    const int mode = data_.ConsumeIntegralInRange(0, 3);
    const ULONG count = constant ? 1 : elements_;
    bits_.clear();
    PortValues v{&p, &bits_, 0};
    Json values;
    if (entry != nullptr) values = Json::array();
    Json one;
    Json* onep = entry != nullptr ? &one : nullptr;
    for (ULONG e = 0; e < count; ++e) {
      if (structure != kArray) {
        value(type, name, v, onep);
        if (entry != nullptr) values.push_back(std::move(one));
        continue;
      }
      p.own_offsets.push_back(v.count);
      Json list;
      if (entry != nullptr) list = Json::array();
      const auto n = static_cast<ULONG>(std::min<std::size_t>(length(mode, e), budget_));
      budget_ -= n;
      for (ULONG i = 0; i < n; ++i) {
        value(type, name, v, onep);
        if (entry != nullptr) list.push_back(std::move(one));
      }
      if (entry != nullptr) values.push_back(std::move(list));
    }
    if (structure == kArray) p.own_offsets.push_back(v.count);
    if (!bits_.empty()) {
      p.bytes.resize(bits_.size() * 4u);
      std::memcpy(p.bytes.data(), bits_.data(), p.bytes.size());
    }
    p.has_data = true;
    p.count = context == kSingleton ? 1 : elements_;
    if (entry != nullptr) (*entry)["values"] = std::move(values);
  }

  FuzzedDataProvider& data_;
  const XSI::NodeDefinitionRecord& node_;
  RandomCase& out_;
  Json* text_;
  ULONG elements_ = 0;
  std::size_t budget_ = kValueBudget;
  std::vector<ULONG>& lengths_;
  std::vector<ULONG>& types_;
  std::vector<std::uint32_t>& bits_;
  std::vector<const XSI::OutputPortRecord*>& names_;
  const std::vector<app::PortPayload>& defaults_;
};

// The output's type and structure as the case reader resolves them: a port of several takes them
// from the input it shares a constraint with; a structure still open is an array.
app::OutputPlan resolve_output(const XSI::OutputPortRecord& port,
                               const XSI::NodeDefinitionRecord& node, const RandomCase& random) {
  app::OutputPlan plan;
  plan.port = &port;
  plan.type = port.type;
  plan.structure = port.structure;
  for (std::size_t i = 0; i < node.inputs.size(); ++i) {
    const XSI::InputPortRecord& in = node.inputs[i];
    const XSI::host::PortInfo& info = random.inputs[i].info;
    if (!XSI::is_single_type(plan.type) && port.constraints.type != XSI::kNoConstraint &&
        in.constraints.type == port.constraints.type && XSI::is_single_type(info.type))
      plan.type = info.type;
    if (plan.structure == kAnyStructure && port.constraints.structure != XSI::kNoConstraint &&
        in.constraints.structure == port.constraints.structure && info.structure != kAnyStructure)
      plan.structure = info.structure;
  }
  if (plan.structure == kAnyStructure) plan.structure = kArray;
  plan.singleton = port.context == kSingleton;
  return plan;
}

}  // namespace

void random_case(FuzzedDataProvider& data, const XSI::NodeDefinitionRecord& node,
                 RandomCase& out, nlohmann::json* text) {
  static thread_local Scratch scratch;
  Generator(data, node, out, text, scratch).build();
}

void lay_out_case(const RandomCase& random, const std::string& label,
                  app::PreparedCase& prepared) {
  const XSI::NodeDefinitionRecord& node = prepared.node.node->definition;
  prepared.file = label;
  prepared.elements = random.elements;
  prepared.threads = random.threads;
  prepared.batch = random.batch;
  prepared.outputs.clear();
  for (const XSI::OutputPortRecord* port : random.outputs) {
    const app::OutputPlan plan = resolve_output(*port, node, random);
    // Every port the generator gives has one type: an output left open is a generator fault.
    if (!XSI::is_single_type(plan.type)) {
      fail("the output \"" + port->script_name.str() + "\" of a generated case has no data type");
    }
    prepared.outputs.push_back(plan);
  }
  prepared.inputs.clear();
  app::lay_out_inputs(node, random.inputs, prepared, std::move(prepared.memory));
}

std::string layout_difference(const app::PreparedCase& a, const app::PreparedCase& b) {
  if (a.node.node != b.node.node) return "another node";
  if (a.elements != b.elements) return "another element count";
  if (a.threads != b.threads || a.batch != b.batch) return "another thread count or batch";
  if (a.inputs.size() != b.inputs.size()) return "another number of inputs";
  for (std::size_t i = 0; i < a.inputs.size(); ++i) {
    const XSI::host::InputPortData& x = a.inputs[i];
    const XSI::host::InputPortData& y = b.inputs[i];
    const std::string port = "input " + std::to_string(i) + ": ";
    if (x.id != y.id) return port + "another port id";
    if (x.info.type != y.info.type || x.info.structure != y.info.structure ||
        x.info.context != y.info.context)
      return port + "another type, structure or context";
    if (x.has_data != y.has_data || x.constant != y.constant || x.count != y.count)
      return port + "another data flag, constant flag or count";
    if (input_bytes(x, false) != input_bytes(y, false)) return port + "other values or offsets";
  }
  if (a.outputs.size() != b.outputs.size()) return "another number of outputs";
  for (std::size_t i = 0; i < a.outputs.size(); ++i) {
    const app::OutputPlan& x = a.outputs[i];
    const app::OutputPlan& y = b.outputs[i];
    if (x.port != y.port || x.type != y.type || x.structure != y.structure ||
        x.singleton != y.singleton)
      return "output " + std::to_string(i) + ": another port, type, structure or context";
  }
  return {};
}

}  // namespace fuzz
}  // namespace quillmere
