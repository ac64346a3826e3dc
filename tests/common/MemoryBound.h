// The peak resident memory a child process reading a hostile or very large file may reach.
#pragma once

#include <limits>

#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_TEST_SANITIZED 1
#endif
#endif

namespace Varnel::Testing
{
  // Generous: the bombs would take gigabytes, an honest file of large arrays more than a gigabyte
  // at once. Under the address sanitizer, whose quarantine and shadow memory say nothing of the
  // reader's, the memory is not judged.
#ifdef VARNEL_TEST_SANITIZED
  inline constexpr long kRssBoundKb = std::numeric_limits<long>::max();
#else
  inline constexpr long kRssBoundKb = 512L << 10;
#endif
}
