// Reading a case against the registry's nodes: a case text in, a prepared case out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/formats/json_document.h"
#include "app/plugins/plugin_registry.h"

namespace quillmere {
namespace app {

class PreparedCase;

// Reads a case from its text (`file` names it in messages): the one entry point for tools that
// hold a case in memory. Throws CaseError for an unusable case (not valid JSON, a duplicate key,
// anything the node's ports refuse), LoadError when no usable plug-in registers its node, and
// std::bad_alloc when memory runs out. The registry must outlive the prepared case.
std::shared_ptr<const PreparedCase> prepare_case_text(std::string_view text,
                                                      const std::string& file,
                                                      const PluginRegistry& plugins);

// The same for a text already parsed (a file is parsed before the plug-ins are loaded).
std::shared_ptr<const PreparedCase> prepare_case(const JsonDocument& document,
                                                 const std::string& file,
                                                 const PluginRegistry& plugins);

}  // namespace app
}  // namespace quillmere
