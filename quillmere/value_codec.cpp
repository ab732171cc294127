/*
 * Converts values between JSON and the host's storage layout, with type and context names mapped
 * to codes through two lookup tables. ValueBuffer::append checks one JSON value against the
 * buffer's data type and appends its bytes, bits or text, answering a bad value with a message.
 * encode_entry turns one stored plain entry back into JSON, and dump_result writes a result with
 * floats in their shortest 32-bit form and non-finite floats as the same strings read_float
 * accepts.
 */
#include "quillmere/value_codec.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "xsi/host_frame.h"
#include "xsi/math.h"
#include "xsi/rotation.h"

namespace quillmere {
namespace app {
namespace {

using XSI::DataType;
using XSI::ULONG;

struct NamedCode {
  const char* name;
  ULONG code;
};

// Codes match the single-bit XSI::DataType values; lookups scan for an exact, case-sensitive name.
constexpr NamedCode kTypes[] = {
    {"boolean", 1},     {"integer", 2},   {"float", 4},         {"vector2", 8},
    {"vector3", 16},    {"vector4", 32},  {"quaternion", 64},   {"matrix3", 128},
    {"matrix4", 256},   {"color", 512},   {"rotation", 16384},  {"shape", 32768},
    {"custom", 65536},  {"string", 131072},
};

// Only single contexts are named; the mask codes 3, 14 and 63 find no name here.
constexpr NamedCode kContexts[] = {
    {"singleton", 1}, {"per_point", 2}, {"per_edge", 4}, {"per_polygon", 8}};

template <std::size_t N>
std::optional<ULONG> code_named(const NamedCode (&table)[N], const std::string& name) {
  for (const NamedCode& entry : table)
    if (name == entry.name) return entry.code;
  return std::nullopt;
}

// "" for a code the table does not name.
template <std::size_t N>
const char* name_of(const NamedCode (&table)[N], ULONG code) {
  for (const NamedCode& entry : table)
    if (code == entry.code) return entry.name;
  return "";
}

// A JSON number or one of the three strings, as a 32-bit float. Empty string on success.
std::string read_float(const Json& v, float& out) {
  if (v.is_number()) {
    const double d = v.get<double>();
    // Past the largest float by half a unit in the last place, a number rounds to infinity.
    constexpr double kOverflow = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
    if (std::isfinite(d) && std::fabs(d) >= kOverflow) {
      return "number out of range for a 32-bit float";
    }
    out = static_cast<float>(d);
    return {};
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // The strings match exactly, so "nan" or "inf" falls through to the error.
    if (s == "NaN") {
      out = std::numeric_limits<float>::quiet_NaN();
      return {};
    }
    if (s == "Infinity") {
      out = std::numeric_limits<float>::infinity();
      return {};
    }
    if (s == "-Infinity") {
      out = -std::numeric_limits<float>::infinity();
      return {};
    }
  }
  return "expected a number (or \"NaN\", \"Infinity\", \"-Infinity\")";
}

std::string read_floats(const Json& v, std::size_t n, float* out, const char* what) {
  // Entries before a bad one are already written to out; the message names the index, as in "entry
  // 2: expected a number…".
  if (!v.is_array() || v.size() != n) {
    return std::string("expected ") + what + ", a list of " + std::to_string(n) + " numbers";
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::string e = read_float(v[i], out[i]);
    if (!e.empty()) return "entry " + std::to_string(i) + ": " + e;
  }
  return {};
}

std::string read_rotation(const Json& v, XSI::MATH::CRotationf& out) {
  using XSI::MATH::CRotationf;
  // Exactly one form is accepted, and the key-count checks below refuse any extra key beside it.
  if (!v.is_object() || v.size() == 0) {
    return "expected a rotation: {\"quat\": [w, x, y, z]}, {\"axis\": [x, y, z], \"angle\": a} "
           "or {\"euler\": [x, y, z]}";
  }
  float f[4] = {};
  if (v.contains("quat")) {
    if (v.size() != 1) return "a quaternion rotation holds only \"quat\"";
    std::string e = read_floats(v["quat"], 4, f, "\"quat\"");
    if (!e.empty()) return e;
    out = CRotationf::FromQuaternion({f[0], f[1], f[2], f[3]});
    return {};
  }
  if (v.contains("axis")) {
    if (v.size() != 2 || !v.contains("angle")) {
      return "an axis-angle rotation holds \"axis\" and \"angle\"";
    }
    std::string e = read_floats(v["axis"], 3, f, "\"axis\"");
    // The angle goes into f[3], behind the three axis components.
    if (e.empty()) e = read_float(v["angle"], f[3]);
    if (!e.empty()) return e;
    out = CRotationf::FromAxisAngle({f[0], f[1], f[2]}, f[3]);
    return {};
  }
  if (v.contains("euler")) {
    if (v.size() != 1) return "an Euler rotation holds only \"euler\"";
    std::string e = read_floats(v["euler"], 3, f, "\"euler\"");
    if (!e.empty()) return e;
    out = CRotationf::FromEuler({f[0], f[1], f[2]});
    return {};
  }
  return "expected a rotation: {\"quat\": ...}, {\"axis\": ..., \"angle\": ...} or "
         "{\"euler\": ...}";
}

// Appends the value's raw bytes through memcpy, so the buffer needs no alignment; get reads them
// back the same way.
template <class T>
void put(std::vector<unsigned char>& bytes, const T& value) {
  const std::size_t at = bytes.size();
  bytes.resize(at + sizeof(T));
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

template <class T>
T get(const unsigned char* entry) {
  T value;
  std::memcpy(&value, entry, sizeof(T));
  return value;
}

OrderedJson float_list(const float* f, std::size_t n) {
  OrderedJson list = OrderedJson::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back(encode_float(f[i]));
  return list;
}

// Writes JSON with no whitespace, recursing into arrays and objects; keys are escaped by dumping
// them as JSON strings.
void dump_value(const OrderedJson& v, std::string& out) {
  switch (v.type()) {
    case OrderedJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        dump_value(e, out);
      }
      out += ']';
      break;
    }
    case OrderedJson::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        out += OrderedJson(key).dump();
        out += ':';
        dump_value(e, out);
      }
      out += '}';
      break;
    }
    case OrderedJson::value_t::number_float: {
      const double d = v.get<double>();
      const float f = static_cast<float>(d);
      if (std::isnan(d)) {
        out += "\"NaN\"";
      } else if (std::isinf(d)) {
        out += d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      } else if (static_cast<double>(f) == d) {
        // A double that is exactly a float is printed by float to_chars in the shortest digits
        // that read back as that float: 0.1f, held as 0.10000000149011612, prints 0.1. Other
        // doubles keep the full double form.
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, f);
        out.append(buf, r.ptr);
      } else {
        out += v.dump();
      }
      break;
    }
    // Integers, strings, booleans and null; invalid UTF-8 in a string is replaced rather than
    // raising an error.
    default:
      out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
}

}  // namespace

