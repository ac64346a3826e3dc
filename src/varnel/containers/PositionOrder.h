// The one position order every container sort uses, so that NaN cannot break a sort.
#pragma once

#include <varnel/containers/DPosition.h>

#include <cmath>

namespace Varnel::Internal
{
  /// Ascending order of positions in which NaN sorts after every number.
  ///
  /// A plain `<` is not a strict weak order once a NaN is present (NaN is "equal" to every value),
  /// and std::sort may then run past the ends of the sequence. Decoded peak data can hold NaN, so
  /// every position sort of the containers goes through this order. For numbers it is exactly `<`.
  inline bool positionLess(double a, double b)
  {
    return a < b || (std::isnan(b) && !std::isnan(a));
  }

  inline bool positionLess(const DPosition<1>& a, const DPosition<1>& b)
  {
    return positionLess(a[0], b[0]);
  }
}
