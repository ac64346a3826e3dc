// A comparator for sorting (position, value) pairs by position, NaN-safe.
#pragma once

#include <varnel/containers/PositionOrder.h>

namespace Varnel
{
  /// Orders pairs by their first member only (a position), NaN last; the second member is ignored.
  template<typename PairType>
  struct PairComparatorFirstElement
  {
    bool operator()(const PairType& left, const PairType& right) const
    {
      return Internal::positionLess(left.first, right.first);
    }
  };
}
