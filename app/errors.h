// The ways a command fails: an unusable case file or command line (exit 2), a plug-in library that
// cannot be used or a node nobody registers (exit 3), a node that wrote into its input (exit 4,
// caught by the read-only input memory), a node whose evaluation failed (exit 5) and a simulation
// that diverged (exit 6).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmere {
namespace app {

// A name or key as it may be shown inside a one-line message: quotes, backslashes and control
// characters escaped as in a JSON string (\n, \u0000, ...), so that no name can split or cut the
// line.
inline std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", u);
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// A message from elsewhere (a parser's, quoting what it read) made one line: control characters
// shown as \u00XX, everything else kept as it is.
inline std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", u);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// A case file or command line the host refuses. what() is the one-line message: the file, the
// JSON path and what is wrong.
class CaseError : public std::runtime_error {
 public:
  CaseError(const std::string& file, const std::string& path, const std::string& problem)
      : std::runtime_error(printable(file) + ": " + (path.empty() ? "" : path + ": ") + problem) {}
};

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The host could not get what it needs to run a node safely, through no fault of the case: its
// input memory cannot be made read-only (the system refused to change the mapping, e.g. too many
// mappings in the process). Reported like a case the machine cannot take (exit 2).
class ResourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A node's evaluation failed: a callback threw, ran out of memory or returned an error status.
// what() names the node and the reason.
class NodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Prints a command's failure as its one line on standard error and returns the exit code.
inline int fail(int code, const std::string& message) {
  std::fprintf(stderr, "quillmere: %s\n", message.c_str());
  return code;
}

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;
constexpr int kExitInputWritten = 4;
constexpr int kExitNodeFailed = 5;
// A simulation whose positions stopped being finite numbers.
constexpr int kExitDiverged = 6;

// The result could not be written (standard output closed or its disk full): not a success.
constexpr int kExitNotWritten = 1;

}  // namespace app
}  // namespace quillmere
