// Per-thread orientation caches of one stiffness node instance. A "Result" evaluation fills the
// cache of its thread with the solved orientations; an "Orientation" evaluation on the same
// thread reads them back. The table lives in the node instance's user data.
#pragma once

#include <vector>

#include "host/thread_state_table.h"
#include "xsi/xsi.h"

namespace quillmere {
namespace stiffness {

// The solved orientations of a call's elements, block after block in index-set order.
using OrientationCache = std::vector<XSI::MATH::CRotationf>;

// One cache per evaluation thread. The node has no end-evaluation, so the host releases the
// table when the node instance goes away.
using OrientationCacheTable = ThreadStateTable<OrientationCache>;

// Begin-evaluation: creates the instance's table on first use, then grows it to `threads`
// caches. Existing caches keep their content; a larger table is left as it is.
inline void prepare_cache_table(XSI::Context& context, XSI::ULONG threads) {
  prepare_thread_states<OrientationCache>(context, threads);
}

// The cache of `thread`, or null when the instance has no table or no cache for that thread.
inline OrientationCache* thread_cache(const XSI::Context& context, XSI::ULONG thread) {
  return thread_record<OrientationCache>(context, thread);
}

}  // namespace stiffness
}  // namespace quillmere
