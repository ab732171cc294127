// The attribute gather node: identity, port table and evaluation callback. "Array" receives the
// values of a per-point attribute laid end to end, "IDs" the end offset of every element's values.
#include "host/evaluation.h"
#include "host/node_registration.h"
#include "nodes/attribute_gather/dovrik_node.h"
#include "nodes/attribute_gather/element_types.h"
#include "nodes/attribute_gather/gather.h"

namespace quillmere {
namespace attribute_gather {
namespace {



bool is_array_structure(XSI::ULONG structure) {
  return structure == XSI::code(Structure::Array);
}

// "Array": both outputs are singletons, so everything goes into sub-array 0, and the elements are
// those of the attribute's port rather than the call's index set.
template <class T>
void gather_values(XSI::ICENodeContext& context, XSI::ULONG structure) {
  XSI::OutputArray2D<T> array(context);
  if (is_array_structure(structure)) {
    XSI::InputArray2D<T> attribute(context, kAttribute);
    XSI::IndexSet elements(context, kAttribute, 0);
    // Sized once, then filled; a constant attribute repeats its sub-array for every element.
    auto out = array.Resize(0, total_length(elements, attribute));
    concatenate(elements, attribute, out);
  } else {
    XSI::InputArray<T> attribute(context, kAttribute);
    XSI::IndexSet elements(context, kAttribute, 0);
    auto out = array.Resize(0, attribute.GetCount());
    place_by_index(elements, attribute, out);
  }
}

// "IDs": reads only lengths; the element type matters only for acquiring the attribute.
template <class T>
void gather_offsets(XSI::ICENodeContext& context, XSI::ULONG structure) {
  XSI::OutputArray2D<XSI::LONG> ids(context);
  if (is_array_structure(structure)) {
    XSI::InputArray2D<T> attribute(context, kAttribute);
    auto out = ids.Resize(0, attribute.GetCount());
    XSI::IndexSet elements(context, kAttribute, 0);
    end_offsets(elements, attribute, out);
  } else {
    XSI::InputArray<T> attribute(context, kAttribute);
    auto out = ids.Resize(0, attribute.GetCount());
    XSI::IndexSet elements(context, kAttribute, 0);
    count_up(elements, out);
  }
}

// Custom data and strings cannot be gathered: the evaluated output becomes one entry holding the
// zero value of its type. "IDs" is acquired with its own type, integer, so that its entry exists.
void refuse(XSI::ICENodeContext& context, XSI::ULONG output, XSI::ULONG type,
            const char* message) {
  if (output == kIds) {
    XSI::OutputArray2D<XSI::LONG> ids(context);
    XSI::UntypedInputArray attribute(context, type, kAttribute, /*two_d=*/true);
    auto out = ids.Resize(0, 1);
    if (!out.empty()) out[0] = 0;
    log_info(message);
  } else {
    // The host has no storage for these types that a node writes; its new entry is empty.
    XSI::UntypedOutputArray2D array(context, type);
    XSI::UntypedInputArray attribute(context, type, kAttribute, /*two_d=*/true);
    array.Resize(0, 1);
    log_info(message);
  }
}

void evaluate(XSI::ICENodeContext& context) {
  const XSI::ULONG output = context.GetEvaluatedOutputPortID();
  if (output != kArray && output != kIds) return;

  XSI::ULONG type = 0, structure = 0, port_context = 0;
  context.GetPortInfo(kAttribute, type, structure, port_context);
  if (port_context == XSI::code(ContextType::Singleton)) {
    log_info("Invalid input: Attribute is singleton.");
    return;
  }
  if (type == XSI::code(DataType::Custom)) {
    refuse(context, output, type, "Custom data is not supported.");
    return;
  }
  if (type == XSI::code(DataType::String)) {
    refuse(context, output, type, "Strings are not supported.");
    return;
  }
  visit_element_type(type, [&](auto element) {
    using T = typename decltype(element)::type;
    if (output == kArray) {
      gather_values<T>(context, structure);
    } else {
      gather_offsets<T>(context, structure);
    }
  });
}

}  // namespace
}  // namespace attribute_gather
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::attribute_gather::kTable)

QUILLMERE_EXPORT XSI::CStatus Dovrik_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Dovrik", context, quillmere::attribute_gather::evaluate);
}
