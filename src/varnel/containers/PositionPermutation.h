// Sorting peaks and their data arrays together.
#pragma once

#include <varnel/containers/PairComparatorFirstElement.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace Varnel::Internal
{
  /// The order that sorts a peak sequence by position, applied alike to the peaks and to every
  /// data array so that value i of each array stays with peak i.
  template<typename PositionType>
  class PositionPermutation
  {
  public:
    template<typename PeakSequence>
    explicit PositionPermutation(const PeakSequence& peaks)
    {
      const std::size_t n = peaks.size();
      order_.reserve(n);
      for (std::size_t i = 0; i < n; ++i) order_.emplace_back(peaks[i].getPosition(), i);
      // Stable: equal positions keep the order they had.
      std::stable_sort(order_.begin(), order_.end(), PairComparatorFirstElement<Entry>());
    }

    std::size_t size() const { return order_.size(); }

    /// Rearranges `values` into the sorted order. A sequence whose length is not the peak count
    /// has no value-per-peak meaning to keep; it is left as it is and false is returned, so that
    /// nothing is read or written outside either sequence.
    template<typename T>
    bool apply(std::vector<T>& values) const
    {
      if (values.size() != order_.size()) return false;
      std::vector<T> sorted;
      sorted.reserve(order_.size());
      for (const Entry& e : order_) sorted.push_back(std::move(values[e.second]));
      values.swap(sorted);
      return true;
    }

  private:
    using Entry = std::pair<PositionType, std::size_t>;
    std::vector<Entry> order_;
  };
}
