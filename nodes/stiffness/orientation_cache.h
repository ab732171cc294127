// Per-thread orientation caches of one stiffness node instance. A "Result" evaluation fills the
// cache of its thread with the solved orientations; an "Orientation" evaluation on the same
// thread reads them back. The table lives in the node instance's user data.
#pragma once

#include <vector>

#include "xsi/xsi.h"

namespace quillmere {
namespace stiffness {

// The solved orientations of a call's elements, block after block in index-set order.
using OrientationCache = std::vector<XSI::MATH::CRotationf>;

struct OrientationCacheTable {
  std::vector<OrientationCache> caches;  // one per evaluation thread; grows, never shrinks

  // Frees a table that was handed out as user data. The host calls it when the node instance
  // goes away, never inside a graph evaluation.
  static void release(void* table);
};

// Begin-evaluation: creates the instance's table on first use, then grows it to `threads`
// caches. Existing caches keep their content; a larger table is left as it is.
void prepare_cache_table(XSI::Context& context, XSI::ULONG threads);

// The cache of `thread`, or null when the instance has no table or no cache for that thread
// (begin-evaluation did not run for this thread count).
OrientationCache* thread_cache(const XSI::Context& context, XSI::ULONG thread);

}  // namespace stiffness
}  // namespace quillmere
