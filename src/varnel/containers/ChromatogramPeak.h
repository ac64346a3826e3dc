// The peak type of chromatograms: a retention time and an intensity.
#pragma once

#include <varnel/containers/DPosition.h>
#include <varnel/containers/PositionOrder.h>

namespace Varnel
{
  /// A chromatogram peak: a retention time in seconds with a double-precision intensity.
  class ChromatogramPeak
  {
  public:
    using CoordinateType = double;
    using PositionType = DPosition<1>;
    using IntensityType = double;

    ChromatogramPeak() : position_(0.0) {}
    ChromatogramPeak(CoordinateType rt, IntensityType intensity) : position_(rt), intensity_(intensity) {}

    CoordinateType getRT() const { return position_[0]; }
    void setRT(CoordinateType rt) { position_[0] = rt; }
    CoordinateType getRetentionTime() const { return position_[0]; }
    void setRetentionTime(CoordinateType rt) { position_[0] = rt; }

    CoordinateType getPos() const { return position_[0]; }
    void setPos(CoordinateType pos) { position_[0] = pos; }

    const PositionType& getPosition() const { return position_; }
    // Writing through this reference changes the retention time itself, as all the time accessors
    // share the one coordinate.
    PositionType& getPosition() { return position_; }
    void setPosition(const PositionType& position) { position_ = position; }

    IntensityType getIntensity() const { return intensity_; }
    void setIntensity(IntensityType intensity) { intensity_ = intensity; }

    // Intensities are compared exactly, without a tolerance. A peak with a NaN intensity is
    // therefore unequal even to itself.
    bool operator==(const ChromatogramPeak& rhs) const
    {
      return position_ == rhs.position_ && intensity_ == rhs.intensity_;
    }
    bool operator!=(const ChromatogramPeak& rhs) const { return !(*this == rhs); }

    /// Ascending retention time; a NaN time sorts after every number.
    struct PositionLess
    {
      // Intensity plays no part, so two peaks at the same time are equivalent here even when
      // operator== tells them apart. An unstable sort may swap them.
      bool operator()(const ChromatogramPeak& a, const ChromatogramPeak& b) const
      {
        return Internal::positionLess(a.getRT(), b.getRT());
      }
      // Lets a binary search such as std::lower_bound compare peaks with a bare time, without
      // building a peak for it. The peaks must already be in this order.
      bool operator()(const ChromatogramPeak& a, CoordinateType b) const
      {
        return Internal::positionLess(a.getRT(), b);
      }
      // The mirrored argument order, which std::upper_bound needs because it passes the searched
      // value first.
      bool operator()(CoordinateType a, const ChromatogramPeak& b) const
      {
        return Internal::positionLess(a, b.getRT());
      }
    };

  private:
    PositionType position_;
    IntensityType intensity_ = 0.0;
  };
}
