/*
 * Scans the text line by line: outside the wanted attribute's sample block it picks up the start
 * and end time codes, frames per second and the curve vertex counts; inside it, each non-blank
 * line is one time sample, parsed and passed to the callback. `Line` is a cursor over a single
 * line that consumes numbers and punctuation and reports failures with the line and column, and
 * the loop puts the path in front of them. Only one sample's values are held at a time, in a
 * vector reused from line to line.
 */
#include "simulate/output/usd_cache_reader.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillmere {
namespace sim {
namespace {

// A cursor over one line of text.
class Line {
 public:
  // `number_` is the 1-based line number, used only in error messages.
  Line(std::string text, std::size_t number) : text_(std::move(text)), number_(number) {}
  // A '\r' counts as space, so a file with CRLF line endings reads the same as one with LF.
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
  }
  // Consumes `c` only when it is the next non-space character; otherwise the cursor stays where it
  // was.
  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail(std::string("expected '") + c + "'");
  }
  // Parsed with strtof rather than strtod plus a cast, so the text is rounded once, straight to
  // float; rounding through double first could give a different float.
  float number_f() { return static_cast<float>(parse([](const char* s, char** end) { return std::strtof(s, end); })); }
  double number_d() { return parse([](const char* s, char** end) { return std::strtod(s, end); }); }
  bool done() {
    skip_space();
    return at_ >= text_.size();
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("line " + std::to_string(number_) + ", column " + std::to_string(at_ + 1) + ": " + what);
  }

 private:
  // `end == start` means nothing numeric was found. `c_str()` ends at the end of the line, so a
  // number is never read past it.
  template <typename Parse>
  double parse(Parse p) {
    skip_space();
    const char* start = text_.c_str() + at_;
    char* end = nullptr;
    const double v = static_cast<double>(p(start, &end));
    if (end == start) fail("expected a number");
    at_ += static_cast<std::size_t>(end - start);
    return v;
  }
  std::string text_;
  std::size_t number_, at_ = 0;
};

// Only spaces, not tabs, are skipped before the prefix; a line of nothing but spaces never
// matches.
bool starts_with(const std::string& s, const std::string& prefix) {
  const std::size_t first = s.find_first_not_of(' ');
  return first != std::string::npos && s.compare(first, prefix.size(), prefix) == 0;
}

// The value after the first '='. Without an '=', `find` gives npos, npos + 1 wraps to 0, and the
// whole line is parsed instead.
double metadata_number(const std::string& text, std::size_t number) {
  Line line(text.substr(text.find('=') + 1), number);
  return line.number_d();
}

}  // namespace

UsdCacheSummary read_usd_samples(const std::string& path, const std::string& name,
                                 const std::function<void(double, const std::vector<Vec3f>&)>& sample) {
  // Binary mode keeps any '\r' in the lines, where `Line` skips it as space.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  UsdCacheSummary summary;
  // This header may stand anywhere on the line, but the line must also end with '{' (checked
  // below).
  const std::string header = name + ".timeSamples = {";
  bool inside = false, seen = false;
  std::vector<Vec3f> values;
  std::size_t number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    try {
      if (!inside) {
        // These lines are read wherever they stand outside the block, and a later one overwrites
        // an earlier one.
        if (starts_with(text, "startTimeCode")) summary.start_time = metadata_number(text, number);
        if (starts_with(text, "endTimeCode")) summary.end_time = metadata_number(text, number);
        if (starts_with(text, "framesPerSecond")) summary.fps = metadata_number(text, number);
        // Counts are parsed as doubles and truncated to int. "[]" gives an empty list.
        if (starts_with(text, "int[] curveVertexCounts")) {
          Line line(text.substr(text.find('=') + 1), number);
          line.expect('[');
          if (!line.take(']')) {
            do {
              summary.curve_vertex_counts.push_back(static_cast<int>(line.number_d()));
            } while (line.take(','));
            line.expect(']');
          }
        }
        // `seen` stays true once any block was entered. A second block with the same name would be
        // read as well, and its samples counted.
        if (text.find(header) != std::string::npos && text.back() == '{') inside = seen = true;
        continue;
      }
      Line line(text, number);
      if (line.done()) continue;
      if (line.take('}')) {
        inside = false;
        continue;
      }
      // A sample such as "0: [(1, 2, 3), (4, 5, 6)]," gives time 0 and two values; the trailing
      // comma is required.
      const double time = line.number_d();
      line.expect(':');
      line.expect('[');
      values.clear();
      if (!line.take(']')) {
        do {
          line.expect('(');
          Vec3f v;
          v.x = line.number_f();
          line.expect(',');
          v.y = line.number_f();
          line.expect(',');
          v.z = line.number_f();
          line.expect(')');
          values.push_back(v);
        } while (line.take(','));
        line.expect(']');
      }
      line.expect(',');
      // Anything after the comma fails, so the closing '}' must be on a line of its own.
      if (!line.done()) line.fail("unexpected text after the sample");
      sample(time, values);
      ++summary.samples;
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(path + ": " + e.what());
    }
  }
  if (!seen) throw std::runtime_error(path + ": has no time samples of \"" + name + "\"");
  if (inside) throw std::runtime_error(path + ": the time samples of \"" + name + "\" are not closed");
  return summary;
}

}  // namespace sim
}  // namespace quillmere
