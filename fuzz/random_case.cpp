#include "fuzz/random_case.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/formats/value_codec.h"
#include "xsi/codes.h"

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

class Generator {
 public:
  Generator(FuzzedDataProvider& data, const XSI::NodeDefinitionRecord& node)
      : data_(data), node_(node) {}

  Json build() {
    Json doc = Json::object();
    doc["node"] = node_.name.str();
    elements_ = pick_count();
    doc["elements"] = elements_;
    // Each element's own length; array ports follow it, miss it by one, or go their own way, so
    // that the nodes' solvers run as often as their size checks refuse.
    static const ULONG kLongest[] = {2, 8, 40, 300};
    const ULONG longest = data_.PickValueInArray(kLongest);
    for (ULONG e = 0; e < std::max<ULONG>(elements_, 1); ++e) {
      lengths_.push_back(data_.ConsumeIntegralInRange<ULONG>(0, longest));
    }
    Json inputs = Json::object();
    for (const XSI::InputPortRecord& port : node_.inputs) {
      // Unconnected: its default. A port of several types or structures is always given, as the
      // host cannot tell what its output would be without it.
      const bool fixed = XSI::is_single_type(port.type) && port.structure != kAnyStructure;
      if (fixed && data_.ConsumeIntegralInRange(0, 7) == 0) continue;
      inputs[port.script_name.str()] = port_entry(port);
    }
    doc["inputs"] = std::move(inputs);
    if (data_.ConsumeBool()) {
      std::vector<std::string> names;
      for (const XSI::OutputPortRecord& port : node_.outputs) names.push_back(port.script_name.str());
      Json outputs = Json::array();
      while (!names.empty() && (outputs.empty() || data_.ConsumeBool())) {
        const std::size_t i = data_.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1);
        outputs.push_back(names[i]);
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
      }
      doc["outputs"] = std::move(outputs);
    }
    doc["threads"] = data_.ConsumeIntegralInRange(1, 4);
    if (data_.ConsumeBool()) doc["batch"] = data_.ConsumeIntegralInRange<ULONG>(1, elements_ + 1);
    return doc;
  }

 private:
  ULONG pick_count() {
    switch (data_.ConsumeIntegralInRange(0, 15)) {
      case 0: return 0;
      case 1: return 1;
      case 14: return data_.ConsumeIntegralInRange<ULONG>(0, 200);
      case 15: return data_.ConsumeIntegralInRange<ULONG>(0, 1000);
      default: return data_.ConsumeIntegralInRange<ULONG>(0, 12);
    }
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
        return f;
      }
      case 3: return data_.ConsumeFloatingPointInRange(-1000.0f, 1000.0f);
      default: return data_.ConsumeFloatingPointInRange(-3.0f, 3.0f);
    }
  }

  Json floats(std::size_t n) {
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(float_json(any_float()));
    return list;
  }

  Json value(ULONG type, const std::string& port_name) {
    switch (static_cast<DataType>(type)) {
      case DataType::Boolean: return data_.ConsumeBool();
      case DataType::Integer:
        // Iteration counts stay small so that a run stays short; other integers take any value.
        if (port_name == "Iterations") return data_.ConsumeIntegralInRange(-2, 12);
        if (data_.ConsumeBool()) return data_.ConsumeIntegralInRange(-3, 40);
        return data_.ConsumeIntegral<std::int32_t>();
      case DataType::Float: return float_json(any_float());
      case DataType::Vector2: return floats(2);
      case DataType::Vector3: return floats(3);
      case DataType::Vector4:
      case DataType::Quaternion:
      case DataType::Color: return floats(4);
      case DataType::Matrix3: return floats(9);
      case DataType::Matrix4: return floats(16);
      case DataType::Rotation:
        switch (data_.ConsumeIntegralInRange(0, 2)) {
          case 0: return Json{{"quat", floats(4)}};
          case 1: return Json{{"axis", floats(3)}, {"angle", float_json(any_float())}};
          default: return Json{{"euler", floats(3)}};
        }
      case DataType::Shape: return Json{{"shape", data_.ConsumeIntegralInRange(-2, 12)}};
      case DataType::Custom: {
        Json bytes = Json::array();
        for (int i = data_.ConsumeIntegralInRange(0, 4); i > 0; --i)
          bytes.push_back(data_.ConsumeIntegral<std::uint8_t>());
        return bytes;
      }
      case DataType::String: {
        std::string text = data_.ConsumeRandomLengthString(8);
        for (char& c : text) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95u);
        return text;
      }
      default: return nullptr;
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
    std::vector<ULONG> types;
    for (ULONG bit = 1; bit != 0 && bit <= port.type; bit <<= 1) {
      if ((port.type & bit) != 0 && app::type_name(bit)[0] != '\0') types.push_back(bit);
    }
    // A port of several plain types may still be handed custom data or strings.
    types.push_back(XSI::code(DataType::Custom));
    types.push_back(XSI::code(DataType::String));
    return types[data_.ConsumeIntegralInRange<std::size_t>(0, types.size() - 1)];
  }

  ULONG pick_context(const XSI::InputPortRecord& port) {
    if (port.context == kSingleton) return kSingleton;
    std::vector<ULONG> contexts;
    for (ContextType one : {ContextType::Singleton, ContextType::PerPoint, ContextType::PerEdge,
                            ContextType::PerPolygon}) {
      const ULONG c = XSI::code(one);
      if ((port.context & c) != 0) contexts.push_back(c);
    }
    // The host hands over a singleton even where the port does not take one; the node refuses it.
    if (contexts.empty() || data_.ConsumeIntegralInRange(0, 15) == 0) contexts.push_back(kSingleton);
    return contexts[data_.ConsumeIntegralInRange<std::size_t>(0, contexts.size() - 1)];
  }

  Json port_entry(const XSI::InputPortRecord& port) {
    const std::string name = port.script_name.str();
    const ULONG type = pick_type(port);
    ULONG structure = port.structure;
    if (structure == kAnyStructure) structure = data_.ConsumeBool() ? kArray : kSingle;
    // An array port handed one value per element answers with its fallback.
    if (structure == kArray && data_.ConsumeIntegralInRange(0, 7) == 0) structure = kSingle;
    const ULONG context = pick_context(port);
    const bool constant = context == kSingleton || data_.ConsumeIntegralInRange(0, 3) == 0;

    Json entry = Json::object();
    entry["type"] = app::type_name(type);
    entry["structure"] = structure == kArray ? "array" : "single";
    entry["context"] = context_name(context);
    entry["constant"] = constant;
    if (data_.ConsumeIntegralInRange(0, 11) == 0) {
      entry["values"] = nullptr;  // connected, but no data
      return entry;
    }
    const int mode = data_.ConsumeIntegralInRange(0, 3);
    const ULONG count = constant ? 1 : elements_;
    Json values = Json::array();
    for (ULONG e = 0; e < count; ++e) {
      if (structure != kArray) {
        values.push_back(value(type, name));
        continue;
      }
      Json list = Json::array();
      const auto n = static_cast<ULONG>(std::min<std::size_t>(length(mode, e), budget_));
      budget_ -= n;
      for (ULONG i = 0; i < n; ++i) list.push_back(value(type, name));
      values.push_back(std::move(list));
    }
    entry["values"] = std::move(values);
    return entry;
  }

  FuzzedDataProvider& data_;
  const XSI::NodeDefinitionRecord& node_;
  ULONG elements_ = 0;
  std::vector<ULONG> lengths_;
  std::size_t budget_ = kValueBudget;
};

}  // namespace

nlohmann::json random_case(FuzzedDataProvider& data, const XSI::NodeDefinitionRecord& node) {
  return Generator(data, node).build();
}

}  // namespace fuzz
}  // namespace quillmere
