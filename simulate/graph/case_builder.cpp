/*
 * Builds a PreparedCase for one node evaluation from in-memory payloads. It copies the run
 * settings, has lay_out_inputs place the inputs against the definition, then adds one output plan
 * per request.
 */
#include "simulate/graph/case_builder.h"

#include <utility>

namespace quillmere {
namespace sim {

std::unique_ptr<app::PreparedCase> build_case(const app::NodeRef& node,
                                              const app::NodeCallbacks& callbacks,
                                              const std::string& label, XSI::ULONG elements,
                                              const std::vector<PortPayload>& inputs,
                                              const std::vector<OutputRequest>& outputs,
                                              unsigned threads, unsigned batch,
                                              std::unique_ptr<app::ReadOnlyMemory> reuse) {
  auto prepared = std::make_unique<app::PreparedCase>();
  prepared->file = label;
  prepared->node = node;
  prepared->callbacks = callbacks;
  prepared->elements = elements;
  prepared->threads = threads;
  prepared->batch = batch;
  // The memory of an earlier case is handed on here and may be null.
  app::lay_out_inputs(node.node->definition, inputs, *prepared, std::move(reuse));
  for (const OutputRequest& o : outputs) {
    app::OutputPlan plan;
    plan.port = o.port;
    plan.type = o.type;
    plan.structure = o.structure;
    // An output counts as singleton only when its port's context is exactly Singleton; a port
    // allowing several contexts does not.
    plan.singleton = o.port->context == XSI::code(XSI::ContextType::Singleton);
    prepared->outputs.push_back(plan);
  }
  return prepared;
}

}  // namespace sim
}  // namespace quillmere
