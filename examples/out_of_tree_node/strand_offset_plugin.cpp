// An example node library: moves every point of each element's strand by the element's offset.
// It shows the whole of a node: identity and port table as data, the two plug-in entry points,
// and one evaluation callback that walks the index set.
#include "host/evaluation.h"
#include "host/node_registration.h"
#include "host/point_copy.h"

namespace strand_offset {
namespace {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;
using XSI::MATH::CVector3f;

enum Port : XSI::ULONG {
  kStrands = 0,
  kOffset = 1,
  kResult = 200,
};

constexpr quillmere::InputPort kInputs[] = {
    {kStrands, "Strands", "Strands", DataType::Vector3, Structure::Array,
     ContextType::SingletonOrPerPoint, quillmere::vector3_default(1, 1, 1), {-1, -1, 402}},
    {kOffset, "Offset", "Offset", DataType::Vector3, Structure::Single,
     ContextType::SingletonOrPerPoint, quillmere::vector3_default(0, 0, 0), {-1, 401, 402}},
};

constexpr quillmere::OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array,
     ContextType::SingletonOrPerPoint, {-1, -1, 402}},
};

constexpr quillmere::NodeTable kTable = {
    "Strand Offset Plugin", 1, 0, "Strand_Offset", "Strand Offset", "Quillmere Examples",
    /*multi_threaded=*/true, /*custom_type=*/nullptr, quillmere::InputForm::WithMinMax,
    kInputs, kOutputs,
};

constexpr quillmere::ArrayCheck kArrayChecks[] = {
    {kStrands, "Strand_Offset: Strand input is not an array. Aborting."},
};

void evaluate(XSI::ICENodeContext& context) {
  if (context.GetEvaluatedOutputPortID() != kResult) return;
  if (!quillmere::check_arrays(context, kArrayChecks)) {
    quillmere::write_strand_fallback(context, kStrands);
    return;
  }

  XSI::OutputArray2D<CVector3f> result(context);
  XSI::InputArray2D<CVector3f> strands(context, kStrands);
  XSI::InputArray<CVector3f> offsets(context, kOffset);
  XSI::IndexSet indices(context);
  for (XSI::ULONG e : indices) {
    const XSI::Span<const CVector3f> points = strands[e];
    const XSI::Span<CVector3f> out = result.Resize(e, points.size());
    const quillmere::Vec3f offset = quillmere::to_vec3(offsets[e]);
    for (XSI::ULONG i = 0; i < out.size(); ++i)
      out[i] = quillmere::to_host(quillmere::to_vec3(points[i]) + offset);
  }
}

}  // namespace
}  // namespace strand_offset

QUILLMERE_PLUGIN(strand_offset::kTable)

QUILLMERE_EXPORT XSI::CStatus Strand_Offset_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Strand_Offset", context, strand_offset::evaluate);
}
