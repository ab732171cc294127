#include "quillmere/json_document.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/errors.h"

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

// The parsed form is simdjson's tape: one 64-bit word per value, the type in the top byte. A
// container's opening word holds the index just past its closing word in its low 32 bits; a
// string's holds the offset of its length-prefixed bytes; a number takes a second word.
using Tape = const std::uint64_t*;

char tag(Tape tape, std::size_t i) { return static_cast<char>(tape[i] >> 56); }

std::size_t after(Tape tape, std::size_t i) {
  switch (tag(tape, i)) {
    case '[':
    case '{':
      return static_cast<std::uint32_t>(tape[i]);
    case 'l':
    case 'u':
    case 'd':
      return i + 2;
    default:
      return i + 1;
  }
}

std::string_view key_at(Tape tape, const std::uint8_t* strings, std::size_t i) {
  const std::uint8_t* at = strings + (tape[i] & ((std::uint64_t{1} << 56) - 1));
  std::uint32_t length;
  std::memcpy(&length, at, sizeof length);
  return {reinterpret_cast<const char*>(at + sizeof length), length};
}

// The JSON path of the container that starts at tape index `target`.
std::string path_to(Tape tape, const std::uint8_t* strings, std::size_t target) {
  std::string path = "$";
  std::size_t at = 1;
  while (at != target) {
    const bool object = tag(tape, at) == '{';
    std::size_t child = at + 1;
    for (std::size_t n = 0;; ++n) {
      const std::size_t value = object ? child + 1 : child;
      const std::size_t end = after(tape, value);
      if (target >= value && target < end) {
        path = object ? member(path, key_at(tape, strings, child)) : item(path, n);
        at = value;
        break;
      }
      child = end;
    }
  }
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
  const Tape tape = parser_.doc.tape.get();
  const std::uint8_t* strings = parser_.doc.string_buf.get();
  const std::size_t end = static_cast<std::uint32_t>(tape[0]);
  std::vector<std::pair<std::string_view, std::size_t>> keys;  // key, its tape index
  // Every word in turn, into every container; a number's second word is stepped over.
  for (std::size_t i = 1; i < end;
       i = tag(tape, i) == '{' || tag(tape, i) == '[' ? i + 1 : after(tape, i)) {
    if (tag(tape, i) != '{') continue;
    keys.clear();
    for (std::size_t k = i + 1; tag(tape, k) != '}'; k = after(tape, k + 1)) {
      keys.emplace_back(key_at(tape, strings, k), k);
    }
    if (keys.size() < 2) continue;
    // The repeat that comes first in the text is named.
    std::size_t repeat = 0;
    std::string_view repeated;
    std::sort(keys.begin(), keys.end());
    for (std::size_t n = 1; n < keys.size(); ++n) {
      if (keys[n].first == keys[n - 1].first && (repeat == 0 || keys[n].second < repeat)) {
        repeat = keys[n].second;
        repeated = keys[n].first;
      }
    }
    if (repeat != 0) {
      throw CaseError(file, path_to(tape, strings, i),
                      "duplicate key \"" + printable(repeated) + "\"");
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
