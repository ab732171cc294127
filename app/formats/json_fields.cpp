#include "app/formats/json_fields.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/errors.h"
#include "app/formats/json_document.h"

namespace quillmere {
namespace app {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A scalar as its generic value; false for a container.
bool copy_scalar(element value, nlohmann::json& out) {
  switch (value.type()) {
    case element_type::INT64: {
      const std::int64_t i = value.get_int64().value_unsafe();
      if (i >= 0) {
        out = static_cast<std::uint64_t>(i);
      } else {
        out = i;
      }
      return true;
    }
    case element_type::UINT64: out = value.get_uint64().value_unsafe(); return true;
    case element_type::DOUBLE: out = value.get_double().value_unsafe(); return true;
    case element_type::STRING: out = std::string(value.get_string().value_unsafe()); return true;
    case element_type::BOOL: out = value.get_bool().value_unsafe(); return true;
    case element_type::NULL_VALUE: out = nullptr; return true;
    default: return false;
  }
}

// A container being copied: where it goes, and the member or entry to copy next.
struct OpenCopy {
  nlohmann::json* target;
  simdjson::dom::object::iterator member, members_end;
  simdjson::dom::array::iterator entry, entries_end;
  bool object;
};

}  // namespace

std::optional<element> field(simdjson::dom::object object, std::string_view name) {
  element value;
  if (object[name].get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::optional<element> field(element value, std::string_view name) {
  if (value.type() != element_type::OBJECT) return std::nullopt;
  return field(as_object(value), name);
}

void refuse_unknown_keys(simdjson::dom::object object, const std::string& file,
                         const std::string& path, std::initializer_list<const char*> keys) {
  std::optional<std::string_view> unknown;
  for (const auto entry : object) {
    const std::string_view key = entry.key;
    if (std::none_of(keys.begin(), keys.end(), [key](const char* k) { return key == k; }) &&
        (!unknown || key < *unknown))
      unknown = key;
  }
  if (unknown) {
    std::string allowed;
    for (const char* k : keys) allowed += std::string(allowed.empty() ? "" : ", ") + k;
    throw CaseError(file, member(path, *unknown), "unknown field (allowed: " + allowed + ")");
  }
}

std::optional<nlohmann::json> copy_value(element value) {
  nlohmann::json root;
  // An explicit stack: the nesting allowed is deeper than a call stack should be asked for.
  std::vector<OpenCopy> open;
  // Starts copying `from` into `to`: a scalar at once, a container by opening it.
  const auto begin = [&open](element from, nlohmann::json& to) {
    if (copy_scalar(from, to)) return true;
    if (open.size() == kMaxCopiedDepth) return false;
    OpenCopy o{&to, {}, {}, {}, {}, from.type() == element_type::OBJECT};
    if (o.object) {
      to = nlohmann::json::object();
      const simdjson::dom::object object = as_object(from);
      o.member = object.begin();
      o.members_end = object.end();
    } else {
      to = nlohmann::json::array();
      const simdjson::dom::array list = as_array(from);
      o.entry = list.begin();
      o.entries_end = list.end();
    }
    open.push_back(o);
    return true;
  };
  if (!begin(value, root)) return std::nullopt;
  while (!open.empty()) {
    // Entries are appended only to the innermost open container, so the targets of the outer
    // ones stay where they are.
    OpenCopy& top = open.back();
    if (top.object && top.member != top.members_end) {
      nlohmann::json& to = (*top.target)[std::string(top.member.key())];
      const element from = top.member.value();
      ++top.member;
      if (!begin(from, to)) return std::nullopt;
    } else if (!top.object && top.entry != top.entries_end) {
      top.target->push_back(nullptr);
      nlohmann::json& to = top.target->back();
      const element from = *top.entry;
      ++top.entry;
      if (!begin(from, to)) return std::nullopt;
    } else {
      open.pop_back();
    }
  }
  return root;
}

}  // namespace app
}  // namespace quillmere
