// The peak type of spectra: an m/z and an intensity.
#pragma once

#include <varnel/containers/DPosition.h>
#include <varnel/containers/PositionOrder.h>

namespace Varnel
{
  /// A spectrum peak: an m/z position with a single-precision intensity.
  class Peak1D
  {
  public:
    using CoordinateType = double;
    using PositionType = DPosition<1>;
    using IntensityType = float;

    Peak1D() : position_(0.0) {}
    Peak1D(CoordinateType mz, IntensityType intensity) : position_(mz), intensity_(intensity) {}

    CoordinateType getMZ() const { return position_[0]; }
    void setMZ(CoordinateType mz) { position_[0] = mz; }
    CoordinateType getMz() const { return position_[0]; }
    void setMz(CoordinateType mz) { position_[0] = mz; }

    CoordinateType getPos() const { return position_[0]; }
    void setPos(CoordinateType pos) { position_[0] = pos; }

    const PositionType& getPosition() const { return position_; }
    PositionType& getPosition() { return position_; }
    void setPosition(const PositionType& position) { position_ = position; }

    // An intensity set from the double 0.1 comes back as the nearest float, so comparing it with
    // the double 0.1 gives false.
    IntensityType getIntensity() const { return intensity_; }
    /// A double argument is stored as the nearest float.
    void setIntensity(IntensityType intensity) { intensity_ = intensity; }

    // Exact comparison without tolerance; a peak whose intensity is NaN is unequal even to itself.
    bool operator==(const Peak1D& rhs) const { return position_ == rhs.position_ && intensity_ == rhs.intensity_; }
    bool operator!=(const Peak1D& rhs) const { return !(*this == rhs); }

    /// Ascending m/z; a NaN m/z sorts after every number so that sorting stays well defined.
    struct PositionLess
    {
      bool operator()(const Peak1D& a, const Peak1D& b) const
      {
        return Internal::positionLess(a.getMZ(), b.getMZ());
      }
      // Compares a peak with a bare m/z, so a sorted range can be searched without building a
      // Peak1D.
      bool operator()(const Peak1D& a, CoordinateType b) const { return Internal::positionLess(a.getMZ(), b); }
      bool operator()(CoordinateType a, const Peak1D& b) const { return Internal::positionLess(a, b.getMZ()); }
    };

  private:
    PositionType position_;
    IntensityType intensity_ = 0.0f;
  };
}
