// Product ions selected after fragmentation.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

#include <optional>

namespace Varnel
{
  /// A product ion that was selected after fragmentation: target m/z and isolation window.
  class Product : public MetaInfoInterface
  {
  public:
    /// The isolation window's target m/z; 0 when none was given.
    double getMZ() const { return mz_; }
    void setMZ(double mz) { mz_ = mz; }

    /// Isolation window as offsets below and above the m/z; 0 when unknown.
    double getIsolationWindowLowerOffset() const { return window_low_.value_or(0.0); }
    void setIsolationWindowLowerOffset(double offset) { window_low_ = offset; }
    bool hasIsolationWindowLowerOffset() const { return window_low_.has_value(); }
    double getIsolationWindowUpperOffset() const { return window_up_.value_or(0.0); }
    void setIsolationWindowUpperOffset(double offset) { window_up_ = offset; }
    bool hasIsolationWindowUpperOffset() const { return window_up_.has_value(); }

    bool operator==(const Product& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && mz_ == rhs.mz_ && window_low_ == rhs.window_low_ &&
             window_up_ == rhs.window_up_;
    }
    bool operator!=(const Product& rhs) const { return !(*this == rhs); }

  private:
    double mz_ = 0.0;
    std::optional<double> window_low_;
    std::optional<double> window_up_;
  };
}
