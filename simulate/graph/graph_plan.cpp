// Planning the scene's graph against the registered ports: every step's node and callbacks,
// where each input port's data comes from and in what shape, and the outputs' resolved types.
#include <algorithm>
#include <map>

#include "app/errors.h"
#include "app/formats/value_codec.h"
#include "simulate/graph/graph.h"
#include "simulate/graph/payloads.h"

namespace quillmere {
namespace sim {
namespace {

using XSI::ULONG;

// Where a kept output comes from, by the name later steps bind it with.
struct KeptInfo {
  // The step's index in the plan and the output's index among that step's outputs; plan_kept
  // copies them into InputSource::kept_step and kept_output.
  int step, output;
  DataShape shape;
};
using KeptOutputs = std::map<std::string, KeptInfo>;

// Reads as "one"/"per strand", the type name, then "array"/"value"; a type with no single name (a
// mask of several types) shows as "mixed".
std::string describe(const DataShape& s) {
  const char* t = app::type_name(s.type);
  return std::string(s.singleton ? "one " : "per strand ") + (*t ? t : "mixed") +
         (s.array ? " array" : " value");
}

// A mask that names one type as a whole gives that name; otherwise each named bit is listed,
// joined by "/".
std::string port_types(ULONG mask) {
  const char* single = app::type_name(mask);
  if (*single) return single;
  std::string all;
  // The loop stops past the highest set bit, or when the shift runs the bit off the top and it
  // becomes 0.
  for (ULONG bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
    if ((mask & bit) && *app::type_name(bit))
      all += std::string(all.empty() ? "" : "/") + app::type_name(bit);
  }
  return all;
}

// Whether data of this shape may be connected to the port; the problem otherwise.
std::string fits(const XSI::InputPortRecord& port, const DataShape& s) {
  // Any shared type bit is enough here; whether it is one type is checked elsewhere.
  if ((port.type & s.type) == 0)
    return "the port takes " + port_types(port.type) + ", the binding gives " + describe(s);
  if (port.structure == kSingle && s.array)
    return "the port takes one value per strand, the binding gives " + describe(s);
  if (port.structure == kArray && !s.array)
    return "the port takes an array per strand, the binding gives " + describe(s);
  // A singleton-only port takes singleton data only, while a port whose context bits include
  // singleton among others also takes per-strand data.
  if (port.context == kSingletonContext && !s.singleton)
    return "the port takes one array for the whole evaluation (singleton), the binding gives " +
           describe(s);
  // Context is tested as a bit mask, so singleton data fits any port whose context mask holds the
  // singleton bit.
  if (s.singleton && (port.context & kSingletonContext) == 0)
    return "the port takes per-strand data, the binding gives " + describe(s);
  return "";
}

// The step's node and callbacks from the registry.
void find_node(StepPlan& sp, const GraphStep& g, const std::string& file, const app::PluginRegistry& registry) {
  sp.node = registry.find_node(g.node);
  if (sp.node.node == nullptr) {
    throw app::LoadError(file + ": " + g.path + ".node: no loaded plug-in registers the node \"" +
                         app::printable(g.node) + "\"");
  }
  // The callbacks are looked up only once the node is found, since the plugin pointer comes from
  // that lookup.
  sp.callbacks = sp.node.plugin->callbacks(g.node);
  if (sp.callbacks.evaluate == nullptr) {
    throw app::LoadError(sp.node.plugin->file + ": the library does not export " + g.node + "_Evaluate");
  }
}

// Run before the ports are planned, because plan_input only looks up names the definition has and
// would silently ignore a misspelt binding.
void check_input_names(const GraphStep& g, const XSI::NodeDefinitionRecord& def, const std::string& file) {
  for (const auto& input : g.inputs) {
    const std::string& name = input.first;
    const bool known = std::any_of(def.inputs.begin(), def.inputs.end(),
                                   [&](const auto& p) { return p.script_name.str() == name; });
    if (!known) throw app::CaseError(file, input.second.path, "the node " + g.node + " has no input port of this name");
  }
}

// The scale and rate checks run after the quantity is found, as they depend on its type.
void plan_quantity(InputSource& src, const Binding& b, const std::string& file) {
  src.quantity = find_quantity(b.name);
  if (src.quantity == nullptr) {
    throw app::CaseError(file, b.path, "unknown quantity \"" + app::printable(b.name) + "\" (known: " + quantity_names() + ")");
  }
  src.shape = src.quantity->shape;
  // Scale is compared exactly to 1, so any other value, even a float type one, must be on a float
  // quantity.
  if (b.scale != 1.0f && src.shape.type != kFloat)
    throw app::CaseError(file, b.path, "\"scale\" applies to float quantities only");
  if (b.per_second && src.shape.type != kFloat)
    throw app::CaseError(file, b.path, "\"rate\" applies to float quantities only");
}

// The map only holds outputs recorded by earlier steps: plan_step plans inputs before check_use
// records this step's outputs, so a step cannot read its own.
void plan_kept(InputSource& src, const Binding& b, const KeptOutputs& kept, const std::string& file) {
  const auto it = kept.find(b.name);
  if (it == kept.end()) throw app::CaseError(file, b.path, "no earlier step keeps an output named \"" + app::printable(b.name) + "\"");
  src.shape = it->second.shape;
  src.kept_step = it->second.step;
  src.kept_output = it->second.output;
}

// A constant's shape, its values checked against the port's type.
void plan_constant(InputSource& src, const Binding& b, const XSI::InputPortRecord& port, const std::string& file) {
  // One concrete type is needed to encode the values, which a quantity or kept output supplies by
  // itself.
  if (!XSI::is_single_type(port.type))
    throw app::CaseError(file, b.path, "the port accepts several data types: bind a quantity or a kept output");
  // A bare value on an array port is repeated per point.
  src.shape = {port.type, port.structure == kArray || b.spread != Binding::Spread::Value, false};
  if (b.spread == Binding::Spread::List && !b.constant.is_array())
    throw app::CaseError(file, b.path, "\"list\" takes a list of values");
  app::ValueBuffer probe(port.type);
  std::string problem;
  // Every element of a list is probed, and the first problem found is the one reported.
  if (b.spread == Binding::Spread::List) {
    for (const auto& v : b.constant)
      if (problem.empty()) problem = probe.append(v);
  } else {
    problem = probe.append(b.constant);
  }
  if (!problem.empty()) throw app::CaseError(file, b.path, problem);
}

// Where the port's data comes from: its binding in the step, else its default.
InputSource plan_input(const XSI::InputPortRecord& port, const GraphStep& g, const KeptOutputs& kept,
                       const std::string& file) {
  InputSource src;
  // If several entries carry the port's name, the last one wins.
  for (const auto& [name, binding] : g.inputs)
    if (name == port.script_name.str()) src.binding = &binding;
  // An unbound port keeps the zeroed shape and skips fits; its default is laid out from the port
  // record later.
  if (src.binding == nullptr) return src;
  const Binding& b = *src.binding;
  if (b.kind == Binding::Kind::Quantity) {
    plan_quantity(src, b, file);
  } else if (b.kind == Binding::Kind::Kept) {
    plan_kept(src, b, kept, file);
  } else {
    plan_constant(src, b, port, file);
  }
  // Checked after the shape is known, whatever kind of binding gave it.
  const std::string problem = fits(port, src.shape);
  if (!problem.empty()) throw app::CaseError(file, b.path, problem);
  return src;
}

// The output's type and structure: registered, or taken from the bound inputs that share its
// constraint.
OutputRequest resolve_output(const XSI::OutputPortRecord& port, const StepPlan& sp, const OutputUse& use,
                             const std::string& file) {
  const auto& def = sp.node.node->definition;
  OutputRequest req;
  req.port = &port;
  req.type = port.type;
  req.structure = port.structure;
  // Later inputs override earlier ones, so with two matching inputs the last one decides the type
  // or structure.
  for (std::size_t ii = 0; ii < def.inputs.size(); ++ii) {
    const XSI::InputPortRecord& in = def.inputs[ii];
    const bool bound = sp.inputs[ii].binding != nullptr;
    // An unbound input counts as its registered type, per strand, an array only when its port
    // structure is array.
    const DataShape shape = bound ? sp.inputs[ii].shape : DataShape{in.type, in.structure == kArray, false};
    // The type is resolved only when the output is not a single type, the output has a type
    // constraint, and the input has the same constraint and a single type.
    if (!XSI::is_single_type(req.type) && port.constraints.type != XSI::kNoConstraint &&
        in.constraints.type == port.constraints.type && XSI::is_single_type(shape.type))
      req.type = shape.type;
    // Structure is taken only from bound inputs; an unbound one cannot settle it.
    if (req.structure == kAnyStructure && port.constraints.structure != XSI::kNoConstraint &&
        in.constraints.structure == port.constraints.structure && bound)
      req.structure = shape.array ? kArray : kSingle;
  }
  // Still unresolved after every input, the structure falls back to an array.
  if (req.structure == kAnyStructure) req.structure = kArray;
  if (!XSI::is_single_type(req.type))
    throw app::CaseError(file, use.path, "the output's data type cannot be resolved from the bound inputs");
  return req;
}

// Whether the output can be applied as the step says; a kept output is recorded for later steps.
void check_use(const OutputRequest& req, const OutputUse& use, int step, int output, KeptOutputs& kept,
               const std::string& file) {
  // Singleton only when the port's context is exactly singleton, not a mask containing it.
  const bool singleton = req.port->context == kSingletonContext;
  const DataShape out_shape{req.type, req.structure == kArray, singleton};
  const auto need = [&](ULONG type, bool allow_singleton, const char* what) {
    // Each apply needs per-strand arrays of one type; only hits and contact also take a singleton
    // output.
    if (req.type != type || req.structure != kArray || (singleton && !allow_singleton))
      throw app::CaseError(file, use.path, std::string("\"") + what + "\" needs " + app::type_name(type) +
                                               " arrays per strand, the output gives " + describe(out_shape));
  };
  switch (use.apply) {
    case OutputUse::Apply::Positions: need(kVector3, false, "positions"); break;
    case OutputUse::Apply::WalkedPositions: need(kVector3, false, "walked_positions"); break;
    case OutputUse::Apply::Displacement: need(kVector3, false, "displacement"); break;
    case OutputUse::Apply::Frames: need(kRotation, false, "frames"); break;
    case OutputUse::Apply::Hits: need(kBoolean, true, "hits"); break;
    case OutputUse::Apply::Contact: need(kFloat, true, "contact"); break;
    // A later keep under the same name replaces the earlier one, so later steps read the most
    // recent.
    case OutputUse::Apply::Keep: kept[use.keep_name] = {step, output, out_shape}; break;
  }
}

StepPlan plan_step(const GraphStep& g, int index, const app::PluginRegistry& registry, KeptOutputs& kept,
                   const std::string& file) {
  StepPlan sp;
  sp.step = &g;
  find_node(sp, g, file, registry);
  const auto& def = sp.node.node->definition;
  check_input_names(g, def, file);
  for (const XSI::InputPortRecord& port : def.inputs) sp.inputs.push_back(plan_input(port, g, kept, file));
  // Checked after the inputs, so a bad input binding is reported first.
  if (g.outputs.empty()) throw app::CaseError(file, g.path + ".outputs", "a step needs at least one output");
  for (std::size_t oi = 0; oi < g.outputs.size(); ++oi) {
    const OutputUse& use = g.outputs[oi];
    const auto it = std::find_if(def.outputs.begin(), def.outputs.end(),
                                 [&](const auto& p) { return p.script_name.str() == use.port; });
    if (it == def.outputs.end())
      throw app::CaseError(file, use.path, "the node " + g.node + " has no output port \"" + app::printable(use.port) + "\"");
    // Each output is resolved against the inputs already planned above, which is why inputs come
    // first.
    const OutputRequest req = resolve_output(*it, sp, use, file);
    check_use(req, use, index, static_cast<int>(oi), kept, file);
    // outputs and uses stay parallel: index oi in both refers to the same output, as run_graph
    // expects.
    sp.outputs.push_back(req);
    sp.uses.push_back(&use);
  }
  return sp;
}

}  // namespace

GraphPlan plan_graph(const Scene& scene, const app::PluginRegistry& registry) {
  // The fallback name is used only in error messages when the scene came from no file.
  const std::string& file = scene.file.empty() ? std::string("(built-in scene)") : scene.file;
  GraphPlan plan;
  KeptOutputs kept;
  // Steps are planned in scene order with one shared kept map, so a step can bind only outputs
  // kept by steps before it.
  for (std::size_t si = 0; si < scene.graph.size(); ++si)
    plan.steps.push_back(plan_step(scene.graph[si], static_cast<int>(si), registry, kept, file));
  return plan;
}

}  // namespace sim
}  // namespace quillmere
