#pragma once
// One on-disc experiment shared by two threads on arbitrary bytes: items, documents, look-ups
// and the metadata asked for side by side (a wrong offset makes one of them rebuild the index
// while the other reads).
#include "FuzzInput.h"

#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include <thread>

namespace Varnel::Fuzz
{

inline int fuzzOnDiscThreads(const std::uint8_t* data, std::size_t size)
{
  static const Log::Sink quiet = Log::setSink([](Log::Level, const std::string&) {});
  const std::string& path = Fuzz::writeScratch(data, size, ".mzML");
  OnDiscMSExperiment<> exp;
  try
  {
    // With metadata only for inputs of odd length: both ways of serving items are tried.
    if (!exp.openFile(path, size % 2 == 0)) return 0;
  }
  catch (const Exception::BaseException&)
  {
    return 0;
  }
  const std::uint64_t spectra = std::min<std::uint64_t>(exp.getNrSpectra(), 16);
  const std::uint64_t chromatograms = std::min<std::uint64_t>(exp.getNrChromatograms(), 16);
  auto reader = [&](bool forward) {
    for (std::uint64_t k = 0; k < spectra; ++k)
    {
      const std::uint64_t i = forward ? k : spectra - 1 - k;
      try { exp.readSpectrum(i); } catch (const Exception::BaseException&) {}
      try { exp.getSpectrumByNativeId(exp.getIndex().getSpectrumNativeId(int(i))); } catch (const Exception::BaseException&) {}
      if (!forward && k == 0)
      {
        try { exp.getMetaData(); } catch (const Exception::BaseException&) {}
      }
    }
    for (std::uint64_t k = 0; k < chromatograms; ++k)
    {
      const std::uint64_t i = forward ? k : chromatograms - 1 - k;
      try { exp.getChromatogram(i); } catch (const Exception::BaseException&) {}
    }
  };
  std::thread other(reader, false);
  reader(true);
  other.join();
  return 0;
}
}
