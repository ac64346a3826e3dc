#pragma once
// The same bytes read as mzML by both markup readers (Xerces-C and the UTF-8 reader): the same
// experiment, or both refuse the document.
#include "FuzzInput.h"

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/xml/Utf8MarkupReader.h>

#include <cstdlib>
#include <string>

namespace Varnel::Fuzz
{
  struct Outcome
  {
    MzMLFile::MapType exp;
    bool refused = false;
    std::string error;
  };

  inline Outcome readWith(const std::string& path, bool utf8)
  {
    const bool before = Internal::Utf8MarkupReader::enabled();
    Internal::Utf8MarkupReader::setEnabled(utf8);
    Outcome outcome;
    try
    {
      MzMLFile().load(path, outcome.exp);
    }
    catch (const Exception::BaseException& e)
    {
      outcome.refused = true;
      outcome.error = e.what();
    }
    Internal::Utf8MarkupReader::setEnabled(before);
    return outcome;
  }

  inline int fuzzMarkupReaders(const std::uint8_t* data, std::size_t size)
  {
    static const Log::Sink quiet = Log::setSink([](Log::Level, const std::string&) {});
    const std::string& path = Fuzz::writeScratch(data, size, ".mzML");
    // One pass on one thread: the readers alone differ.
    WorkerPool::setThreadCount(1);
    const Outcome xerces = readWith(path, false);
    const Outcome utf8 = readWith(path, true);
    WorkerPool::setThreadCount(0);
    if (xerces.refused != utf8.refused) std::abort();
    if (!xerces.refused && !(xerces.exp == utf8.exp)) std::abort();
    return 0;
  }
}
