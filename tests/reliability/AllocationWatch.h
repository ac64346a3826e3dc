#pragma once
// The largest single allocation of the test program since the last reset, and the peak of
// the bytes held at once. Readers must never
// allocate out of proportion to their input; this catches an allocation sized from a count in a
// file before it succeeds or fails. Not available under AddressSanitizer, which owns operator new.

#include <cstddef>

namespace Varnel::Test::AllocationWatch
{
  /// False when the watch is not built in (sanitizer builds).
  bool available();
  void reset();
  std::size_t largest();
  /// The most bytes held at once (through operator new) since the last reset, beyond what was
  /// held at the reset.
  std::size_t peak();
}
