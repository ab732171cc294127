/*
 * Turns a node table into a host node definition and registers it, and provides the bodies of the
 * load and unload entry points that QUILLMERE_PLUGIN exports. load_plugin sets the plug-in's
 * identity before calling register_node. register_node then goes through the definition steps one
 * after another, and each step's status passes through check.
 */
#include "host/node_registration.h"

namespace quillmere {
namespace {

// An Empty default, or any kind not listed in the switch, gives a default-constructed CValue.
XSI::CValue to_value(const PortDefault& d) {
  switch (d.kind) {
    case PortDefault::Kind::Integer:
      return XSI::CValue(d.integer);
    case PortDefault::Kind::Vector3:
      return XSI::CValue(XSI::MATH::CVector3f(d.x, d.y, d.z));
    case PortDefault::Kind::Empty:
      break;
  }
  return XSI::CValue();
}

// AssertSucceeded gets an empty message and nothing is returned, so a failing step does not stop
// the steps that follow it.
void check(const XSI::CStatus& status) { status.AssertSucceeded(XSI::CString()); }

}  // namespace

XSI::CStatus register_node(XSI::PluginRegistrar& registrar, const NodeTable& table) {
  XSI::ICENodeDef def;
  def = XSI::Application().GetFactory().CreateICENodeDef(table.node_name, table.display_name);

  check(def.PutColor(kNodeColor[0], kNodeColor[1], kNodeColor[2]));
  // The threading model is set only for tables that ask for multi-threading; a custom type is
  // defined only when the table names one.
  if (table.multi_threaded) check(def.PutThreadingModel(XSI::ThreadingModel::MultiThreaded));
  if (table.custom_type != nullptr) {
    const CustomType& t = *table.custom_type;
    check(def.DefineCustomType(t.name, t.display_name, t.description, t.red, t.green, t.blue));
  }
  // Every input port added below joins this single group.
  check(def.AddPortGroup(kPortGroup, 1, 1, XSI::CString()));

  for (const InputPort& p : table.inputs) {
    // There are two host forms of AddInputPort: WithoutMinMax passes no minimum or maximum, and
    // the other form passes empty CValues in those two places, ahead of the constraints.
    if (table.input_form == InputForm::WithoutMinMax) {
      check(def.AddInputPort(p.id, kPortGroup, code(p.type), code(p.structure), code(p.context),
                             p.display_name, p.script_name, to_value(p.default_value),
                             p.constraints.type, p.constraints.structure,
                             p.constraints.context));
    } else {
      check(def.AddInputPort(p.id, kPortGroup, code(p.type), code(p.structure), code(p.context),
                             p.display_name, p.script_name, to_value(p.default_value),
                             XSI::CValue(), XSI::CValue(), p.constraints.type,
                             p.constraints.structure, p.constraints.context));
    }
  }
  // Output ports take no port group argument.
  for (const OutputPort& p : table.outputs) {
    check(def.AddOutputPort(p.id, code(p.type), code(p.structure), code(p.context),
                            p.display_name, p.script_name, p.constraints.type,
                            p.constraints.structure, p.constraints.context));
  }

  XSI::PluginItem item = registrar.RegisterICENode(def);
  item.PutCategories(table.category);
  return XSI::CStatus::OK;
}

XSI::CStatus load_plugin(XSI::PluginRegistrar& registrar, const NodeTable& table) {
  registrar.PutAuthor(kAuthor);
  registrar.PutName(table.plugin_name);
  registrar.PutVersion(table.version_major, table.version_minor);
  register_node(registrar, table);
  return XSI::CStatus::OK;
}

XSI::CStatus unload_plugin(const XSI::PluginRegistrar& registrar) {
  // The name is read back from the registrar, so it is the one load_plugin set with PutName.
  XSI::CString message = registrar.GetName();
  message += " has been unloaded.";
  XSI::Application().LogMessage(message, XSI::Severity::Verbose);
  return XSI::CStatus::OK;
}

}  // namespace quillmere
