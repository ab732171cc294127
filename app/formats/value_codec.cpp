/*
 * Converts between the case format's JSON values and host value storage. Two tables map type and
 * context names to XSI codes. ValueBuffer::append reads one value, given as a parsed element or a
 * generic Json, into packed storage: booleans as bit words, fixed-size entries as bytes, and
 * strings and custom data as texts. count tracks the number of entries stored, and a non-empty
 * message is returned instead of throwing. Floats accept numbers or the strings "NaN", "Infinity"
 * and "-Infinity". dump_result writes a generic document with exact 32-bit floats in their
 * shortest float form and non-finite values as those strings.
 */
#include "app/formats/value_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/formats/json_document.h"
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

constexpr NamedCode kTypes[] = {
    {"boolean", XSI::code(DataType::Boolean)},   {"integer", XSI::code(DataType::Integer)},
    {"float", XSI::code(DataType::Float)},       {"vector2", XSI::code(DataType::Vector2)},
    {"vector3", XSI::code(DataType::Vector3)},   {"vector4", XSI::code(DataType::Vector4)},
    {"quaternion", XSI::code(DataType::Quaternion)}, {"matrix3", XSI::code(DataType::Matrix3)},
    {"matrix4", XSI::code(DataType::Matrix4)},   {"color", XSI::code(DataType::Color)},
    {"rotation", XSI::code(DataType::Rotation)}, {"shape", XSI::code(DataType::Shape)},
    {"custom", XSI::code(DataType::Custom)},     {"string", XSI::code(DataType::String)},
};

constexpr NamedCode kContexts[] = {{"singleton", XSI::code(XSI::ContextType::Singleton)},
                                   {"per_point", XSI::code(XSI::ContextType::PerPoint)},
                                   {"per_edge", XSI::code(XSI::ContextType::PerEdge)},
                                   {"per_polygon", XSI::code(XSI::ContextType::PerPolygon)}};

