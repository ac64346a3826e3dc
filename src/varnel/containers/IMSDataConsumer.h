// The interface through which a producer such as the mzML reader hands over spectra and
// chromatograms one at a time.
#pragma once

#include <varnel/containers/MSExperiment.h>
#include <varnel/core/metadata/ExperimentalSettings.h>

#include <cstdint>

namespace Varnel::Interfaces
{
  /// Receives spectra and chromatograms one at a time from a producer such as the mzML reader.
  ///
  /// Producers call setExpectedSize and setExperimentalSettings at most once each, in this order,
  /// before the first item, and may call neither; then every spectrum and chromatogram in document
  /// order. Items stay owned by the producer: a consumer may change one in place but must not keep
  /// a reference to it after the call returns. The producer never owns the consumer.
  template<typename ExperimentType = MSExperiment<Peak1D, ChromatogramPeak>>
  class IMSDataConsumer
  {
  public:
    using SpectrumType = typename ExperimentType::SpectrumType;
    using ChromatogramType = typename ExperimentType::ChromatogramType;

    virtual ~IMSDataConsumer() = default;

    virtual void consumeSpectrum(SpectrumType& spectrum) = 0;
    virtual void consumeChromatogram(ChromatogramType& chromatogram) = 0;
    virtual void setExpectedSize(std::uint64_t expected_spectra, std::uint64_t expected_chromatograms) = 0;
    virtual void setExperimentalSettings(const ExperimentalSettings& settings) = 0;
  };
}
