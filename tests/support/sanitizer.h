// Whether the test program runs under ThreadSanitizer, for the rows that
// would take it minutes there and are run natively and under the other
// sanitizers instead.
#pragma once

#if defined(__SANITIZE_THREAD__)
constexpr bool k_under_thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool k_under_thread_sanitizer = true;
#else
constexpr bool k_under_thread_sanitizer = false;
#endif
#else
constexpr bool k_under_thread_sanitizer = false;
#endif
