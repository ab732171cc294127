#pragma once

// Whether this test program was built with a sanitizer runtime. Those runtimes reserve terabytes
// of address space for their shadow memory, so a program built with them cannot start under an
// address-space limit at all: tests of such limits skip themselves there.
namespace quillmere {
namespace testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace testing
}  // namespace quillmere
