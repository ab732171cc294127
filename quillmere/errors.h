// The two ways a command fails before any node runs: an unusable case file or command line
// (exit 2), and a plug-in library that cannot be used or a node nobody registers (exit 3).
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

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;
constexpr int kExitInputWritten = 4;

}  // namespace app
}  // namespace quillmere
