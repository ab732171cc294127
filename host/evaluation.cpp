/*
 * Out-of-line helpers for the evaluation header: log wrappers over the host's application log, the
 * port structure lookup, and the strand fallback writer that the strand evaluations call when a
 * check fails.
 */
#include "host/evaluation.h"

#include "host/point_copy.h"

namespace quillmere {

void log_warning(const XSI::CString& message) {
  XSI::Application().LogMessage(message, XSI::Severity::Warning);
}

void log_info(const XSI::CString& message) {
  XSI::Application().LogMessage(message, XSI::Severity::Info);
}

XSI::ULONG structure_of(const XSI::ICENodeContext& context, XSI::ULONG port) {
  XSI::ULONG type = 0, structure = 0, ctx = 0;
  // A port the context cannot describe gives 0, which is not the array code, so is_array reports
  // false for it.
  if (!context.GetPortInfo(port, type, structure, ctx).Succeeded()) return 0;
  return structure;
}

void write_strand_fallback(XSI::ICENodeContext& context, XSI::ULONG strand_port) {
  using XSI::MATH::CVector3f;
  XSI::OutputArray2D<CVector3f> out(context);
  XSI::IndexSet indices(context);
  if (is_array(context, strand_port)) {
    XSI::InputArray2D<CVector3f> strands(context, strand_port);
    for (XSI::ULONG e : indices) {
      const XSI::Span<const CVector3f> in = strands[e];
      pass_through(in, out.Resize(e, in.size()));
    }
  } else {
    for (XSI::ULONG e : indices) {
      XSI::Span<CVector3f> o = out.Resize(e, 1);
      // Resize can hand back a shorter span than asked for, so the origin point is written only
      // into a non-empty span.
      if (!o.empty()) o[0] = CVector3f(0.0f, 0.0f, 0.0f);
    }
  }
}

}  // namespace quillmere
