// The JSON encoding of the host's values, both ways: type, structure and context names, one
// value of each data type read from a case file, and written into a result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/host_log.h"
#include "xsi/codes.h"

namespace quillmere {
namespace app {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::optional<XSI::ULONG> type_from_name(const std::string& name);
const char* type_name(XSI::ULONG type);  // "" for a code that names no single type
std::optional<XSI::ULONG> context_from_name(const std::string& name);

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
  std::string append(const Json& value);
  void append_bool(bool v);
};

// One entry of plain host storage of `type` (not boolean, custom or string) as JSON.
OrderedJson encode_entry(XSI::ULONG type, const unsigned char* entry);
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
