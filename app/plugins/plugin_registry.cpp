/*
 * Builds the registry from a folder or a list of library files. Each file passes through load(),
 * which stops at the first failure and keeps the reason in LoadedPlugin::error. Otherwise it calls
 * XSILoadPlugin with a fresh registrar under a LogCollector. A LoadedPlugin is kept for every
 * path, usable or not, in the order given, and find_duplicates then scans the usable ones.
 * find_node and the duplicate warnings both prefer the earliest library. unload_all later calls
 * XSIUnloadPlugin once per library that loaded whole.
 */
#include "app/plugins/plugin_registry.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "app/errors.h"

namespace quillmere {
namespace app {
namespace fs = std::filesystem;

namespace {

using LoadEntry = XSI::CStatus (*)(XSI::PluginRegistrar&);
using UnloadEntry = XSI::CStatus (*)(const XSI::PluginRegistrar&);

}  // namespace

// Symbol names are the node name plus a fixed suffix: node "Foo" looks up "Foo_BeginEvaluate",
// "Foo_Evaluate" and "Foo_EndEvaluate". A callback the library does not export stays null.
NodeCallbacks LoadedPlugin::callbacks(const std::string& node_name) const {
  NodeCallbacks c;
  if (!library || !library->is_open()) return c;
  c.begin = library->function<NodeCallback>(node_name + "_BeginEvaluate");
  c.evaluate = library->function<NodeCallback>(node_name + "_Evaluate");
  c.end = library->function<NodeCallback>(node_name + "_EndEvaluate");
  return c;
}

std::unique_ptr<PluginRegistry> PluginRegistry::load_folder(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw LoadError(printable(folder) + ": not a plug-in folder (no such directory)");
  }
  std::vector<std::string> paths;
  // The loop stops at the first error, which is left in ec for the check after it.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".so") continue;
    // Regular files, and symbolic links whatever they point to: a broken link is listed as an
    // unusable library rather than skipped without a word.
    if (it->is_regular_file(ec) || it->is_symlink(ec)) paths.push_back(it->path().string());
  }
  if (ec) throw LoadError(printable(folder) + ": cannot be read: " + ec.message());
  // Sorting by file name alone gives the same load order on every file system, and so the same
  // winner among duplicate nodes.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return fs::path(a).filename().string() < fs::path(b).filename().string();
  });
  return load_files(paths);
}

std::unique_ptr<PluginRegistry> PluginRegistry::load_files(const std::vector<std::string>& paths) {
  std::unique_ptr<PluginRegistry> registry(new PluginRegistry());
  registry->plugins_.reserve(paths.size());
  for (const std::string& path : paths) registry->load(path);
  registry->find_duplicates();
  return registry;
}

// `order` records each node name when first seen, so warnings follow load order.
void PluginRegistry::find_duplicates() {
  std::map<std::string, std::vector<const LoadedPlugin*>> owners;
  std::vector<std::string> order;
  for (const LoadedPlugin& p : plugins_) {
    if (!p.usable()) continue;
    for (const auto& node : p.registrar->nodes()) {
      auto& libraries = owners[node->definition.name.str()];
      if (libraries.empty()) order.push_back(node->definition.name.str());
      // A library's nodes are visited one after another, so checking the last entry is enough to
      // list a library once, even when it registers the same name twice.
      if (libraries.empty() || libraries.back() != &p) libraries.push_back(&p);
    }
  }
  for (const std::string& name : order) {
    const auto& libraries = owners[name];
    if (libraries.size() < 2) continue;
    std::string list;
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      // Joins names as "a.so and b.so", or "a.so, b.so and c.so" for three.
      list += (i == 0 ? "" : i + 1 == libraries.size() ? " and " : ", ") + libraries[i]->file;
    }
    // front() is the earliest usable library, the same one find_node returns.
    warnings_.push_back("the node \"" + printable(name) + "\" is registered by " +
                        printable(list) + "; the one from " +
                        printable(libraries.front()->file) + " is used");
  }
}

void PluginRegistry::load(const std::string& path) {
  LoadedPlugin p;
  p.path = path;
  p.file = fs::path(path).filename().string();
  std::error_code ec;
  // symlink_status does not follow the link, but exists does. So this holds only for a link whose
  // target is missing.
  if (fs::is_symlink(fs::symlink_status(path, ec)) && !fs::exists(path, ec)) {
    p.error = "is a broken symbolic link (" + printable(fs::read_symlink(path, ec).string()) +
              " does not exist)";
    plugins_.push_back(std::move(p));
    return;
  }
  p.library = std::make_unique<PluginLibrary>(path);
  if (!p.library->is_open()) {
    p.error = p.library->error();
    plugins_.push_back(std::move(p));
    return;
  }
  const auto load_entry = p.library->function<LoadEntry>("XSILoadPlugin");
  if (load_entry == nullptr) {
    p.error = "the library does not export XSILoadPlugin";
    plugins_.push_back(std::move(p));
    return;
  }
  p.registrar = std::make_unique<XSI::PluginRegistrar>();
  {
    // Scoped to the load call, so the collector is gone again, and the previous one active, before
    // the next library loads.
    LogCollector log;
    // A load entry must not throw; one that does leaves the library unusable, not the program
    // stopped, and what it registered before the throw is not used.
    try {
      load_entry(*p.registrar);
    } catch (const std::exception& e) {
      p.error = "XSILoadPlugin threw: " + printable(e.what());
    } catch (...) {
      p.error = "XSILoadPlugin threw";
    }
    p.load_log = log.take();
    p.assert_failures = log.take_assert_failures();
  }
  if (!p.error.empty()) {
    // Marking it unloaded keeps unload_all from calling its unload entry.
    p.unloaded = true;  // never loaded whole: its unload entry is not called
  } else if (p.registrar->nodes().empty()) {
    p.error = "XSILoadPlugin registered no node";
  }
  plugins_.push_back(std::move(p));
}

NodeRef PluginRegistry::find_node(const std::string& name) const {
  for (const LoadedPlugin& p : plugins_) {
    if (!p.usable()) continue;
    for (const auto& node : p.registrar->nodes()) {
      // Returns the first match in load order, so later duplicates are never used.
      if (node->definition.name.str() == name) return {&p, node.get()};
    }
  }
  return {};
}

void PluginRegistry::unload_all() {
  for (LoadedPlugin& p : plugins_) {
    if (p.unloaded || !p.registrar || !p.library || !p.library->is_open()) continue;
    // Set before the call, so an unload entry that throws is still never called twice.
    p.unloaded = true;
    const auto unload_entry = p.library->function<UnloadEntry>("XSIUnloadPlugin");
    if (unload_entry == nullptr) continue;
    LogCollector log;
    try {
      unload_entry(*p.registrar);
    } catch (...) {
      // Nothing is left to use: what it logged before the throw is still shown.
    }
    p.unload_log = log.take();
  }
}

// Each LoadedPlugin destroys its registrar before its library, the reverse of their declaration
// order. So the registered nodes go before dlclose unmaps their code.
PluginRegistry::~PluginRegistry() = default;

// For /opt/q/build/bin/quillmere this gives /opt/q/build/plugins. If the link cannot be read, it
// falls back to a path relative to the working directory.
std::string default_plugin_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "build/plugins";
  return (exe.parent_path().parent_path() / "plugins").string();
}

}  // namespace app
}  // namespace quillmere
