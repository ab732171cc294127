/*
 * Records node definitions: Factory creates an empty named definition, and ICENodeDef attaches to
 * it through a CRef and appends colour, threading model, custom types, port groups and ports.
 * PluginRegistrar copies the finished definition into a registered node, whose categories
 * PluginItem collects. Every setter returns Fail and leaves the definition unchanged when the
 * handle is empty or an argument is refused. Port groups must be added before the input ports that
 * name them, and input and output ids share one set of ids. Registration copies the record, so
 * later calls on the ICENodeDef do not reach the registered node.
 */
#include "xsi/registration.h"

#include <algorithm>

namespace XSI {
namespace {

bool known_structure(ULONG s) {
  return s >= code(Structure::Single) && s <= code(Structure::Any);
}
// Context is a bit mask: at least one bit must be set and none outside Any's bits, so 0 fails.
bool known_context(ULONG c) { return c != 0 && (c & ~code(ContextType::Any)) == 0; }
bool known_type(ULONG t) {
  constexpr ULONG kKnownTypes = code(DataType::AnyPlain) | code(DataType::Shape) |
                                code(DataType::Custom) | code(DataType::String);
  // Also a mask: any nonzero combination of the plain, shape, custom and string bits passes, so
  // one port may accept several types.
  return t != 0 && (t & ~kKnownTypes) == 0;
}

bool input_id_taken(const NodeDefinitionRecord& d, ULONG id) {
  return std::any_of(d.inputs.begin(), d.inputs.end(),
                     [id](const InputPortRecord& p) { return p.id == id; });
}

bool output_id_taken(const NodeDefinitionRecord& d, ULONG id) {
  return std::any_of(d.outputs.begin(), d.outputs.end(),
                     [id](const OutputPortRecord& p) { return p.id == id; });
}

bool group_known(const NodeDefinitionRecord& d, ULONG id) {
  return std::any_of(d.port_groups.begin(), d.port_groups.end(),
                     [id](const PortGroupRecord& g) { return g.id == id; });
}

bool in_colour_range(int v) { return v >= 0 && v <= 255; }

}  // namespace

CRef Factory::CreateICENodeDef(const CString& name, const CString& display_name,
                               CStatus* status) const {
  // An empty name yields a null CRef; status is written only when a pointer was passed.
  if (name.IsEmpty()) {
    if (status) *status = CStatus::Fail;
    return CRef();
  }
  auto def = std::make_shared<NodeDefinitionRecord>();
  def->name = name;
  def->display_name = display_name;
  if (status) *status = CStatus::OK;
  return CRef(std::move(def));
}

ICENodeDef& ICENodeDef::operator=(const CRef& ref) {
  // Shares the record the CRef holds, so several ICENodeDef objects assigned from one CRef edit
  // the same definition.
  definition_ = ref.definition();
  return *this;
}

CStatus ICENodeDef::PutColor(int red, int green, int blue) {
  if (!definition_ || !in_colour_range(red) || !in_colour_range(green) || !in_colour_range(blue))
    return CStatus::Fail;
  definition_->red = red;
  definition_->green = green;
  definition_->blue = blue;
  return CStatus::OK;
}

CStatus ICENodeDef::PutThreadingModel(ThreadingModel model) {
  if (!definition_) return CStatus::Fail;
  definition_->threading_model = code(model);
  return CStatus::OK;
}

CStatus ICENodeDef::DefineCustomType(const CString& name, const CString& display_name,
                                     const CString& description, int red, int green, int blue) {
  if (!definition_ || name.IsEmpty() || !in_colour_range(red) || !in_colour_range(green) ||
      !in_colour_range(blue))
    return CStatus::Fail;
  // Custom type names must be unique within the definition; display name and description are not
  // checked.
  for (const CustomTypeRecord& t : definition_->custom_types)
    if (t.name == name) return CStatus::Fail;
  definition_->custom_types.push_back({name, display_name, description, red, green, blue});
  return CStatus::OK;
}

CStatus ICENodeDef::AddPortGroup(ULONG id, ULONG min_instances, ULONG max_instances,
                                 const CString& name) {
  // Group ids must be unique and min must not exceed max; equal bounds, e.g. 2 and 2, give a fixed
  // instance count.
  if (!definition_ || group_known(*definition_, id) || min_instances > max_instances)
    return CStatus::Fail;
  definition_->port_groups.push_back({id, min_instances, max_instances, name});
  return CStatus::OK;
}

CStatus ICENodeDef::AddInputPort(ULONG id, ULONG group, ULONG type, ULONG structure,
                                 ULONG context, const CString& display_name,
                                 const CString& script_name, const CValue& default_value,
                                 const CValue& min_value, const CValue& max_value,
                                 LONG type_constraint, LONG structure_constraint,
                                 LONG context_constraint) {
  // An id already used by an input or an output is refused, and the group must have been added
  // first; the display name may be empty but the script name may not.
  if (!definition_ || input_id_taken(*definition_, id) || output_id_taken(*definition_, id) ||
      !group_known(*definition_, group) || !known_type(type) || !known_structure(structure) ||
      !known_context(context) || script_name.IsEmpty())
    return CStatus::Fail;
  InputPortRecord p;
  p.id = id;
  p.group = group;
  p.type = type;
  p.structure = structure;
  p.context = context;
  p.display_name = display_name;
  p.script_name = script_name;
  p.default_value = default_value;
  // This overload always records bounds, even when min and max are empty values; the shorter
  // overload clears the flag afterwards.
  p.has_min_max = true;
  p.min_value = min_value;
  p.max_value = max_value;
  p.constraints = {type_constraint, structure_constraint, context_constraint};
  definition_->inputs.push_back(std::move(p));
  return CStatus::OK;
}

CStatus ICENodeDef::AddInputPort(ULONG id, ULONG group, ULONG type, ULONG structure,
                                 ULONG context, const CString& display_name,
                                 const CString& script_name, const CValue& default_value,
                                 LONG type_constraint, LONG structure_constraint,
                                 LONG context_constraint) {
  const CStatus st = AddInputPort(id, group, type, structure, context, display_name, script_name,
                                  default_value, CValue(), CValue(), type_constraint,
                                  structure_constraint, context_constraint);
  // Delegates every check, then clears has_min_max on the port just appended; back() is that port
  // because a successful call pushes it last.
  if (st.Succeeded()) definition_->inputs.back().has_min_max = false;
  return st;
}

CStatus ICENodeDef::AddOutputPort(ULONG id, ULONG type, ULONG structure, ULONG context,
                                  const CString& display_name, const CString& script_name,
                                  LONG type_constraint, LONG structure_constraint,
                                  LONG context_constraint) {
  if (!definition_ || input_id_taken(*definition_, id) || output_id_taken(*definition_, id) ||
      !known_type(type) || !known_structure(structure) || !known_context(context) ||
      script_name.IsEmpty())
    return CStatus::Fail;
  OutputPortRecord p;
  p.id = id;
  p.type = type;
  p.structure = structure;
  p.context = context;
  p.display_name = display_name;
  p.script_name = script_name;
  p.constraints = {type_constraint, structure_constraint, context_constraint};
  definition_->outputs.push_back(std::move(p));
  return CStatus::OK;
}

PluginItem PluginRegistrar::RegisterICENode(const ICENodeDef& definition) {
  // An invalid definition registers nothing and returns an empty item, whose PutCategories then
  // fails.
  if (!definition.IsValid()) return PluginItem();
  auto node = std::make_unique<RegisteredNode>();
  node->definition = *definition.definition();
  nodes_.push_back(std::move(node));
  // Each node lives behind its own unique_ptr, so this pointer stays valid as nodes_ grows.
  return PluginItem(nodes_.back().get());
}

CStatus PluginItem::PutCategories(const CString& categories) {
  if (node_ == nullptr) return CStatus::Fail;
  // Each call appends another entry; duplicates are kept.
  node_->categories.push_back(categories);
  return CStatus::OK;
}

}  // namespace XSI
