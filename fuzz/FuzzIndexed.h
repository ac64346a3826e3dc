#pragma once
// Indexed access on arbitrary bytes: opening, the index (or its rebuild) and reading every entry.
#include "FuzzInput.h"

#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

namespace Varnel::Fuzz
{

inline int fuzzIndexed(const std::uint8_t* data, std::size_t size)
{
  static const Log::Sink quiet = Log::setSink([](Log::Level, const std::string&) {});
  const std::string& path = Fuzz::writeScratch(data, size, ".mzML");
  IndexedMzMLFile file;
  try
  {
    file.openFile(path); // a damaged file whose index cannot be rebuilt raises
  }
  catch (const Exception::BaseException&)
  {
    return 0;
  }
  if (!file.getParsingSuccess()) return 0;
  for (std::size_t i = 0; i < file.getNrSpectra() && i < 64; ++i)
  {
    try { file.getSpectrumById(static_cast<int>(i)); } catch (const Exception::BaseException&) {}
    // The element read whole, as an item document is made of it.
    if (i < 8)
    {
      try { file.getSpectrumDocument(static_cast<int>(i)); } catch (const Exception::BaseException&) {}
    }
  }
  for (std::size_t i = 0; i < file.getNrChromatograms() && i < 64; ++i)
  {
    try { file.getChromatogramById(static_cast<int>(i)); } catch (const Exception::BaseException&) {}
  }
  return 0;
}
}
