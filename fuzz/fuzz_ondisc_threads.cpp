/*
 * Passes each libFuzzer input to fuzzOnDiscThreads, where two threads read it.
 */
#include "FuzzOnDiscThreads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return Varnel::Fuzz::fuzzOnDiscThreads(data, size);
}
