/*
 * Passes each libFuzzer input to fuzzMarkupReaders, which aborts on a disagreement.
 */
#include "FuzzMarkupReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return Varnel::Fuzz::fuzzMarkupReaders(data, size);
}
