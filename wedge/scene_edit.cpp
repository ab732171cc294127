/*
 * Parses `--set KEY=V1,V2,...` options and applies them to a JSON scene. parse_setting splits at
 * the first '=', parse_path turns the key into steps, and parse_values splits the values at
 * top-level commas and parses each one. cross_product lists every combination of value indices.
 * set_at writes one chosen value into a scene along a path, creating missing objects on the way.
 * wedge_label names a combination by the settings that vary, and path_text writes a path back in
 * one canonical form for messages. Every problem is thrown as an app::CaseError that names the
 * setting.
 */
#include "wedge/scene_edit.h"

#include <cctype>

#include "app/errors.h"

namespace quillmere {
namespace wedge {
namespace {

// An upper limit on the number of combinations cross_product will list.
constexpr std::size_t kMaxWedges = 100000;

[[noreturn]] void refuse(const std::string& setting, const std::string& path, const std::string& problem) {
  throw app::CaseError("--set " + setting, path, problem);
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Keeps the key even for a number, so "3" can index a list or name a key in an object; the limit
// of 9 digits keeps stoul within range.
PathStep named(const std::string& key) {
  PathStep step;
  step.key = key;
  // A bare number steps into a list by index, and names a key in an object.
  if (all_digits(key) && key.size() <= 9) {
    step.is_index = true;
    step.index = std::stoul(key);
  }
  return step;
}

// Where a quoted string that starts at `begin` ends (the index after its closing quote), or npos.
std::size_t string_end(const std::string& text, std::size_t begin) {
  // A backslash skips the next character, so \" does not end the string; begin must point at the
  // opening quote.
  for (std::size_t i = begin + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string::npos;
}

}  // namespace

std::vector<PathStep> parse_path(const std::string& text) {
  std::vector<PathStep> path;
  std::size_t i = 0;
  if (text.compare(0, 1, "$") == 0) i = 1;
  bool first = true;
  while (i < text.size()) {
    if (text[i] == '[') {
      // For a quoted key, close is the index after the closing quote, which must be ']'; otherwise
      // it is the first ']'.
      const std::size_t close = text[i + 1] == '"' ? string_end(text, i + 1) : text.find(']', i);
      if (close == std::string::npos || close >= text.size() ||
          (text[i + 1] == '"' && text[close] != ']')) {
        refuse(text, "", "the key path has an unclosed [");
      }
      const std::string inside = text.substr(i + 1, close - i - 1);
      if (text[i + 1] == '"') {
        try {
          path.push_back({Json::parse(inside).get<std::string>(), false, 0});
        } catch (const std::exception&) {
          refuse(text, "", "the key path has a bad quoted key " + app::printable(inside));
        }
      } else if (all_digits(inside) && inside.size() <= 9) {
        path.push_back({inside, true, std::stoul(inside)});
      } else {
        refuse(text, "", "expected a list index or a quoted key in [...], not " + app::printable(inside));
      }
      i = close + 1;
    } else {
      // The first step may omit the dot, so "forces.damping" and "$.forces.damping" give the same
      // path.
      if (text[i] == '.') {
        ++i;
      } else if (!first) {
        refuse(text, "", "expected . or [ at character " + std::to_string(i + 1) + " of the key path");
      }
      std::size_t end = i;
      while (end < text.size() && text[end] != '.' && text[end] != '[') ++end;
      if (end == i) refuse(text, "", "the key path has an empty step");
      path.push_back(named(text.substr(i, end - i)));
      i = end;
    }
    first = false;
  }
  if (path.empty()) refuse(text, "", "expected a key path such as forces.damping");
  return path;
}

std::string path_text(const std::vector<PathStep>& path) {
  std::string out = "$";
  for (const PathStep& step : path) {
    // Non-empty keys made only of letters, digits and '_' are written after a dot; any other key
    // is quoted in brackets, as in $["a b"].
    bool plain = !step.key.empty();
    for (const char c : step.key)
      plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (step.is_index) {
      out += "[" + std::to_string(step.index) + "]";
    } else if (plain) {
      out += "." + step.key;
    } else {
      out += "[\"" + app::printable(step.key) + "\"]";
    }
  }
  return out;
}

void set_at(Json& scene, const std::vector<PathStep>& path, const Json& value, const std::string& setting) {
  Json* node = &scene;
  // The prefix walked so far, so that a refusal names the node where the walk stopped.
  std::vector<PathStep> walked;
  for (std::size_t k = 0; k < path.size(); ++k) {
    const PathStep& step = path[k];
    const bool last = k + 1 == path.size();
    if (node->is_array()) {
      if (!step.is_index) refuse(setting, path_text(walked), "is a list: expected an index, not \"" + app::printable(step.key) + "\"");
      // A list is never grown: an index must already exist.
      if (step.index >= node->size())
        refuse(setting, path_text(walked), "the list has " + std::to_string(node->size()) + (node->size() == 1 ? " entry" : " entries") + ", no [" +
                                               std::to_string(step.index) + "]");
      node = &(*node)[step.index];
    } else if (node->is_object()) {
      // Missing keys on the way are created as objects, and the last step creates its own key, so
      // a.b.c on {} gives {"a":{"b":{"c":value}}}.
      if (!last && !node->contains(step.key)) (*node)[step.key] = Json::object();
      node = &(*node)[step.key];
    } else {
      refuse(setting, path_text(walked), "is a value, not an object or a list, so it has no \"" +
                                             app::printable(step.key) + "\"");
    }
    walked.push_back(step);
  }
  *node = value;
}

std::vector<Json> parse_values(const std::string& text, const std::string& setting) {
  std::vector<std::string> parts;
  int depth = 0;
  std::size_t start = 0;
  // i == size acts as a final comma, so the last part is pushed too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (text[i] == ',' && depth == 0)) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    } else if (text[i] == '"') {
      const std::size_t end = string_end(text, i);
      if (end == std::string::npos) refuse(setting, "", "a value has an unclosed string");
      // Jumps to the closing quote, and the loop's ++i steps past it, so commas inside strings
      // never split.
      i = end - 1;
    } else if (text[i] == '[' || text[i] == '{') {
      ++depth;
    } else if (text[i] == ']' || text[i] == '}') {
      if (--depth < 0) refuse(setting, "", "a value has an unmatched " + std::string(1, text[i]));
    }
  }
  if (depth != 0) refuse(setting, "", "a value has an unclosed [ or {");
  std::vector<Json> values;
  for (const std::string& part : parts) {
    // Refuses "1,,2", a trailing comma and an empty value text.
    if (part.empty()) refuse(setting, "", "a value is empty (values are separated by commas)");
    try {
      values.push_back(Json::parse(part));
    } catch (const Json::parse_error&) {
      // Falls back to the raw text as a string: "1,fast" gives the number 1 and the string "fast".
      const char c = part[0];
      // Only a plain word is taken as a string; broken JSON is refused.
      if (c == '[' || c == '{' || c == '"') refuse(setting, "", "the value " + app::printable(part) + " is not valid JSON");
      values.push_back(Json(part));
    }
    try {
      (void)values.back().dump();
    } catch (const Json::type_error&) {
      refuse(setting, "", "the value " + app::printable(part) + " is not valid UTF-8");
    }
  }
  return values;
}

Setting parse_setting(const std::string& text) {
  // The first '=' is the split, so values may contain '=' and keys may not.
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) refuse(text, "", "expected KEY=V1,V2,...");
  Setting s;
  s.key = text.substr(0, eq);
  s.path = parse_path(s.key);
  s.values = parse_values(text.substr(eq + 1), text);
  return s;
}

std::vector<std::vector<std::size_t>> cross_product(const std::vector<Setting>& settings) {
  std::size_t count = 1;
  for (const Setting& s : settings) {
    // The limit is checked after each factor. No settings give one wedge, with an empty choice.
    count *= s.values.size();
    if (count > kMaxWedges)
      throw app::CaseError("--set", "", "the settings make more than " + std::to_string(kMaxWedges) + " wedges");
  }
  std::vector<std::vector<std::size_t>> wedges;
  std::vector<std::size_t> choice(settings.size(), 0);
  for (std::size_t w = 0; w < count; ++w) {
    wedges.push_back(choice);
    // Counts like an odometer, with the last setting changing fastest: sizes 2 and 3 give {0,0},
    // {0,1}, {0,2}, {1,0}, and so on.
    for (std::size_t k = settings.size(); k-- > 0;) {
      if (++choice[k] < settings[k].values.size()) break;
      choice[k] = 0;
    }
  }
  return wedges;
}

std::string value_text(const Json& value) {
  // A string is shown without quotes and anything else as JSON text: "fast" gives fast, and 0.5
  // gives 0.5.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

bool varies(const std::vector<Setting>& settings, std::size_t k) {
  if (settings[k].values.size() > 1) return true;
  for (const Setting& s : settings)
    if (s.values.size() > 1) return false;
  return true;  // nothing varies: every setting names the wedge
}

// Settings a=1,2 and b=x give the labels "a=1" and "a=2"; b appears only when no setting has more
// than one value.
std::string wedge_label(const std::vector<Setting>& settings, const std::vector<std::size_t>& choice) {
  std::string label;
  for (std::size_t k = 0; k < settings.size(); ++k) {
    if (!varies(settings, k)) continue;
    if (!label.empty()) label += ' ';
    label += settings[k].key + "=" + value_text(settings[k].values[choice[k]]);
  }
  return label;
}

}  // namespace wedge
}  // namespace quillmere
