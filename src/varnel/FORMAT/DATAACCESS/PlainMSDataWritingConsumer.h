// The writing consumer that writes every spectrum and chromatogram as it is handed over, unchanged.
#pragma once

#include <varnel/FORMAT/DATAACCESS/MSDataWritingConsumer.h>

namespace Varnel
{
  /// A writing consumer that writes every item as it comes.
  class PlainMSDataWritingConsumer : public MSDataWritingConsumer
  {
  public:
    explicit PlainMSDataWritingConsumer(String filename) : MSDataWritingConsumer(std::move(filename)) {}

  protected:
    void processSpectrum_(SpectrumType&) override {}
    void processChromatogram_(ChromatogramType&) override {}
  };
}
