// Points with D coordinates.
#pragma once

#include <array>
#include <cstddef>

namespace Varnel
{
  /// A point with D coordinates.
  template<std::size_t D, typename CoordinateType = double>
  class DPosition
  {
  public:
    static constexpr std::size_t DIMENSION = D;
    using CoordinateValueType = CoordinateType;

    // The empty braces set the coordinates to zero.
    DPosition() : coords_{} {}
    /// Every coordinate set to v.
    explicit DPosition(CoordinateType v) { coords_.fill(v); }
    // The defaulted parameter E makes this constructor usable for two dimensions only.
    template<std::size_t E = D, typename = std::enable_if_t<E == 2>>
    DPosition(CoordinateType x, CoordinateType y) : coords_{x, y} {}

    CoordinateType& operator[](std::size_t i) { return coords_[i]; }
    const CoordinateType& operator[](std::size_t i) const { return coords_[i]; }

    // A position holding NaN is unequal even to itself.
    bool operator==(const DPosition& rhs) const { return coords_ == rhs.coords_; }
    bool operator!=(const DPosition& rhs) const { return !(*this == rhs); }
    /// Lexicographic; for one dimension the order of the single coordinate.
    bool operator<(const DPosition& rhs) const
    {
      for (std::size_t i = 0; i < D; ++i)
      {
        // The first differing coordinate decides: (1, 5) < (2, 0) holds, while (1, 5) < (1, 3)
        // ends as false on the second.
        if (coords_[i] < rhs.coords_[i]) return true;
        if (rhs.coords_[i] < coords_[i]) return false;
      }
      return false;
    }

  private:
    std::array<CoordinateType, D> coords_;
  };
}
