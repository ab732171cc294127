// Moving strand points between the host's vector type and the kernels' Vec3f.
#pragma once

#include <vector>

#include "common/span.h"
#include "common/vec3.h"
#include "xsi/xsi.h"

namespace quillmere {

inline Vec3f to_vec3(const XSI::MATH::CVector3f& v) { return {v.x, v.y, v.z}; }
inline XSI::MATH::CVector3f to_host(Vec3f v) { return {v.x, v.y, v.z}; }

// Replaces `out` with the points of `in`, keeping its storage.
inline void copy_points(XSI::Span<const XSI::MATH::CVector3f> in, std::vector<Vec3f>& out) {
  out.resize(in.size());
  for (XSI::ULONG i = 0; i < in.size(); ++i) out[i] = to_vec3(in[i]);
}

// Writes the first out.size() points of `in` into `out`.
inline void write_points(const std::vector<Vec3f>& in, XSI::Span<XSI::MATH::CVector3f> out) {
  for (XSI::ULONG i = 0; i < out.size() && i < in.size(); ++i) out[i] = to_host(in[i]);
}

// A host sub-array as the kernels' span type.
template <class T>
Span<T> view(XSI::Span<T> values) {
  return {values.data(), values.size()};
}

// Passes a strand through unchanged: its points copied into an output sized for them.
inline void pass_through(XSI::Span<const XSI::MATH::CVector3f> in,
                         XSI::Span<XSI::MATH::CVector3f> out) {
  for (XSI::ULONG i = 0; i < out.size() && i < in.size(); ++i) out[i] = in[i];
}

}  // namespace quillmere
