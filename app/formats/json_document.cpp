#include "app/formats/json_document.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors.h"

namespace quillmere {
namespace app {
namespace {

// Nesting deeper than this is refused; it costs a few bytes of address space per level up front.
constexpr std::size_t kMaxDepth = std::size_t{1} << 24;

// Reads the whole text without building anything, to word a refusal exactly as the generic JSON
// library does ("parse error at line 1, column 10: syntax error while parsing value - ...").
class ErrorOnly : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string message;  // empty while the text is valid

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    message = e.what();
    const auto bracket = message.find("] ");
    if (bracket != std::string::npos) message = message.substr(bracket + 2);
    return false;
  }
};

std::string generic_parse_error(std::string_view text) {
  ErrorOnly sax;
  nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
  return sax.message;
}

bool overflows_64_bits(std::string_view digits, bool negative) {
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// The text with every integer beyond the 64-bit range followed by ".0", so that it reads as the
// nearest double (the generic JSON library's reading of such a number). Empty when there is none.
std::string widen_overlong_integers(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool integral = true;
    for (; i < text.size() && std::strchr("+-0123456789.eE", text[i]) != nullptr; ++i) {
      if (text[i] == '.' || text[i] == 'e' || text[i] == 'E') integral = false;
    }
    const bool negative = c == '-';
    if (integral &&
        overflows_64_bits(text.substr(start + negative, i - start - negative), negative)) {
      out.append(text.substr(copied, i - copied));
      out += ".0";
      copied = i;
    }
  }
  if (copied == 0) return {};
  out.append(text.substr(copied));
  return out;
}

// Whether an object has a key twice; `repeated` is then the repeat that comes first in the text.
// `keys` is scratch space reused between objects.
bool first_repeated_key(simdjson::dom::object object,
                        std::vector<std::pair<std::string_view, std::size_t>>& keys,
                        std::string_view& repeated) {
  keys.clear();
  for (auto it = object.begin(); it != object.end(); ++it) keys.emplace_back(it.key(), keys.size());
  if (keys.size() < 2) return false;
  if (keys.size() <= 8) {
    for (std::size_t n = 1; n < keys.size(); ++n) {
      for (std::size_t k = 0; k < n; ++k) {
        if (keys[k].first == keys[n].first) {
          repeated = keys[n].first;
          return true;
        }
      }
    }
    return false;
  }
  std::size_t repeat = keys.size();
  std::sort(keys.begin(), keys.end());
  for (std::size_t n = 1; n < keys.size(); ++n) {
    if (keys[n].first == keys[n - 1].first && keys[n].second < repeat) {
      repeat = keys[n].second;
      repeated = keys[n].first;
    }
  }
  return repeat != keys.size();
}

// A container the walk is inside, with the member or entry it went into last.
struct Open {
  simdjson::dom::object::iterator member, members_end;
  simdjson::dom::array::iterator entry, entries_end;
  std::string_view key;   // of the member went into, in an object
  std::size_t index = 0;  // entries went into, in a list
  bool object = false;
};

// Whether a value is an object, or a list with an object or list in it: a value the walk enters.
bool may_hold_keys(simdjson::dom::element value) {
  if (value.is_object()) return true;
  simdjson::dom::array list;
  if (value.get(list) != simdjson::SUCCESS) return false;
  for (const simdjson::dom::element entry : list) {
    if (entry.is_object() || entry.is_array()) return true;
  }
  return false;
}

std::string path_of(const std::vector<Open>& open) {
  std::string path = "$";
  for (const Open& o : open) path = o.object ? member(path, o.key) : item(path, o.index - 1);
  return path;
}

}  // namespace

JsonDocument::JsonDocument(simdjson::padded_string_view text, const std::string& file) {
  // A byte order mark is read as nothing.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    text = simdjson::padded_string_view(text.data() + 3, text.size() - 3, text.capacity() - 3);
  }
  parse(text, file);
  refuse_duplicate_keys(file);
}

void JsonDocument::parse(simdjson::padded_string_view text, const std::string& file) {
  const std::size_t depth = std::min(text.size() / 2 + 2, kMaxDepth);
  if (parser_.allocate(std::max<std::size_t>(text.size(), 64), depth) != simdjson::SUCCESS) {
    throw std::bad_alloc();
  }
  auto parsed = parser_.parse(text.data(), text.size(), false);
  simdjson::error_code error = parsed.error();
  if (error == simdjson::NUMBER_ERROR) {
    std::string widened = widen_overlong_integers(text);
    if (!widened.empty()) {
      widened_ = simdjson::padded_string(widened);
      if (parser_.allocate(widened_.size(), depth) != simdjson::SUCCESS) throw std::bad_alloc();
      auto again = parser_.parse(widened_);
      if (again.error() == simdjson::SUCCESS) parsed = std::move(again);
    }
    error = parsed.error();
  }
  if (error == simdjson::MEMALLOC) throw std::bad_alloc();
  if (error != simdjson::SUCCESS) {
    std::string why = generic_parse_error(text);
    if (why.empty()) {
      why = error == simdjson::DEPTH_ERROR
                ? "nested deeper than " + std::to_string(depth - 1) + " levels"
                : simdjson::error_message(error);
    }
    throw CaseError(file, "$", "not valid JSON: " + one_line(why));
  }
  root_ = parsed.value_unsafe();
}

void JsonDocument::refuse_duplicate_keys(const std::string& file) const {
  // Every container in text order, each object checked before what it holds; an explicit stack,
  // as nesting may be far deeper than the call stack allows.
  std::vector<Open> open;
  std::vector<std::pair<std::string_view, std::size_t>> keys;  // key, its place in the object
  simdjson::dom::element next = root_;
  for (;;) {
    simdjson::dom::object object;
    simdjson::dom::array list;
    if (next.get(object) == simdjson::SUCCESS) {
      std::string_view repeated;
      if (first_repeated_key(object, keys, repeated)) {
        throw CaseError(file, path_of(open), "duplicate key \"" + printable(repeated) + "\"");
      }
      Open o;
      o.member = object.begin();
      o.members_end = object.end();
      o.object = true;
      open.push_back(o);
    } else if (next.get(list) == simdjson::SUCCESS) {
      Open o;
      o.entry = list.begin();
      o.entries_end = list.end();
      open.push_back(o);
    }
    // The next container to visit: in the innermost open one, the following member or entry
    // that may hold keys (scalars and lists of scalars are stepped over).
    bool found = false;
    while (!found) {
      if (open.empty()) return;
      Open& top = open.back();
      if (top.object) {
        for (; top.member != top.members_end && !found; ++top.member) {
          const simdjson::dom::element value = top.member.value();
          if (may_hold_keys(value)) {
            top.key = top.member.key();
            next = value;
            found = true;
          }
        }
      } else {
        for (; top.entry != top.entries_end && !found; ++top.entry) {
          const simdjson::dom::element value = *top.entry;
          ++top.index;
          if (may_hold_keys(value)) {
            next = value;
            found = true;
          }
        }
      }
      if (!found) open.pop_back();
    }
  }
}

std::size_t entry_count(simdjson::dom::array list) {
  const std::size_t counted = list.size();
  if (counted < 0xFFFFFF) return counted;
  std::size_t n = 0;
  for (auto entry : list) {
    (void)entry;
    ++n;
  }
  return n;
}

std::string member(const std::string& path, std::string_view key) {
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  return plain ? path + "." + std::string(key) : path + "[\"" + printable(key) + "\"]";
}

std::string item(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

}  // namespace app
}  // namespace quillmere
