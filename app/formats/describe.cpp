/*
 * Builds one description per library of a plug-in registry and renders it either as ordered JSON
 * or as readable text. describe_registry chooses the libraries, and describe_library records for
 * each usable one its registered nodes, their comma-joined categories and the evaluate callbacks
 * the library exports. plugin_json and plugin_text then read the same descriptions and definition
 * records, so both renderings show the same ports, groups, custom types and logs. A description
 * keeps pointers to the registry's LoadedPlugin and RegisteredNode objects, so the registry must
 * outlive every description taken from it.
 */
#include "app/formats/describe.h"

#include <fmt/format.h>

#include "app/formats/value_codec.h"

namespace quillmere {
namespace app {
namespace {

using XSI::ULONG;

// An Integer becomes {"integer": n} and a Vector3 becomes {"vector3": [x, y, z]} with each
// component passed through encode_float; every other kind, pointers included, becomes JSON null.
OrderedJson value_json(const XSI::CValue& v) {
  switch (v.GetKind()) {
    case XSI::CValue::Kind::Integer:
      return OrderedJson{{"integer", v.GetInteger()}};
    case XSI::CValue::Kind::Vector3: {
      const XSI::MATH::CVector3f x = v.GetVector3();
      return OrderedJson{{"vector3", {encode_float(x.x), encode_float(x.y), encode_float(x.z)}}};
    }
    default:
      return nullptr;
  }
}

// The text counterpart of value_json: a Vector3 reads "vector3 (1, 2.5, 0)", and a pointer is
// named without its value.
std::string value_text(const XSI::CValue& v) {
  switch (v.GetKind()) {
    case XSI::CValue::Kind::Integer:
      return fmt::format("integer {}", v.GetInteger());
    case XSI::CValue::Kind::Vector3: {
      const XSI::MATH::CVector3f x = v.GetVector3();
      return fmt::format("vector3 ({}, {}, {})", x.x, x.y, x.z);
    }
    case XSI::CValue::Kind::Pointer:
      return "pointer";
    default:
      return "empty";
  }
}

// Always a three-entry array in the order type, structure, context.
OrderedJson constraints_json(const XSI::ConstraintIds& c) {
  return OrderedJson::array({c.type, c.structure, c.context});
}

// For node "Foo" this probes Foo_BeginEvaluate, Foo_Evaluate and Foo_EndEvaluate and keeps the
// ones the library resolves, in that order; a plug-in with no library yields an empty list.
std::vector<std::string> exported_callbacks(const LoadedPlugin& plugin, const std::string& node) {
  std::vector<std::string> names;
  for (const char* suffix : {"_BeginEvaluate", "_Evaluate", "_EndEvaluate"}) {
    const std::string name = node + suffix;
    if (plugin.library && plugin.library->symbol(name) != nullptr) names.push_back(name);
  }
  return names;
}

// The number followed by its name in parentheses when type_name gives a non-empty name, otherwise
// the number alone.
std::string type_text(ULONG type) {
  const char* name = type_name(type);
  return *name ? fmt::format("{} ({})", type, name) : fmt::format("{}", type);
}

// An unusable plug-in gets a description with no nodes, which leaves the renderers only its file
// and error. Categories are joined without spaces, so ["A", "B"] gives "A,B".
PluginDescription describe_library(const LoadedPlugin& plugin) {
  PluginDescription d;
  d.plugin = &plugin;
  if (!plugin.usable()) return d;
  for (const auto& registered : plugin.registrar->nodes()) {
    NodeDescription n;
    n.node = registered.get();
    for (const XSI::CString& c : registered->categories)
      n.category += (n.category.empty() ? "" : ",") + c.str();
    n.callbacks = exported_callbacks(plugin, registered->definition.name.str());
    d.nodes.push_back(std::move(n));
  }
  return d;
}

// An empty list gives [] rather than null.
OrderedJson string_list(const std::vector<std::string>& failures) {
  OrderedJson list = OrderedJson::array();
  for (const std::string& f : failures) list.push_back(f);
  return list;
}

// Dereferences the registrar, so it is only for usable plug-ins; describe_json routes unusable
// ones elsewhere. The callbacks of every node are collected into one plug-in-level list, while the
// rest of each node's definition goes into its own entry.
OrderedJson plugin_json(const PluginDescription& description) {
  const LoadedPlugin& plugin = *description.plugin;
  const XSI::PluginRegistrar& reg = *plugin.registrar;
  OrderedJson p = OrderedJson::object();
  p["library"] = plugin.file;
  p["name"] = reg.GetName().str();
  p["author"] = reg.GetAuthor().str();
  p["version"] = {reg.GetMajor(), reg.GetMinor()};
  OrderedJson callbacks = OrderedJson::array();
  OrderedJson nodes = OrderedJson::array();
  for (const NodeDescription& node : description.nodes) {
    const XSI::NodeDefinitionRecord& d = node.node->definition;
    for (const std::string& c : node.callbacks) callbacks.push_back(c);
    OrderedJson n = OrderedJson::object();
    n["name"] = d.name.str();
    n["display_name"] = d.display_name.str();
    // The colour is written as [red, green, blue] only when red is set, and as null otherwise.
    n["color"] = d.red ? OrderedJson{*d.red, *d.green, *d.blue} : OrderedJson(nullptr);
    n["threading_model"] = d.threading_model ? OrderedJson(*d.threading_model) : OrderedJson(nullptr);
    n["category"] = node.category;
    OrderedJson custom = OrderedJson::array();
    for (const XSI::CustomTypeRecord& t : d.custom_types) {
      custom.push_back(OrderedJson{{"name", t.name.str()},
                                   {"display_name", t.display_name.str()},
                                   {"description", t.description.str()},
                                   {"color", {t.red, t.green, t.blue}}});
    }
    n["custom_types"] = std::move(custom);
    OrderedJson groups = OrderedJson::array();
    for (const XSI::PortGroupRecord& g : d.port_groups) {
      groups.push_back(OrderedJson{{"id", g.id}, {"min", g.min_instances},
                                   {"max", g.max_instances}, {"name", g.name.str()}});
    }
    n["port_groups"] = std::move(groups);
    OrderedJson inputs = OrderedJson::array();
    for (const XSI::InputPortRecord& in : d.inputs) {
      OrderedJson i = OrderedJson::object();
      i["id"] = in.id;
      i["display_name"] = in.display_name.str();
      i["script_name"] = in.script_name.str();
      i["group"] = in.group;
      i["type"] = in.type;
      i["structure"] = in.structure;
      i["context"] = in.context;
      i["default"] = value_json(in.default_value);
      // "min" and "max" are left out entirely, rather than set to null, for a port without a
      // range.
      if (in.has_min_max) {
        i["min"] = value_json(in.min_value);
        i["max"] = value_json(in.max_value);
      }
      i["constraints"] = constraints_json(in.constraints);
      inputs.push_back(std::move(i));
    }
    n["inputs"] = std::move(inputs);
    OrderedJson outputs = OrderedJson::array();
    for (const XSI::OutputPortRecord& out : d.outputs) {
      outputs.push_back(OrderedJson{{"id", out.id},
                                    {"display_name", out.display_name.str()},
                                    {"script_name", out.script_name.str()},
                                    {"type", out.type},
                                    {"structure", out.structure},
                                    {"context", out.context},
                                    {"constraints", constraints_json(out.constraints)}});
    }
    n["outputs"] = std::move(outputs);
    nodes.push_back(std::move(n));
  }
  p["callbacks"] = std::move(callbacks);
  p["nodes"] = std::move(nodes);
  // "unload_log" is always written, even when it is empty, unlike the two entries that follow.
  p["unload_log"] = encode_log(plugin.unload_log);
  // Present only when there is something to show, so a plug-in that loads cleanly reads as before.
  if (!plugin.load_log.empty()) p["load_log"] = encode_log(plugin.load_log);
  if (!plugin.assert_failures.empty()) p["definition_failures"] = string_list(plugin.assert_failures);
  return p;
}

// An unusable plug-in gets a single line holding its file and error. For a usable one there is a
// header line, then an indented block per node, then the definition failures, load log and unload
// log. Every line ends with a newline.
std::string plugin_text(const PluginDescription& description) {
  const LoadedPlugin& plugin = *description.plugin;
  if (!plugin.usable()) return fmt::format("{}: unusable: {}\n", plugin.file, plugin.error);
  const XSI::PluginRegistrar& reg = *plugin.registrar;
  std::string out = fmt::format("{}: plug-in \"{}\" by \"{}\", version {}.{}\n", plugin.file,
                                reg.GetName().str(), reg.GetAuthor().str(), reg.GetMajor(),
                                reg.GetMinor());
  for (const NodeDescription& node : description.nodes) {
    const XSI::NodeDefinitionRecord& d = node.node->definition;
    out += fmt::format("  node \"{}\" (display name \"{}\"), category \"{}\"\n", d.name.str(),
                       d.display_name.str(), node.category);
    out += d.red ? fmt::format("    colour: {} {} {}\n", *d.red, *d.green, *d.blue)
                 : std::string("    colour: not set\n");
    out += d.threading_model ? fmt::format("    threading model: {}\n", *d.threading_model)
                             : std::string("    threading model: not set (host default)\n");
    std::string callbacks;
    for (const std::string& c : node.callbacks) callbacks += (callbacks.empty() ? "" : ", ") + c;
    out += fmt::format("    callbacks: {}\n", callbacks.empty() ? "none" : callbacks);
    for (const XSI::CustomTypeRecord& t : d.custom_types) {
      out += fmt::format("    custom type \"{}\" (display name \"{}\", description \"{}\"), colour {} {} {}\n",
                         t.name.str(), t.display_name.str(), t.description.str(), t.red, t.green, t.blue);
    }
    for (const XSI::PortGroupRecord& g : d.port_groups) {
      out += fmt::format("    port group {}: min {}, max {}, name \"{}\"\n", g.id, g.min_instances,
                         g.max_instances, g.name.str());
    }
    for (const XSI::InputPortRecord& in : d.inputs) {
      // The port id is right-aligned in three columns so that inputs and outputs line up. The line
      // is left open because the range and group are appended below.
      out += fmt::format("    input  {:>3} \"{}\" (\"{}\"): type {}, structure {}, context {}, default {}",
                         in.id, in.script_name.str(), in.display_name.str(), type_text(in.type),
                         in.structure, in.context, value_text(in.default_value));
      if (in.has_min_max) {
        out += fmt::format(", min {}, max {}", value_text(in.min_value), value_text(in.max_value));
      }
      out += fmt::format(", group {}, constraints {} / {} / {}\n", in.group, in.constraints.type,
                         in.constraints.structure, in.constraints.context);
    }
    for (const XSI::OutputPortRecord& o : d.outputs) {
      out += fmt::format("    output {:>3} \"{}\" (\"{}\"): type {}, structure {}, context {}, constraints {} / {} / {}\n",
                         o.id, o.script_name.str(), o.display_name.str(), type_text(o.type),
                         o.structure, o.context, o.constraints.type, o.constraints.structure,
                         o.constraints.context);
    }
  }
  for (const std::string& a : plugin.assert_failures) {
    out += fmt::format("  a definition step failed: {}\n", a);
  }
  for (const LogEntry& e : plugin.load_log) {
    out += fmt::format("  load log [{}]: {}\n", e.severity, e.message);
  }
  for (const LogEntry& e : plugin.unload_log) {
    out += fmt::format("  unload log [{}]: {}\n", e.severity, e.message);
  }
  return out;
}

}  // namespace

// False when the plug-in has no registrar. Otherwise it is an exact, case-sensitive match against
// each registered node's name.
bool registers_node(const LoadedPlugin& plugin, const std::string& node) {
  if (!plugin.registrar) return false;
  for (const auto& n : plugin.registrar->nodes())
    if (n->definition.name.str() == node) return true;
  return false;
}

// With no node named, every library is kept, unusable ones included. With a name, only usable
// libraries that register that node are kept. The order follows registry.plugins().
std::vector<PluginDescription> describe_registry(const PluginRegistry& registry,
                                                 const std::string& node) {
  std::vector<PluginDescription> shown;
  for (const LoadedPlugin& p : registry.plugins()) {
    const bool wanted = node.empty() || (p.usable() && registers_node(p, node));
    if (wanted) shown.push_back(describe_library(p));
  }
  return shown;
}

// "plugins" is always present, even when it is empty. An unusable library contributes only its
// file and error, and "unusable_libraries" is added only when at least one exists.
OrderedJson describe_json(const std::vector<PluginDescription>& plugins) {
  OrderedJson doc = OrderedJson::object();
  doc["plugins"] = OrderedJson::array();
  OrderedJson unusable = OrderedJson::array();
  for (const PluginDescription& p : plugins) {
    if (p.plugin->usable()) {
      doc["plugins"].push_back(plugin_json(p));
    } else {
      unusable.push_back(OrderedJson{{"library", p.plugin->file}, {"error", p.plugin->error}});
    }
  }
  if (!unusable.empty()) doc["unusable_libraries"] = std::move(unusable);
  return doc;
}

// Each plug-in's text already ends in a newline, so prefixing "\n" to every one after the first
// leaves a blank line between plug-ins.
std::string describe_text(const std::vector<PluginDescription>& plugins) {
  std::string out;
  for (std::size_t i = 0; i < plugins.size(); ++i) out += (i ? "\n" : "") + plugin_text(plugins[i]);
  return out;
}

// Describes and renders a single plug-in, which must be usable because plugin_json dereferences
// its registrar.
OrderedJson describe_plugin(const LoadedPlugin& plugin) {
  return plugin_json(describe_library(plugin));
}

// Unlike describe_plugin, an unusable plug-in is accepted here and comes out as its one-line
// error.
std::string describe_plugin_text(const LoadedPlugin& plugin) {
  return plugin_text(describe_library(plugin));
}

}  // namespace app
}  // namespace quillmere
