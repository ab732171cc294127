// One loaded shared library: opened in the constructor, closed in the destructor.
#pragma once

#include <string>

namespace quillmere {
namespace app {

// Why the file at `path` is not a whole 64-bit ELF shared object of this machine (a truncated or
// foreign file would crash the system loader); empty when it is one.
std::string check_shared_object(const std::string& path);

class PluginLibrary {
 public:
  // Checks and opens `path`; on failure is_open() is false and error() says why.
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  bool is_open() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // The exported symbol `name`, or null.
  void* symbol(const std::string& name) const;

  template <class Function>
  Function function(const std::string& name) const {
    return reinterpret_cast<Function>(symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace app
}  // namespace quillmere
