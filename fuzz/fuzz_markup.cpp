/*
 * Hands each libFuzzer input on to fuzzMarkup and returns its result.
 */
#include "FuzzMarkup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return Varnel::Fuzz::fuzzMarkup(data, size);
}
