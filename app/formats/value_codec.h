// The JSON encoding of the host's values, both ways: type, structure and context names, one
// value of each data type read from a case file, and written into a result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "app/plugins/host_log.h"
#include "xsi/codes.h"

namespace quillmere {
namespace app {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::optional<XSI::ULONG> type_from_name(std::string_view name);
const char* type_name(XSI::ULONG type);  // "" for a code that names no single type
std::optional<XSI::ULONG> context_from_name(std::string_view name);

// The number of floats in one entry of a vector, quaternion, colour or matrix type; 0 for others.
std::size_t float_components(XSI::ULONG type);

// Values of one data type laid end to end as the host stores them: plain entries as bytes,
// booleans as bits in 32-bit words, custom data and strings as texts.
struct ValueBuffer {
  explicit ValueBuffer(XSI::ULONG value_type) : type(value_type) {}
  XSI::ULONG type;
  XSI::ULONG count = 0;
  std::vector<unsigned char> bytes;
  std::vector<std::uint32_t> bits;
  std::vector<std::string> texts;

  // Appends one value read from `value`. Returns an empty string, or what is wrong with it.
  std::string append(simdjson::dom::element value);
  // The same from a generic JSON value (scene files).
  std::string append(const Json& value);
  void append_bool(bool v);
  void append_integer(XSI::LONG v);
  void append_floats(const float* v, std::size_t n);  // one entry of n components
};

// A float as JSON: a number that reads back as the same 32-bit float, or "NaN", "Infinity",
// "-Infinity".
OrderedJson encode_float(float value);

// Logged messages as a JSON list of {"severity", "message"}, in the order logged.
OrderedJson encode_log(const std::vector<LogEntry>& log);

// Writes a result document: floats in the shortest form that reads back as the same 32-bit
// float, non-finite values as their strings.
std::string dump_result(const OrderedJson& document);

}  // namespace app
}  // namespace quillmere
