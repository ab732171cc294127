/*
 * Opens a shared library on construction and closes it on destruction; a failed open keeps a null
 * handle and the loader's message, and every symbol lookup then returns null.
 */
#include "quillmere/plugin_library.h"

#include <dlfcn.h>

namespace quillmere {
namespace app {

PluginLibrary::PluginLibrary(const std::string& path) {
  // Clears any stale loader error, so the message read on failure belongs to this call.
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = why ? why : "cannot be loaded";
  }
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* PluginLibrary::symbol(const std::string& name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name.c_str());
}

}  // namespace app
}  // namespace quillmere
