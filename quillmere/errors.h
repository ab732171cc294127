// The ways a command fails: an unusable case file or command line (exit 2), a plug-in library that
// cannot be used or a node nobody registers (exit 3), a node that wrote into its input (exit 4,
// caught by the read-only input memory) and a node whose evaluation failed (exit 5).
#pragma once

#include <stdexcept>
#include <string>

namespace quillmere {
namespace app {

// A case file or command line the host refuses. what() is the one-line message: the file, the
// JSON path and what is wrong.
class CaseError : public std::runtime_error {
 public:
  CaseError(const std::string& file, const std::string& path, const std::string& problem)
      : std::runtime_error(file + ": " + (path.empty() ? "" : path + ": ") + problem) {}
};

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A node's evaluation failed: a callback threw, ran out of memory or returned an error status.
// what() names the node and the reason.
class NodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;
constexpr int kExitInputWritten = 4;
constexpr int kExitNodeFailed = 5;

}  // namespace app
}  // namespace quillmere
