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

    bool operator==(const Acquisition& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && identifier_ == rhs.identifier_;
    }
    bool operator!=(const Acquisition& rhs) const { return !(*this == rhs); }

  private:
    String identifier_;
  };
}
