// Whether the build runs under AddressSanitizer, which reserves far more address space than a
// program needs: tests of an address space limit cannot run there.
#ifndef TESTING_SANITIZERS_H_
#define TESTING_SANITIZERS_H_

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitized = true;
#else
inline constexpr bool address_sanitized = false;
#endif
#else
inline constexpr bool address_sanitized = false;
#endif

}  // namespace testing_support

#endif  // TESTING_SANITIZERS_H_
