// What the loaded plug-ins registered: one model of it, rendered as readable text or as one JSON
// document, so both show the same things.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/plugins/plugin_registry.h"

namespace quillmere {
namespace app {

// One registered node and the callbacks its library exports for it.
struct NodeDescription {
  const XSI::RegisteredNode* node = nullptr;
  std::string category;                // the categories joined by ","
  std::vector<std::string> callbacks;  // of _BeginEvaluate, _Evaluate, _EndEvaluate
};

// One library of the folder: a usable plug-in with what it registered and logged, or an unusable
// library with why.
struct PluginDescription {
  const LoadedPlugin* plugin = nullptr;
  std::vector<NodeDescription> nodes;
};

// The libraries of `registry` in file-name order: every usable one (with `node` given, only those
// that register it) and, with no node given, every unusable one.
std::vector<PluginDescription> describe_registry(const PluginRegistry& registry,
                                                 const std::string& node = "");

// The describe document: "plugins" (usable ones) and, when there are any, "unusable_libraries";
// a plug-in entry has "load_log" and "definition_failures" when they are not empty.
nlohmann::ordered_json describe_json(const std::vector<PluginDescription>& plugins);
std::string describe_text(const std::vector<PluginDescription>& plugins);

// One entry of "plugins" and its text, for a usable plug-in (loaded, registered, then unloaded).
nlohmann::ordered_json describe_plugin(const LoadedPlugin& plugin);
std::string describe_plugin_text(const LoadedPlugin& plugin);

// Whether the plug-in registers a node of this name.
bool registers_node(const LoadedPlugin& plugin, const std::string& node);

}  // namespace app
}  // namespace quillmere
