// Counting the lines a run of the program wrote: every failure must print exactly one.
#pragma once

#include <string>

namespace quillmere {
namespace testing {

inline int line_count(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace testing
}  // namespace quillmere
