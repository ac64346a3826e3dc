// The in-memory spectrum.
#pragma once

#include <varnel/containers/DataArray.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/containers/PositionPermutation.h>
#include <varnel/containers/RangeManager.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/SpectrumSettings.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Varnel
{
  /// A spectrum: peaks along m/z, the spectrum's settings, its retention time, MS level and name,
  /// and data arrays holding one extra value per peak, in peak order.
  ///
  /// The peak vector is a private base so that the spectrum decides which sequence operations it
  /// offers; ranges are recomputed only by updateRanges().
  template<typename PeakT = Peak1D>
  class MSSpectrum : private std::vector<PeakT>, public RangeManager<1>, public SpectrumSettings
  {
    using ContainerType = std::vector<PeakT>;

  public:
    using PeakType = PeakT;
    using FloatDataArray = Internal::DataArray<MSSpectrum, float>;
    using StringDataArray = Internal::DataArray<MSSpectrum, String>;
    using IntegerDataArray = Internal::DataArray<MSSpectrum, std::int64_t>;
    using FloatDataArrays = std::vector<FloatDataArray>;
    using StringDataArrays = std::vector<StringDataArray>;
    using IntegerDataArrays = std::vector<IntegerDataArray>;

    using typename ContainerType::const_iterator;
    using typename ContainerType::const_reverse_iterator;
    using typename ContainerType::iterator;
    using typename ContainerType::reverse_iterator;
    using typename ContainerType::size_type;
    using typename ContainerType::value_type;
    using typename ContainerType::reference;
    using typename ContainerType::const_reference;

    using ContainerType::at;
    using ContainerType::back;
    using ContainerType::begin;
    using ContainerType::capacity;
    using ContainerType::cbegin;
    using ContainerType::cend;
    using ContainerType::clear;
    using ContainerType::emplace_back;
    using ContainerType::empty;
    using ContainerType::end;
    using ContainerType::erase;
    using ContainerType::front;
    using ContainerType::insert;
    using ContainerType::operator[];
    using ContainerType::pop_back;
    using ContainerType::push_back;
    using ContainerType::rbegin;
    using ContainerType::rend;
    using ContainerType::reserve;
    using ContainerType::resize;
    using ContainerType::shrink_to_fit;
    using ContainerType::size;

    MSSpectrum() = default;
    MSSpectrum(const MSSpectrum&) = default;
    MSSpectrum(MSSpectrum&&) = default;
    MSSpectrum& operator=(const MSSpectrum&) = default;
    MSSpectrum& operator=(MSSpectrum&&) = default;
    ~MSSpectrum() override = default;

    /// Peaks, both ranges as they stand, settings and fields must all match.
    bool operator==(const MSSpectrum& rhs) const
    {
      return peaks_() == rhs.peaks_() && positionRange() == rhs.positionRange() &&
             intensityRange() == rhs.intensityRange() &&
             static_cast<const SpectrumSettings&>(*this) == static_cast<const SpectrumSettings&>(rhs) &&
             retention_time_ == rhs.retention_time_ && ms_level_ == rhs.ms_level_ && name_ == rhs.name_ &&
             float_arrays_ == rhs.float_arrays_ && string_arrays_ == rhs.string_arrays_ &&
             integer_arrays_ == rhs.integer_arrays_;
    }
    bool operator!=(const MSSpectrum& rhs) const { return !(*this == rhs); }

    /// Retention time in seconds; -1.0 means not set.
    double getRetentionTime() const { return retention_time_; }
    void setRetentionTime(double rt) { retention_time_ = rt; }

    std::uint32_t getMsLevel() const { return ms_level_; }
    void setMsLevel(std::uint32_t level) { ms_level_ = level; }

    const String& getName() const { return name_; }
    void setName(const String& name) { name_ = name; }

    FloatDataArrays& getFloatArrays() { return float_arrays_; }
    const FloatDataArrays& getFloatArrays() const { return float_arrays_; }
    void setFloatArrays(const FloatDataArrays& arrays) { float_arrays_ = arrays; }
    StringDataArrays& getStringArrays() { return string_arrays_; }
    const StringDataArrays& getStringArrays() const { return string_arrays_; }
    void setStringArrays(const StringDataArrays& arrays) { string_arrays_ = arrays; }
    IntegerDataArrays& getIntegerArrays() { return integer_arrays_; }
    const IntegerDataArrays& getIntegerArrays() const { return integer_arrays_; }
    void setIntegerArrays(const IntegerDataArrays& arrays) { integer_arrays_ = arrays; }

    /// Recomputes the m/z and intensity ranges from the peaks.
    void updateRanges() override
    {
      resetRanges();
      foldPeaks_(begin(), end());
    }

    /// Sorts the peaks by ascending m/z and moves every data array's values along with them.
    /// Ranges and all other fields are left alone. Peaks of equal m/z keep their order (rows of
    /// one m/z and different ion mobility stay as the file gave them). A data array whose length
    /// differs from the peak count cannot be matched to the peaks and is left unchanged.
    void sortByPosition()
    {
      if (float_arrays_.empty() && string_arrays_.empty() && integer_arrays_.empty())
      {
        std::stable_sort(begin(), end(), typename PeakType::PositionLess());
        return;
      }
      const Internal::PositionPermutation<typename PeakType::PositionType> order(peaks_());
      order.apply(peaks_());
      for (FloatDataArray& a : float_arrays_) order.apply(a.values());
      for (StringDataArray& a : string_arrays_) order.apply(a.values());
      for (IntegerDataArray& a : integer_arrays_) order.apply(a.values());
    }

    /// True when the peaks are in ascending m/z order (NaN last).
    bool isSorted() const
    {
      return std::is_sorted(begin(), end(), typename PeakType::PositionLess());
    }

  private:
    ContainerType& peaks_() { return *this; }
    const ContainerType& peaks_() const { return *this; }

    double retention_time_ = -1.0;
    std::uint32_t ms_level_ = 1;
    String name_;
    FloatDataArrays float_arrays_;
    StringDataArrays string_arrays_;
    IntegerDataArrays integer_arrays_;
  };
}