std::optional<ULONG> type_from_name(const std::string& name) { return code_named(kTypes, name); }
const char* type_name(ULONG type) { return name_of(kTypes, type); }
std::optional<ULONG> context_from_name(const std::string& name) {
  return code_named(kContexts, name);
}

// A new word starts at each multiple of 32 values; the 33rd value (count 32) pushes a second word
// and sets its bit 0, and false leaves its bit 0.
void ValueBuffer::append_bool(bool v) {
  if (count % 32u == 0) bits.push_back(0u);
  if (v) bits.back() |= 1u << (count % 32u);
  ++count;
}

std::string ValueBuffer::append(const Json& v) {
  switch (static_cast<DataType>(type)) {
    case DataType::Boolean:
      if (!v.is_boolean()) return "expected true or false";
      // Returns before the shared count increment at the end, since append_bool has already
      // counted the value.
      append_bool(v.get<bool>());
      return {};
    case DataType::Integer: {
      if (!v.is_number_integer()) return "expected an integer";
      // An unsigned value above 0x7fffffff is refused before the int64 read; the signed test then
      // bounds the rest, accepting -2147483648 and refusing -2147483649.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > 0x7fffffffu)
        return "integer out of range for 32 bits";
      const auto i = v.get<std::int64_t>();
      if (i < std::numeric_limits<XSI::LONG>::min() || i > std::numeric_limits<XSI::LONG>::max())
        return "integer out of range for 32 bits";
      put(bytes, static_cast<XSI::LONG>(i));
      break;
    }
    case DataType::Float: {
      float f = 0.0f;
      const std::string e = read_float(v, f);
      if (!e.empty()) return e;
      put(bytes, f);
      break;
    }
    case DataType::Vector2:
    case DataType::Vector3:
    case DataType::Vector4:
    case DataType::Quaternion:
    case DataType::Color:
    case DataType::Matrix3:
    case DataType::Matrix4: {
      // The float count is the host's entry size over four bytes; f holds up to sixteen, and
      // read_floats refuses a list of any other length.
      const std::size_t n = XSI::host::entry_size(type) / sizeof(float);
      float f[16] = {};
      const std::string e = read_floats(v, n, f, type_name(type));
      if (!e.empty()) return e;
      for (std::size_t k = 0; k < n; ++k) put(bytes, f[k]);
      break;
    }
    case DataType::Rotation: {
      XSI::MATH::CRotationf r;
      const std::string e = read_rotation(v, r);
      if (!e.empty()) return e;
      // The rotation is stored as its raw bytes, so encode_entry later reads back the form it
      // reports.
      put(bytes, r);
      break;
    }
    case DataType::Shape: {
      if (!v.is_object() || v.size() != 1 || !v.contains("shape") ||
          !v["shape"].is_number_integer())
        return "expected a shape: {\"shape\": integer}";
      // Same range rule as for integers, applied to the shape code.
      if (v["shape"].is_number_unsigned() && v["shape"].get<std::uint64_t>() > 0x7fffffffu)
        return "shape code out of range";
      const auto i = v["shape"].get<std::int64_t>();
      if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
        return "shape code out of range";
      put(bytes, XSI::CShape{static_cast<int>(i)});
      break;
    }
    case DataType::Custom: {
      if (!v.is_array()) return "expected custom data: a list of byte values";
      std::string text;
      // Each element must be an integer from 0 to 255; one value's bytes become one text, [1, 2]
      // giving a two-byte text.
      for (const Json& b : v) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
          return "custom data holds byte values from 0 to 255";
        text.push_back(static_cast<char>(b.get<int>()));
      }
      texts.push_back(std::move(text));
      break;
    }
    case DataType::String:
      if (!v.is_string()) return "expected a string";
      texts.push_back(v.get<std::string>());
      break;
    // Masks such as AnyPlain, and codes naming no type, end here with a message.
    default:
      return "the data type " + std::to_string(type) + " holds no values";
  }
  ++count;
  return {};
}

