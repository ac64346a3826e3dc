// DataValue's conversions between its types and to text.
#include <varnel/core/datastructures/DataValue.h>

#include <varnel/core/concept/Exception.h>

#include <limits>

namespace Varnel
{
  namespace
  {
    // Reads stored values back as C++ types or as text, and compares them. The conversions look at
    // which alternative the variant holds: valueType() maps it to the public enum, toString()
    // branches on that, and the typed getters ask for one alternative and end in wrongType(),
    // which throws, when another is held. setDeclaredType() is the one method here that changes a
    // value. It stores a pointer into a static table of names, and operator== relies on this when
    // it compares declared types.
    constexpr const char* SRC = "core/datastructures/DataValue";

    [[noreturn]] void wrongType(const char* wanted)
    {
      throw Exception::ConversionError(SRC, __LINE__, "<unknown>", std::string("Value is not ") + wanted);
    }

    // The separator goes before each item but the first, so {1, 2} becomes "[1, 2]" and an empty
    // list "[]".
    template<typename List, typename F> String joinList(const List& l, F&& item)
    {
      String s = "[";
      for (std::size_t i = 0; i < l.size(); ++i)
      {
        if (i) s += ", ";
        s += item(l[i]);
      }
      s += "]";
      return s;
    }
  }

  const DataValue DataValue::EMPTY;

  DataValue::DataType DataValue::valueType() const noexcept
  {
    // The numbers are positions in Storage, whose order differs from that of DataType. Reordering
    // Storage means renumbering these cases. Index 0, the monostate, takes the default.
    switch (value_.index())
    {
      case 1: return STRING_VALUE;
      case 2: return INT_VALUE;
      case 3: return DOUBLE_VALUE;
      case 4: return STRING_LIST;
      case 5: return INT_LIST;
      case 6: return DOUBLE_LIST;
      default: return EMPTY_VALUE;
    }
  }

  String DataValue::toString() const
  {
    switch (valueType())
    {
      case STRING_VALUE: return *std::get<Text>(value_);
      case INT_VALUE: return String::number(std::get<long long>(value_));
      case DOUBLE_VALUE: return String::number(std::get<double>(value_));
      case STRING_LIST: return joinList(std::get<StringList>(value_), [](const String& s) { return s; });
      case INT_LIST: return joinList(std::get<IntList>(value_), [](int v) { return String::number(v); });
      case DOUBLE_LIST: return joinList(std::get<DoubleList>(value_), [](double v) { return String::number(v); });
      case EMPTY_VALUE: break;
    }
    return String();
  }

  void DataValue::setDeclaredType(const String& type)
  {
    static constexpr const char* types[] = {
      "xsd:anyURI", "xsd:base64Binary", "xsd:boolean", "xsd:byte", "xsd:date", "xsd:dateTime", "xsd:decimal",
      "xsd:duration", "xsd:float", "xsd:gDay", "xsd:gMonth", "xsd:gMonthDay", "xsd:gYear", "xsd:gYearMonth",
      "xsd:hexBinary", "xsd:ID", "xsd:IDREF", "xsd:int", "xsd:language", "xsd:long", "xsd:Name", "xsd:NCName",
      "xsd:negativeInteger", "xsd:NMTOKEN", "xsd:nonNegativeInteger", "xsd:nonPositiveInteger",
      "xsd:normalizedString", "xsd:positiveInteger", "xsd:QName", "xsd:short", "xsd:time", "xsd:token",
      "xsd:unsignedByte", "xsd:unsignedInt", "xsd:unsignedLong", "xsd:unsignedShort",
    };
    // Cleared first, so an unknown name also drops a type set earlier.
    declared_type_ = nullptr;
    for (const char* known : types)
    {
      // Keeps the table's pointer, not the argument's, because the table lives as long as the
      // program.
      if (type == known) declared_type_ = known;
    }
  }

  bool DataValue::operator==(const DataValue& rhs) const
  {
    // Comparing the pointers is enough for declared types, since equal names come from the same
    // table element.
    if (unit_ != rhs.unit_ || declared_type_ != rhs.declared_type_) return false;
    const Text* a = std::get_if<Text>(&value_);
    const Text* b = std::get_if<Text>(&rhs.value_);
    // Texts are compared by content; the variant's own comparison would compare the shared
    // pointers and tell equal texts apart.
    if (a && b) return **a == **b;
    return value_ == rhs.value_;
  }

  long long DataValue::toInt64() const
  {
    if (const auto* v = std::get_if<long long>(&value_)) return *v;
    wrongType("an integer");
  }

  int DataValue::toInt() const
  {
    long long v = toInt64();
    // Checked before the cast, which would otherwise change a value such as 3000000000.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) wrongType("a 32-bit integer");
    return static_cast<int>(v);
  }

  double DataValue::toDouble() const
  {
    if (const auto* d = std::get_if<double>(&value_)) return *d;
    // Integers beyond 2^53 may be rounded here.
    if (const auto* i = std::get_if<long long>(&value_)) return static_cast<double>(*i);
    wrongType("a number");
  }

  StringList DataValue::toStringList() const
  {
    if (const auto* v = std::get_if<StringList>(&value_)) return *v;
    wrongType("a string list");
  }

  IntList DataValue::toIntList() const
  {
    if (const auto* v = std::get_if<IntList>(&value_)) return *v;
    wrongType("an integer list");
  }

  DoubleList DataValue::toDoubleList() const
  {
    if (const auto* v = std::get_if<DoubleList>(&value_)) return *v;
    wrongType("a double list");
  }
}
