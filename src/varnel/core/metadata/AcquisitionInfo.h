// A spectrum's scan list: its scans and how they were combined.
#pragma once

#include <varnel/core/metadata/Acquisition.h>
#include <varnel/core/metadata/MetaInfoInterface.h>

#include <vector>

namespace Varnel
{
  /// The scans combined into one spectrum, and how they were combined.
  /// It is the sequence of its acquisitions (push_back, back, size, ...) and carries meta values
  /// of its own, which belong to the scan list as a whole.
  class AcquisitionInfo : public std::vector<Acquisition>, public MetaInfoInterface
  {
  public:
    /// Name of the combination term ("no combination", "sum of spectra", ...); empty when unknown.
    const String& getMethodOfCombination() const { return method_of_combination_; }
    void setMethodOfCombination(const String& method) { method_of_combination_ = method; }

    bool operator==(const AcquisitionInfo& rhs) const
    {
      return static_cast<const std::vector<Acquisition>&>(*this) == static_cast<const std::vector<Acquisition>&>(rhs) &&
             MetaInfoInterface::operator==(rhs) && method_of_combination_ == rhs.method_of_combination_;
    }
    bool operator!=(const AcquisitionInfo& rhs) const { return !(*this == rhs); }

  private:
    String method_of_combination_;
  };
}
