// The position and intensity ranges the containers keep of their peaks.
#pragma once

#include <varnel/containers/DInterval.h>

namespace Varnel
{
  /// Base of every container that keeps the bounding box of its peak positions and the span
  /// of its intensities. Ranges are recomputed only by updateRanges(), never on the fly.
  template<std::size_t D>
  class RangeManager
  {
  public:
    using PositionRangeType = DInterval<D>;
    using IntensityRangeType = DInterval<1>;

    RangeManager() : intensity_range_(Internal::DIntervalBase<1>::empty), position_range_(Internal::DIntervalBase<D>::empty) {}
    virtual ~RangeManager() = default;
    RangeManager(const RangeManager&) = default;
    RangeManager& operator=(const RangeManager&) = default;

    virtual void updateRanges() = 0;

    const PositionRangeType& positionRange() const { return position_range_; }
    const IntensityRangeType& intensityRange() const { return intensity_range_; }

    void resetRanges()
    {
      intensity_range_ = Internal::DIntervalBase<1>::empty;
      position_range_ = Internal::DIntervalBase<D>::empty;
    }

  protected:
    /// Folds [begin, end) into the current ranges. A peak offers getPosition()[i] (or getPos()
    /// for one dimension) and getIntensity(). Strict comparisons: NaN never becomes a bound.
    template<typename PeakIterator>
    void foldPeaks_(PeakIterator begin, PeakIterator end)
    {
      if (begin == end) return;
      DPosition<D> lower = position_range_.lowerCorner();
      DPosition<D> upper = position_range_.upperCorner();
      double lowest = intensity_range_.lowerCorner()[0];
      double highest = intensity_range_.upperCorner()[0];
      for (PeakIterator it = begin; it != end; ++it)
      {
        for (std::size_t i = 0; i < D; ++i)
        {
          double c = it->getPosition()[i];
          if (c < lower[i]) lower[i] = c;
          if (c > upper[i]) upper[i] = c;
        }
        double in = static_cast<double>(it->getIntensity());
        if (in < lowest) lowest = in;
        if (in > highest) highest = in;
      }
      position_range_.setLowerCorner(lower);
      position_range_.setUpperCorner(upper);
      intensity_range_.setLowerBound(0, lowest);
      intensity_range_.setUpperBound(0, highest);
    }

    IntensityRangeType intensity_range_;
    PositionRangeType position_range_;
  };
}
