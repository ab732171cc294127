// What the loaded plug-ins registered, as readable text or as one JSON document.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "quillmere/plugin_registry.h"

namespace quillmere {
namespace app {

// One entry of "plugins" for a usable plug-in (loaded, registered, then unloaded).
nlohmann::ordered_json describe_plugin(const LoadedPlugin& plugin);
std::string describe_plugin_text(const LoadedPlugin& plugin);

// Whether the plug-in registers a node of this name.
bool registers_node(const LoadedPlugin& plugin, const std::string& node);

}  // namespace app
}  // namespace quillmere
