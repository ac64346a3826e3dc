// The extra per-peak arrays of spectra and chromatograms (float, integer and string values).
#pragma once

#include <varnel/core/metadata/MetaInfoDescription.h>

#include <initializer_list>
#include <vector>

namespace Varnel::Internal
{
  /// An extra value per peak of a container, with the array's description (name, meta values,
  /// data processing). It is both its description and its value sequence.
  ///
  /// `Owner` only makes the arrays of different containers distinct types; it is never used.
  template<typename Owner, typename ValueType>
  class DataArray : public MetaInfoDescription, public std::vector<ValueType>
  {
  public:
    using ValueContainer = std::vector<ValueType>;

    DataArray() = default;
    DataArray(std::initializer_list<ValueType> values) : ValueContainer(values) {}
    explicit DataArray(const ValueContainer& values) : ValueContainer(values) {}

    // The value sequence answers these, whatever the description offers under the same names.
    using ValueContainer::at;
    using ValueContainer::back;
    using ValueContainer::begin;
    using ValueContainer::capacity;
    using ValueContainer::cbegin;
    using ValueContainer::cend;
    using ValueContainer::clear;
    using ValueContainer::data;
    using ValueContainer::emplace_back;
    using ValueContainer::empty;
    using ValueContainer::end;
    using ValueContainer::erase;
    using ValueContainer::front;
    using ValueContainer::insert;
    using ValueContainer::operator[];
    using ValueContainer::push_back;
    using ValueContainer::reserve;
    using ValueContainer::resize;
    using ValueContainer::size;
    /// Exchanges the values only; the descriptions stay where they are.
    using ValueContainer::swap;

    ValueContainer& values() { return *this; }
    const ValueContainer& values() const { return *this; }

    /// Width in bits (32 or 64) of the values in the file they were read from, so that they are
    /// written back as they came; 0 when they were not read from a file. Not part of equality.
    unsigned getBitWidth() const { return bit_width_; }
    void setBitWidth(unsigned bits) { bit_width_ = bits; }

    bool operator==(const DataArray& rhs) const
    {
      return static_cast<const MetaInfoDescription&>(*this) == static_cast<const MetaInfoDescription&>(rhs) &&
             values() == rhs.values();
    }
    bool operator!=(const DataArray& rhs) const { return !(*this == rhs); }

  private:
    unsigned bit_width_ = 0;
  };
}