// An exact, case-sensitive match against each entry in turn. An unknown name gives nothing.
template <std::size_t N>
std::optional<ULONG> code_named(const NamedCode (&table)[N], std::string_view name) {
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

using simdjson::dom::element;
using simdjson::dom::element_type;

bool is_integer(element v) {
  return v.type() == element_type::INT64 || v.type() == element_type::UINT64;
}

bool is_number(element v) { return is_integer(v) || v.type() == element_type::DOUBLE; }

// A JSON integer within [min, max], else nothing.
std::optional<std::int64_t> integer_within(element v, std::int64_t min, std::int64_t max) {
  if (v.type() == element_type::UINT64) {
    const std::uint64_t u = v.get_uint64().value_unsafe();
    if (u > static_cast<std::uint64_t>(max)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.type() != element_type::INT64) return std::nullopt;
  const std::int64_t i = v.get_int64().value_unsafe();
  if (i < min || i > max) return std::nullopt;
  return i;
}

// A JSON number or one of the three strings, as a 32-bit float. Empty string on success.
std::string float_of(double d, float& out) {
  // Past the largest float by half a unit in the last place, a number rounds to infinity.
  constexpr double kOverflow = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
  // FLT_MAX's last-place unit is 2^104, so FLT_MAX + 2^103 is the point from which rounding gives
  // infinity. For example, 3.4028235e38 still reads as the largest float, while 3.5e38 is refused.
  // A NaN or infinite double is not finite, so it passes through to the cast unchanged.
  if (std::isfinite(d) && std::fabs(d) >= kOverflow) {
    return "number out of range for a 32-bit float";
  }
  out = static_cast<float>(d);
  return {};
}

std::string read_float(element v, float& out) {
  // Integers count as numbers here, and get_double widens them before the range check.
  if (is_number(v)) return float_of(v.get_double().value_unsafe(), out);
  if (v.type() == element_type::STRING) {
    const std::string_view s = v.get_string().value_unsafe();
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

std::string read_floats(element v, std::size_t n, float* out, const char* what) {
  // The count is checked before any entry is read, so the message names the expected length. Entry
  // indexes in later messages start at 0.
  if (v.type() != element_type::ARRAY || entry_count(as_array(v)) != n) {
    return std::string("expected ") + what + ", a list of " + std::to_string(n) + " numbers";
  }
  std::size_t i = 0;
  for (element entry : as_array(v)) {
    const std::string e = read_float(entry, out[i]);
    if (!e.empty()) return "entry " + std::to_string(i) + ": " + e;
    ++i;
  }
  return {};
}

std::size_t member_count(simdjson::dom::object o) {
  std::size_t n = 0;
  for (auto field : o) {
    (void)field;
    ++n;
  }
  return n;
}

// The form is chosen by the first key present, in the order quat, axis, euler, and the member
// count must match that form exactly. So {"quat": [1,0,0,0]} is accepted, {"quat": [...], "angle":
// 1} is refused, and an empty object or a lone unknown key gets a rotation message. A quaternion
// is read w first, as write_rotation writes it.
std::string read_rotation(element v, XSI::MATH::CRotationf& out) {
  using XSI::MATH::CRotationf;
  const std::size_t size =
      v.type() == element_type::OBJECT ? member_count(as_object(v)) : 0;
  if (size == 0) {
    return "expected a rotation: {\"quat\": [w, x, y, z]}, {\"axis\": [x, y, z], \"angle\": a} "
           "or {\"euler\": [x, y, z]}";
  }
  const simdjson::dom::object o = as_object(v);
  float f[4] = {};
  element field;
  if (o["quat"].get(field) == simdjson::SUCCESS) {
    if (size != 1) return "a quaternion rotation holds only \"quat\"";
    std::string e = read_floats(field, 4, f, "\"quat\"");
    if (!e.empty()) return e;
    out = CRotationf::FromQuaternion({f[0], f[1], f[2], f[3]});
    return {};
  }
  if (o["axis"].get(field) == simdjson::SUCCESS) {
    element angle;
    if (size != 2 || o["angle"].get(angle) != simdjson::SUCCESS) {
      return "an axis-angle rotation holds \"axis\" and \"angle\"";
    }
    std::string e = read_floats(field, 3, f, "\"axis\"");
    // The angle is read only when the axis was valid, into the spare fourth slot of f.
    if (e.empty()) e = read_float(angle, f[3]);
    if (!e.empty()) return e;
    out = CRotationf::FromAxisAngle({f[0], f[1], f[2]}, f[3]);
    return {};
  }
  if (o["euler"].get(field) == simdjson::SUCCESS) {
    if (size != 1) return "an Euler rotation holds only \"euler\"";
    std::string e = read_floats(field, 3, f, "\"euler\"");
    if (!e.empty()) return e;
    out = CRotationf::FromEuler({f[0], f[1], f[2]});
    return {};
  }
  return "expected a rotation: {\"quat\": ...}, {\"axis\": ..., \"angle\": ...} or "
         "{\"euler\": ...}";
}

// Appends a value's raw bytes to the end of the storage. Entries are read back by memcpy at the
// same offsets.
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

// Recursive, keeping object keys in stored order. A double that is exactly a 32-bit float is
// written in the float's shortest form: 0.1f, held as 0.10000000149011612, becomes "0.1". Other
// doubles use the library's own form.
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
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, f);
        out.append(buf, r.ptr);
      } else {
        out += v.dump();
      }
      break;
    }
    default:
      // Strings, integers, booleans and null go through the library, with ill-formed UTF-8
      // replaced.
      out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
}

}  // namespace

std::optional<ULONG> type_from_name(std::string_view name) { return code_named(kTypes, name); }
// Gives "" for a code the table does not name.
const char* type_name(ULONG type) { return name_of(kTypes, type); }
std::optional<ULONG> context_from_name(std::string_view name) {
  return code_named(kContexts, name);
}

// A type's float count is its entry size over sizeof(float). The 0 returned for every other type
// is what callers test for with if (n = ...).
std::size_t float_components(ULONG type) {
  switch (static_cast<DataType>(type)) {
    case DataType::Vector2:
    case DataType::Vector3:
    case DataType::Vector4:
    case DataType::Quaternion:
    case DataType::Color:
    case DataType::Matrix3:
    case DataType::Matrix4:
      return XSI::host::entry_size(type) / sizeof(float);
    default:
      return 0;
  }
}

void ValueBuffer::append_bool(bool v) {
  // A new word starts every 32 values. The 33rd value, with count 32, pushes a second word and
  // sets its bit 0.
  if (count % 32u == 0) bits.push_back(0u);
  if (v) bits.back() |= 1u << (count % 32u);
  ++count;
}

void ValueBuffer::append_integer(XSI::LONG v) {
  put(bytes, v);
  ++count;
}

void ValueBuffer::append_floats(const float* v, std::size_t n) {
  const std::size_t at = bytes.size();
  bytes.resize(at + n * sizeof(float));
  std::memcpy(bytes.data() + at, v, n * sizeof(float));
  // count goes up once per entry, not once per float.
  ++count;
}

