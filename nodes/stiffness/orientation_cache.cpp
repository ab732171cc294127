/*
 * Keeps one OrientationCache per evaluation thread in a table held as the context's user data.
 * prepare_cache_table creates the table on first call, hands it to the context with release as its
 * deleter, and grows it to the thread count. Until it has run, thread_cache returns null.
 */
#include "nodes/stiffness/orientation_cache.h"

#include <memory>

namespace quillmere {
namespace stiffness {

void OrientationCacheTable::release(void* table) {
  // Called with the pointer stored beside `release`, which deletes it as the table type.
  delete static_cast<OrientationCacheTable*>(table);
}

void prepare_cache_table(XSI::Context& context, XSI::ULONG threads) {
  auto* table = static_cast<OrientationCacheTable*>(static_cast<void*>(context.GetUserData()));
  if (table == nullptr) {
    auto created = std::make_unique<OrientationCacheTable>();
    // On failure `created` still owns the table and deletes it on return, so the instance stays
    // without a table and thread_cache keeps returning null.
    if (!context.PutUserData(XSI::CValue(created.get(), &OrientationCacheTable::release))
             .Succeeded()) {
      return;
    }
    // Ownership is released only after the context holds the pointer, so the table has one owner
    // at every point.
    table = created.release();
  }
  // Grows only: resize keeps the existing caches and their contents.
  if (table->caches.size() < threads) table->caches.resize(threads);
}

OrientationCache* thread_cache(const XSI::Context& context, XSI::ULONG thread) {
  auto* table = static_cast<OrientationCacheTable*>(static_cast<void*>(context.GetUserData()));
  // A thread index at or past the table size, for example 4 in a table of 4, gets no cache.
  if (table == nullptr || thread >= table->caches.size()) return nullptr;
  return &table->caches[thread];
}

}  // namespace stiffness
}  // namespace quillmere