// Widening to double is exact; dump_value later prints it in the shortest float form.
OrderedJson encode_float(float value) { return OrderedJson(static_cast<double>(value)); }

OrderedJson encode_entry(ULONG type, const unsigned char* entry) {
  // Boolean, custom and string values are not plain entries and fall to the default, giving null.
  switch (static_cast<DataType>(type)) {
    case DataType::Integer:
      return get<XSI::LONG>(entry);
    case DataType::Float:
      return encode_float(get<float>(entry));
    case DataType::Vector2:
    case DataType::Vector3:
    case DataType::Vector4:
    case DataType::Quaternion:
    case DataType::Color:
    case DataType::Matrix3:
    case DataType::Matrix4: {
      float f[16];
      const std::size_t n = XSI::host::entry_size(type) / sizeof(float);
      std::memcpy(f, entry, n * sizeof(float));
      return float_list(f, n);
    }
    case DataType::Rotation: {
      using XSI::MATH::CRotationf;
      const auto r = get<CRotationf>(entry);
      OrderedJson o = OrderedJson::object();
      // Axis-angle and Euler forms keep their own keys; any other form is written as a quaternion
      // in w, x, y, z order.
      switch (r.GetForm()) {
        case CRotationf::Form::AxisAngle: {
          float angle = 0.0f;
          const XSI::MATH::CVector3f axis = r.GetAxisAngle(angle);
          const float a[3] = {axis.x, axis.y, axis.z};
          o["axis"] = float_list(a, 3);
          o["angle"] = encode_float(angle);
          break;
        }
        case CRotationf::Form::Euler: {
          const XSI::MATH::CVector3f e = r.GetEulerAngles();
          const float a[3] = {e.x, e.y, e.z};
          o["euler"] = float_list(a, 3);
          break;
        }
        default: {
          const XSI::MATH::CQuaternionf q = r.GetQuaternion();
          const float a[4] = {q.w, q.x, q.y, q.z};
          o["quat"] = float_list(a, 4);
        }
      }
      return o;
    }
    case DataType::Shape:
      // Written as {"shape": code}, the same object append accepts.
      return OrderedJson{{"shape", get<XSI::CShape>(entry).type}};
    default:
      return nullptr;
  }
}

OrderedJson encode_log(const std::vector<LogEntry>& log) {
  OrderedJson list = OrderedJson::array();
  for (const LogEntry& entry : log) {
    // ordered_json keeps severity before message in each object.
    list.push_back(OrderedJson{{"severity", entry.severity}, {"message", entry.message}});
  }
  return list;
}

std::string dump_result(const OrderedJson& document) {
  std::string out;
  dump_value(document, out);
  out += '\n';
  return out;
}

}  // namespace app
}  // namespace quillmere