// Every error return comes before anything is stored, so a refused value leaves bytes, bits, texts
// and count as they were. Vector-like types are read first, as float_components() floats.
std::string ValueBuffer::append(element v) {
  if (const std::size_t n = float_components(type)) {
    float f[16] = {};
    const std::string e = read_floats(v, n, f, type_name(type));
    if (!e.empty()) return e;
    append_floats(f, n);
    return {};
  }
  switch (static_cast<DataType>(type)) {
    case DataType::Boolean:
      if (v.type() != element_type::BOOL) return "expected true or false";
      append_bool(v.get_bool().value_unsafe());
      return {};
    case DataType::Integer: {
      if (!is_integer(v)) return "expected an integer";
      const auto i = integer_within(v, std::numeric_limits<XSI::LONG>::min(),
                                    std::numeric_limits<XSI::LONG>::max());
      if (!i) return "integer out of range for 32 bits";
      append_integer(static_cast<XSI::LONG>(*i));
      return {};
    }
    case DataType::Float: {
      float f = 0.0f;
      const std::string e = read_float(v, f);
      if (!e.empty()) return e;
      append_floats(&f, 1);
      return {};
    }
    case DataType::Rotation: {
      XSI::MATH::CRotationf r;
      const std::string e = read_rotation(v, r);
      if (!e.empty()) return e;
      put(bytes, r);
      break;
    }
    case DataType::Shape: {
      element code;
      if (v.type() != element_type::OBJECT || member_count(as_object(v)) != 1 ||
          as_object(v)["shape"].get(code) != simdjson::SUCCESS || !is_integer(code))
        return "expected a shape: {\"shape\": integer}";
      // Only an object with exactly one member, "shape", holding an integer that fits an int is
      // accepted.
      const auto i = integer_within(code, std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max());
      if (!i) return "shape code out of range";
      put(bytes, XSI::CShape{static_cast<int>(*i)});
      break;
    }
    case DataType::Custom: {
      if (v.type() != element_type::ARRAY) return "expected custom data: a list of byte values";
      std::string text;
      for (element b : as_array(v)) {
        // Each entry must be an integer from 0 to 255. The text is built locally and stored only
        // when every byte passed.
        const auto byte = integer_within(b, 0, 255);
        if (!byte) return "custom data holds byte values from 0 to 255";
        text.push_back(static_cast<char>(*byte));
      }
      texts.push_back(std::move(text));
      break;
    }
    case DataType::String:
      if (v.type() != element_type::STRING) return "expected a string";
      texts.emplace_back(v.get_string().value_unsafe());
      break;
    default:
      return "the data type " + std::to_string(type) + " holds no values";
  }
  // The cases that break share this increment. The earlier cases count inside append_bool,
  // append_integer or append_floats.
  ++count;
  return {};
}

// Booleans, single numbers and all-number lists of the right length are stored directly. Float has
// no float components, so its count is set to 1 here. Anything else, such as the string "NaN" or a
// list with a string entry, is dumped to text and reparsed. It then takes the element path and
// gets the same checks and messages as a case file's value.
std::string ValueBuffer::append(const Json& v) {
  // Booleans, numbers and lists of numbers directly: callers repeat such values per point.
  if (type == XSI::code(DataType::Boolean) && v.is_boolean()) {
    append_bool(v.get<bool>());
    return {};
  }
  const std::size_t n = type == XSI::code(DataType::Float) ? 1 : float_components(type);
  if (n == 1 && v.is_number()) {
    float f = 0.0f;
    std::string e = float_of(v.get<double>(), f);
    if (e.empty()) append_floats(&f, 1);
    return e;
  }
  if (n > 1 && v.is_array() && v.size() == n &&
      std::all_of(v.begin(), v.end(), [](const Json& x) { return x.is_number(); })) {
    float f[16] = {};
    for (std::size_t i = 0; i < n; ++i) {
      std::string e = float_of(v[i].get<double>(), f[i]);
      if (!e.empty()) return "entry " + std::to_string(i) + ": " + e;
    }
    append_floats(f, n);
    return {};
  }
  // Anything else through its text, read as a case file's value.
  simdjson::dom::parser parser;
  // simdjson parses only padded input, so the dump is copied into a padded_string.
  const simdjson::padded_string text(v.dump());
  element parsed;
  if (parser.parse(text).get(parsed) != simdjson::SUCCESS) return "not a JSON value";
  return append(parsed);
}

// Widening a float to double is exact, so dump_value later recognises it as a 32-bit value and
// writes its shortest float form.
OrderedJson encode_float(float value) { return OrderedJson(static_cast<double>(value)); }

OrderedJson encode_log(const std::vector<LogEntry>& log) {
  OrderedJson list = OrderedJson::array();
  for (const LogEntry& entry : log) {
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
