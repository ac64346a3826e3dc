#pragma once
// Reading a whole mzML document from arbitrary bytes, through the SAX handler and the decoders.
// Every failure must be a library exception; every spectrum that comes out must be consistent.
#include "FuzzInput.h"

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/WorkerPool.h>

#include <cstdlib>

namespace Varnel::Fuzz
{

class CountingConsumer : public Interfaces::IMSDataConsumer<MzMLFile::MapType>
{
public:
  std::uint64_t expected = 0, consumed = 0;
  void consumeSpectrum(SpectrumType&) override { ++consumed; }
  void consumeChromatogram(ChromatogramType&) override {}
  void setExpectedSize(std::uint64_t spectra, std::uint64_t) override { expected = spectra; }
  void setExperimentalSettings(const ExperimentalSettings&) override {}
};

inline void transformAgrees(const std::string& path)
{
  CountingConsumer consumer;
  try
  {
    MzMLFile().transform(path, &consumer);
  }
  catch (const Exception::BaseException& e)
  {
    // Reported as a change of the file, which did not change: the passes disagree.
    if (std::string(e.what()).find("changed while it was read") != std::string::npos) std::abort();
    return;
  }
  if (consumer.expected != consumer.consumed) std::abort();
}

/// Lists cut at every item while alive, so that small inputs are read on several threads too.
struct EveryItemARange
{
  EveryItemARange() { MzMLFile::setParallelRangeSize(1); }
  ~EveryItemARange() { MzMLFile::setParallelRangeSize(0); }
};

/// A read on several threads must give what one pass gives: the experiment, or the error text.
inline void onePassAgrees(const std::string& path, const PeakFileOptions& options, const MzMLFile::MapType& exp,
                          const std::string& error)
{
  MzMLFile file;
  file.setOptions(options);
  MzMLFile::MapType again;
  std::string again_error;
  WorkerPool::setThreadCount(1);
  try
  {
    file.load(path, again);
  }
  catch (const Exception::BaseException& e)
  {
    again_error = e.what();
  }
  WorkerPool::setThreadCount(0);
  // A refusal of the markup (past a limit, a NUL byte) within a document's first megabyte comes
  // before that document is parsed: a fault in front of it that the read in pieces meets first,
  // in the prefix it parses on its own, may be reported there instead. Both refuse the file.
  const auto refused = [](const std::string& e) { return e.find("' is refused: ") != std::string::npos; };
  if (!error.empty() && !again_error.empty() && (refused(error) || refused(again_error))) return;
  if (again_error != error || (error.empty() && !(again == exp))) std::abort();
}

inline int fuzzMzml(const std::uint8_t* data, std::size_t size)
{
  static const Log::Sink quiet = Log::setSink([](Log::Level, const std::string&) {});
  const std::string& path = Fuzz::writeScratch(data, size, ".mzML");
  const EveryItemARange ranges;
  MzMLFile file;
  // A pool of one also runs the flush after every spectrum and chromatogram.
  if (size > 0 && (data[size - 1] & 1)) file.getOptions().setMaxDataPoolSize(1);
  // Small bounds on array text and on the pool's bytes, so that small inputs reach them.
  if (size > 2 && (data[size - 3] & 1))
  {
    file.getOptions().setMaxBinaryTextSize(4096);
    file.getOptions().setMaxDataPoolBytes(8192);
  }
  MzMLFile::MapType exp;
  const std::uint64_t ranges_before = MzMLFile::parallelRanges();
  try
  {
    file.load(path, exp);
  }
  catch (const Exception::BaseException& e)
  {
    if (MzMLFile::parallelRanges() != ranges_before) onePassAgrees(path, file.getOptions(), exp, e.what());
    return 0;
  }
  if (MzMLFile::parallelRanges() != ranges_before) onePassAgrees(path, file.getOptions(), exp, std::string());
  // Extra arrays follow the peaks that were kept; none may outgrow them.
  for (const auto& s : exp)
  {
    for (const auto& a : s.getFloatArrays()) if (a.size() > s.size()) std::abort();
    for (const auto& a : s.getIntegerArrays()) if (a.size() > s.size()) std::abort();
    for (const auto& a : s.getStringArrays()) if (a.size() > s.size()) std::abort();
  }
  for (const auto& c : exp.getChromatograms())
  {
    for (const auto& a : c.getFloatArrays()) if (a.size() > c.size()) std::abort();
    for (const auto& a : c.getIntegerArrays()) if (a.size() > c.size()) std::abort();
    for (const auto& a : c.getStringArrays()) if (a.size() > c.size()) std::abort();
  }
  exp.updateRanges();
  // The counting pass of transform must agree with its reading pass on a file that stays as it is.
  if (size > 1 && (data[size - 2] & 1)) transformAgrees(path);
  return 0;
}
}
