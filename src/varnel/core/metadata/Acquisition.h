// One scan of a spectrum's scan list.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

namespace Varnel
{
  /// One scan that went into a spectrum.
  class Acquisition : public MetaInfoInterface
  {
  public:
    /// Identifier of the scan in an external file (mzML's "externalSpectrumID"); empty when none.
    const String& getIdentifier() const { return identifier_; }
    void setIdentifier(const String& identifier) { identifier_ = identifier; }

    /// Id of the instrument configuration the scan was taken with; empty for the run's default.
    const String& getInstrumentConfigurationRef() const { return instrument_configuration_ref_; }
    void setInstrumentConfigurationRef(const String& ref) { instrument_configuration_ref_ = ref; }

    /// Native ID of the spectrum of this document the scan is (a constituent of a merged
    /// spectrum); empty when none.
    const String& getSpectrumRef() const { return spectrum_ref_; }
    void setSpectrumRef(const String& ref) { spectrum_ref_ = ref; }

    bool operator==(const Acquisition& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && identifier_ == rhs.identifier_ &&
             instrument_configuration_ref_ == rhs.instrument_configuration_ref_ && spectrum_ref_ == rhs.spectrum_ref_;
    }
    bool operator!=(const Acquisition& rhs) const { return !(*this == rhs); }

  private:
    String identifier_;
    String instrument_configuration_ref_;
    String spectrum_ref_;
  };
}
