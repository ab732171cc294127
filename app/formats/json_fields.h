// Reading the fields of a parsed JSON object: looking a member up, refusing members the format
// does not know, and copying a value out of the parsed text into a generic JSON value.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace quillmere {
namespace app {

// An object's member, when it has one of that name (a document has no repeated keys).
std::optional<simdjson::dom::element> field(simdjson::dom::object object, std::string_view name);
// The same for a value that may not be an object (then it has no member).
std::optional<simdjson::dom::element> field(simdjson::dom::element value, std::string_view name);

// Throws CaseError naming `file` and the member's path when `object` has a key not in `keys`. Of
// several unknown keys the first in byte order is named, whatever their order in the file.
void refuse_unknown_keys(simdjson::dom::object object, const std::string& file,
                         const std::string& path, std::initializer_list<const char*> keys);

// Containers a copied value may nest (as many as the value codec's reading of such a value takes).
constexpr std::size_t kMaxCopiedDepth = 1024;

// `value` as a generic JSON value, as the generic library's parser reads its text: integers
// without a sign as unsigned, object keys in its order. Nothing (and no recursion) for a value
// with containers nested more than kMaxCopiedDepth deep.
std::optional<nlohmann::json> copy_value(simdjson::dom::element value);

}  // namespace app
}  // namespace quillmere
