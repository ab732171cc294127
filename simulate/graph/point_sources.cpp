// A step whose output is applied to the strands point by point must read the strands' own
// points: its nodes lay the output out like that input, so an unbound input (the port's default,
// one point for every strand) or a singleton list (every strand reading the same whole list)
// gives outputs of the wrong size, which would stop the run only after frame 0.
#include "app/errors.h"
#include "simulate/graph/graph.h"

namespace quillmere {
namespace sim {
namespace {

bool applied_per_point(const OutputUse& use, const OutputRequest& req) {
  switch (use.apply) {
    case OutputUse::Apply::Keep: return false;
    case OutputUse::Apply::Hits:
    case OutputUse::Apply::Contact: return req.port->context != kSingletonContext;
    default: return true;
  }
}

// The input that the output follows point by point: the first vector array input under the
// output's context constraint. -1 when the node has none.
int point_input(const XSI::NodeDefinitionRecord& def, const XSI::OutputPortRecord& out) {
  if (out.constraints.context == XSI::kNoConstraint) return -1;
  for (std::size_t i = 0; i < def.inputs.size(); ++i) {
    const XSI::InputPortRecord& in = def.inputs[i];
    if (in.type == kVector3 && (in.structure & kArray) != 0 && in.constraints.context == out.constraints.context)
      return static_cast<int>(i);
  }
  return -1;
}

void check_step(const StepPlan& sp, const std::string& file) {
  const GraphStep& g = *sp.step;
  const XSI::NodeDefinitionRecord& def = sp.node.node->definition;
  for (std::size_t oi = 0; oi < sp.outputs.size(); ++oi) {
    const OutputUse& use = *sp.uses[oi];
    if (!applied_per_point(use, sp.outputs[oi])) continue;
    const int ii = point_input(def, *sp.outputs[oi].port);
    if (ii < 0) continue;
    const std::string port = app::printable(def.inputs[static_cast<std::size_t>(ii)].script_name.str());
    const InputSource& src = sp.inputs[static_cast<std::size_t>(ii)];
    const std::string why = "the output \"" + app::printable(use.port) + "\" is applied to the strands point by point "
                            "and follows the input \"" + port + "\", which must carry each strand's points "
                            "(e.g. \"positions\")";
    if (src.binding == nullptr)
      throw app::CaseError(file, g.path + ".inputs", why + "; unbound, it reads the port's default, "
                                                                   "one point for every strand");
    if (src.shape.singleton)
      throw app::CaseError(file, src.binding->path, why + ", not one list for the whole evaluation");
  }
}

}  // namespace

void check_point_sources(const GraphPlan& plan, const std::string& file) {
  for (const StepPlan& sp : plan.steps) check_step(sp, file);
}

}  // namespace sim
}  // namespace quillmere
