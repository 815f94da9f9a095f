// Whether the test program runs under a sanitizer, for the rows that would
// take minutes there: under ThreadSanitizer, and the heaviest under
// AddressSanitizer too, which run natively instead.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define SUPPORT_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SUPPORT_UNDER_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SUPPORT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUPPORT_UNDER_ASAN 1
#endif
#endif

#ifdef SUPPORT_UNDER_TSAN
constexpr bool k_under_thread_sanitizer = true;
#else
constexpr bool k_under_thread_sanitizer = false;
#endif

#ifdef SUPPORT_UNDER_ASAN
constexpr bool k_under_address_sanitizer = true;
#else
constexpr bool k_under_address_sanitizer = false;
#endif
