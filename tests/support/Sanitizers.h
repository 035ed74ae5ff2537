#pragma once
// Whether the tests run under the sanitizers (the clang build with
// AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CUBEFLOW_SANITIZED_BUILD 1
#endif
#endif

#ifdef CUBEFLOW_SANITIZED_BUILD
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Skips a test that runs its process out of descriptors: the sanitizers' own
// checks take descriptors (the vptr check a pipe for each object it reads),
// and out of them they report errors that are not.
#define SKIP_WHERE_SANITIZERS_NEED_DESCRIPTORS() \
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build cannot run out of descriptors"
