// The plug-ins of a folder: each library loaded, its load entry called, and what it registered
// kept, in file-name order. Unloading calls each library's unload entry and keeps what it logged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/plugins/host_log.h"
#include "app/plugins/plugin_library.h"
#include "xsi/node_context.h"
#include "xsi/registration.h"

namespace quillmere {
namespace app {

using NodeCallback = XSI::CStatus (*)(XSI::ICENodeContext&);

struct NodeCallbacks {
  NodeCallback begin = nullptr;
  NodeCallback evaluate = nullptr;
  NodeCallback end = nullptr;
};

struct LoadedPlugin {
  std::string file;  // the library's file name, e.g. "Ulbrisk.so"
  std::string path;
  std::unique_ptr<PluginLibrary> library;
  std::unique_ptr<XSI::PluginRegistrar> registrar;
  std::string error;  // why the library is unusable; empty when it loaded and registered a node
  std::vector<std::string> assert_failures;  // definition steps that failed during registration
  std::vector<LogEntry> load_log;
  std::vector<LogEntry> unload_log;
  bool unloaded = false;

  bool usable() const { return error.empty(); }
  // The callbacks the library exports for one of its nodes.
  NodeCallbacks callbacks(const std::string& node_name) const;
};

struct NodeRef {
  const LoadedPlugin* plugin = nullptr;
  const XSI::RegisteredNode* node = nullptr;
};

class PluginRegistry {
 public:
  // Loads every "*.so" of `folder` in file-name order. Throws LoadError when the folder cannot be
  // read. A library that fails is kept with its error.
  static std::unique_ptr<PluginRegistry> load_folder(const std::string& folder);
  // Loads only the given library files (in the order given).
  static std::unique_ptr<PluginRegistry> load_files(const std::vector<std::string>& paths);

  ~PluginRegistry();
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  const std::vector<LoadedPlugin>& plugins() const { return plugins_; }
  // The first usable plug-in (in load order) that registers a node of this name.
  NodeRef find_node(const std::string& name) const;
  // One line per node that more than one usable library registers, naming the libraries and the
  // one used.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Calls every usable library's unload entry once, keeping what it logs.
  void unload_all();

 private:
  PluginRegistry() = default;
  void load(const std::string& path);
  void find_duplicates();
  std::vector<LoadedPlugin> plugins_;
  std::vector<std::string> warnings_;
};

// The folder next to the running program where the build puts the plug-ins: <exe>/../../plugins,
// that is build/plugins for build/bin/quillmere.
std::string default_plugin_folder();

}  // namespace app
}  // namespace quillmere
