// A JSON text parsed for reading a case: validated whole before anything is read from it, with
// duplicate keys refused, and the JSON paths that messages name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace quillmere {
namespace app {

class JsonDocument {
 public:
  // Parses `text` (with simdjson's padding after it). Throws CaseError naming `file` and "$" for a
  // text that is not valid JSON (with the same wording as the generic JSON library's messages),
  // CaseError naming the object's path for a duplicate key, std::bad_alloc when memory runs out.
  JsonDocument(simdjson::padded_string_view text, const std::string& file);
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  simdjson::dom::element root() const { return root_; }

 private:
  void parse(simdjson::padded_string_view text, const std::string& file);
  void refuse_duplicate_keys(const std::string& file) const;

  simdjson::dom::parser parser_;
  simdjson::padded_string widened_;  // the text with overlong integers written as decimals
  simdjson::dom::element root_;
};

// A value already known to be a list, or an object (an empty one otherwise).
inline simdjson::dom::array as_array(simdjson::dom::element v) {
  simdjson::dom::array list;
  if (v.get(list) != simdjson::SUCCESS) return {};
  return list;
}
inline simdjson::dom::object as_object(simdjson::dom::element v) {
  simdjson::dom::object object;
  if (v.get(object) != simdjson::SUCCESS) return {};
  return object;
}

// Entries of a JSON list, also past the 2^24 that the parsed form counts directly.
std::size_t entry_count(simdjson::dom::array list);

// The path of an object's member, or of a list's entry: $.inputs.Strands, $.outputs[1],
// $.inputs["odd key"].
std::string member(const std::string& path, std::string_view key);
std::string item(const std::string& path, std::size_t index);

}  // namespace app
}  // namespace quillmere
