/*
 * Hands each libFuzzer input on to fuzzChemistry and returns its result.
 */
#include "FuzzChemistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return Varnel::Fuzz::fuzzChemistry(data, size);
}
