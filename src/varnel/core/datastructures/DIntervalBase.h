// Axis-parallel boxes, the base of DInterval.
#pragma once

#include <varnel/core/datastructures/DPosition.h>

#include <limits>

namespace Varnel::Internal
{
  /// An axis-parallel box given by its lower and upper corner. The upper corner never lies below
  /// the lower one once a setter has run, except for `empty`, whose lower corner is the largest
  /// finite double and whose upper corner its negative on every axis.
  template<std::size_t D>
  class DIntervalBase
  {
  public:
    using PositionType = DPosition<D>;

    static const DIntervalBase empty;

    DIntervalBase() = default;
    DIntervalBase(const PositionType& lower, const PositionType& upper) : min_(lower), max_(upper) { normalize_(); }

    const PositionType& lowerCorner() const { return min_; }
    const PositionType& upperCorner() const { return max_; }

    void setLowerCorner(const PositionType& p)
    {
      min_ = p;
      for (std::size_t i = 0; i < D; ++i)
        if (min_[i] > max_[i]) max_[i] = min_[i];
    }

    void setUpperCorner(const PositionType& p)
    {
      max_ = p;
      for (std::size_t i = 0; i < D; ++i)
        if (min_[i] > max_[i]) min_[i] = max_[i];
    }

    void setLowerBound(std::size_t k, double v)
    {
      min_[k] = v;
      if (min_[k] > max_[k]) max_[k] = min_[k];
    }

    void setUpperBound(std::size_t k, double v)
    {
      max_[k] = v;
      if (min_[k] > max_[k]) min_[k] = max_[k];
    }

    /// Widens axis k so that it covers [a, b]; NaN bounds change nothing.
    void extend(std::size_t k, double a, double b)
    {
      if (a < min_[k]) setLowerBound(k, a);
      if (b > max_[k]) setUpperBound(k, b);
    }
    void extend(std::size_t k, double v) { extend(k, v, v); }

    bool operator==(const DIntervalBase& rhs) const { return min_ == rhs.min_ && max_ == rhs.max_; }
    bool operator!=(const DIntervalBase& rhs) const { return !(*this == rhs); }

  protected:
    PositionType min_{std::numeric_limits<double>::max()};
    PositionType max_{-std::numeric_limits<double>::max()};

  private:
    void normalize_()
    {
      for (std::size_t i = 0; i < D; ++i)
        if (min_[i] > max_[i]) max_[i] = min_[i];
    }
  };

  template<std::size_t D>
  const DIntervalBase<D> DIntervalBase<D>::empty{};
}
