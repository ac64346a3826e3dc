// Half-open ranges on D axes, as the reading filters use them.
#pragma once

#include <varnel/core/datastructures/DIntervalBase.h>

namespace Varnel
{
  /// A D-dimensional range (retention time, m/z, intensity filters), half-open on every axis.
  template<std::size_t D>
  class DInterval : public Internal::DIntervalBase<D>
  {
  public:
    using Base = Internal::DIntervalBase<D>;
    using typename Base::PositionType;

    DInterval() = default;
    DInterval(const Base& b) : Base(b) {}
    DInterval(const PositionType& lower, const PositionType& upper) : Base(lower, upper) {}

    DInterval& operator=(const Base& b)
    {
      Base::operator=(b);
      return *this;
    }

    /// Half-open on every axis: the lower bound is inside, the upper bound outside.
    /// A NaN coordinate fails both comparisons and so counts as contained.
    bool contains(const PositionType& p) const
    {
      for (std::size_t i = 0; i < D; ++i)
        if (p[i] < this->min_[i] || p[i] >= this->max_[i]) return false;
      return true;
    }

    /// One-dimensional convenience: contains(DPosition<1>(v)).
    template<std::size_t E = D, typename = std::enable_if_t<E == 1>>
    bool contains(double v) const
    {
      return !(v < this->min_[0] || v >= this->max_[0]);
    }
  };
}
