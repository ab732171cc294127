/*
 * Computes out[i] = 1 / sqrt(in[i]) with Highway: foreach_target re-includes this file once per
 * compiled instruction set, building one SqrtDivide in each target namespace, and the HWY_ONCE
 * block exports them as a table that sqrt_divide dispatches through to the best target this CPU
 * runs.
 */
#include "bench/support/sqrt_divide.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench/support/sqrt_divide.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace quillmere {
namespace bench {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void SqrtDivide(const float* in, float* out, std::size_t n) {
  const hn::ScalableTag<float> df;
  const auto one = hn::Set(df, 1.0f);
  // There is no scalar tail, so n must be a multiple of the lane count; whole vectors are loaded
  // and stored unaligned.
  for (std::size_t i = 0; i < n; i += hn::Lanes(df)) {
    hn::StoreU(one / hn::Sqrt(hn::LoadU(df, in + i)), df, out + i);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace bench
}  // namespace quillmere
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quillmere {
namespace bench {

HWY_EXPORT(SqrtDivide);

void sqrt_divide(const float* in, float* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(SqrtDivide)(in, out, n);
}

}  // namespace bench
}  // namespace quillmere
#endif  // HWY_ONCE
