// Typed values with a unit: meta values and parameter entries.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <memory>
#include <variant>
#include <vector>

namespace Varnel
{
  using StringList = std::vector<String>;
  using IntList = std::vector<int>;
  using DoubleList = std::vector<double>;

  /// A typed value (empty, integer, double, text or a list of them) with an optional unit,
  /// held as the accession of a unit term (for example "UO:0000010").
  class DataValue
  {
  public:
    enum DataType
    {
      STRING_VALUE,
      INT_VALUE,
      DOUBLE_VALUE,
      STRING_LIST,
      INT_LIST,
      DOUBLE_LIST,
      EMPTY_VALUE
    };

    static const DataValue EMPTY;

    DataValue() = default;
    DataValue(int v) : value_(static_cast<long long>(v)) {}
    DataValue(long v) : value_(static_cast<long long>(v)) {}
    DataValue(long long v) : value_(v) {}
    DataValue(unsigned v) : value_(static_cast<long long>(v)) {}
    DataValue(double v) : value_(v) {}
    DataValue(float v) : value_(static_cast<double>(v)) {}
    DataValue(const char* v) : value_(std::make_shared<const String>(v)) {}
    DataValue(const std::string& v) : value_(std::make_shared<const String>(v)) {}
    DataValue(const String& v) : value_(std::make_shared<const String>(v)) {}
    DataValue(const StringList& v) : value_(v) {}
    DataValue(const IntList& v) : value_(v) {}
    DataValue(const DoubleList& v) : value_(v) {}

    DataType valueType() const noexcept;
    bool isEmpty() const noexcept { return valueType() == EMPTY_VALUE; }

    /// Text form: integers in decimal, doubles in the shortest form that reads back exactly,
    /// lists as "[a, b, c]", the empty value as "".
    String toString() const;
    /// Raise Exception::ConversionError when the value is not of that type.
    int toInt() const;
    long long toInt64() const;
    /// Integers convert to double as well.
    double toDouble() const;
    StringList toStringList() const;
    IntList toIntList() const;
    DoubleList toDoubleList() const;

    bool hasUnit() const noexcept { return !unit_.empty(); }
    const String& getUnit() const noexcept { return unit_; }
    void setUnit(const String& unit) { unit_ = unit; }

    /// The XML Schema type a document declared for the value, kept where it is one of the
    /// built-in types and not the one the value's kind is written as (xsd:boolean or xsd:anyURI
    /// for a text, xsd:nonNegativeInteger for an integer); empty otherwise. Other names are not kept.
    String getDeclaredType() const { return declared_type_ ? String(declared_type_) : String(); }
    void setDeclaredType(const String& type);

    bool operator==(const DataValue& rhs) const;
    bool operator!=(const DataValue& rhs) const { return !(*this == rhs); }

  private:
    // Text is shared between copies (it never changes once stored): a value copied into many
    // places, such as the terms of a parameter group every spectrum refers to, is held once.
    using Text = std::shared_ptr<const String>;
    using Storage = std::variant<std::monostate, Text, long long, double, StringList, IntList, DoubleList>;
    Storage value_;
    String unit_;
    // One of a fixed table of names, so a value stays small and copies share nothing mutable.
    const char* declared_type_ = nullptr;
  };
}
