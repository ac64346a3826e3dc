// Parsing sum formulas, their arithmetic with bounded counts, and their weights.
#include <varnel/core/chemistry/EmpiricalFormula.h>

#include <varnel/core/chemistry/ElementDB.h>
#include <varnel/core/concept/Exception.h>

#include <cctype>

namespace Varnel
{
  namespace
  {
    // Keeps a formula as a map from element symbol to signed atom count. Parsing, addition and
    // subtraction all go through add_, which enforces the count bound and drops entries that reach
    // zero. Weights are computed on demand from ElementDB, and toString writes text that the
    // constructor can parse again.
    constexpr const char* SRC = "core/chemistry/EmpiricalFormula";

    [[noreturn]] void tooMany(const String& formula, const String& symbol)
    {
      throw Exception::ParseError(SRC, __LINE__, "<unknown>", formula,
                                  "The count of '" + symbol + "' is beyond " +
                                    std::to_string(EmpiricalFormula::kMaxCount) + " atoms");
    }
  }

  // Reads symbol and optional count in turn, so "H-2O" gives H = -2 and O = 1. Repeated symbols
  // add up: "CH3CH3" gives C = 2 and H = 6. Empty text gives an empty formula.
  EmpiricalFormula::EmpiricalFormula(const String& formula)
  {
    const ElementDB* db = ElementDB::getInstance();
    std::size_t i = 0;
    while (i < formula.size())
    {
      if (!std::isupper(static_cast<unsigned char>(formula[i])))
      {
        throw Exception::ParseError(SRC, __LINE__, "<unknown>", formula,
                                    "Expected an element symbol at position " + std::to_string(i));
      }
      // One capital plus all lower-case letters after it form the symbol, so "CO" is carbon and
      // oxygen while "Co" is a single symbol.
      String symbol(1, formula[i++]);
      while (i < formula.size() && std::islower(static_cast<unsigned char>(formula[i]))) symbol += formula[i++];
      if (!db->hasElement(symbol))
      {
        throw Exception::ParseError(SRC, __LINE__, "<unknown>", formula, "Unknown element '" + symbol + "'");
      }
      std::size_t start = i;
      if (i < formula.size() && formula[i] == '-') ++i;
      while (i < formula.size() && std::isdigit(static_cast<unsigned char>(formula[i]))) ++i;
      String digits(formula.substr(start, i - start));
      // A symbol without digits stands for one atom.
      long long count = 1;
      if (!digits.empty())
      {
        if (digits == "-") throw Exception::ParseError(SRC, __LINE__, "<unknown>", formula, "Dangling '-'");
        const bool negative = digits[0] == '-';
        long long magnitude = 0;
        for (std::size_t d = negative ? 1 : 0; d < digits.size(); ++d)
        {
          magnitude = magnitude * 10 + (digits[d] - '0');
          // Tested after every digit, so a long run of digits is rejected before the magnitude can
          // overflow.
          if (magnitude > kMaxCount) tooMany(formula, symbol);
        }
        count = negative ? -magnitude : magnitude;
      }
      add_(symbol, count);
    }
  }

  void EmpiricalFormula::add_(const String& symbol, long long count)
  {
    // Both are within the bound, so their sum cannot overflow.
    const auto it = counts_.find(symbol);
    const long long sum = (it == counts_.end() ? 0 : it->second) + count;
    // Thrown before the entry changes; the message shows the formula as it stood before this
    // addition.
    if (sum > kMaxCount || sum < -kMaxCount) tooMany(toString(), symbol);
    // No zero count is ever stored; otherwise toString would print entries such as "O0".
    if (sum == 0)
    {
      if (it != counts_.end()) counts_.erase(it);
    }
    else if (it == counts_.end())
      counts_.emplace(symbol, sum);
    else
      it->second = sum;
  }

  double EmpiricalFormula::getMonoWeight() const
  {
    const ElementDB* db = ElementDB::getInstance();
    double w = 0.0;
    // Negative counts subtract mass. For H2O the sum is 2 * 1.00782503223 + 15.99491461957 =
    // 18.01056468403.
    for (const auto& [symbol, count] : counts_) w += static_cast<double>(count) * db->getElement(symbol).getMonoWeight();
    return w;
  }

  double EmpiricalFormula::getAverageWeight() const
  {
    const ElementDB* db = ElementDB::getInstance();
    double w = 0.0;
    for (const auto& [symbol, count] : counts_) w += static_cast<double>(count) * db->getElement(symbol).getAverageWeight();
    return w;
  }

  long long EmpiricalFormula::getCount(const String& symbol) const
  {
    auto it = counts_.find(symbol);
    return it == counts_.end() ? 0 : it->second;
  }

  String EmpiricalFormula::toString() const
  {
    String s;
    auto put = [&s](const String& symbol, long long count) {
      s += symbol;
      if (count != 1) s += String::number(count);
    };
    // Carbon and hydrogen come first, then the rest in the map's order; a count of 0 means absent
    // and is skipped.
    for (const char* first : {"C", "H"})
      if (long long c = getCount(first)) put(first, c);
    for (const auto& [symbol, count] : counts_)
      if (symbol != "C" && symbol != "H") put(symbol, count);
    return s;
  }

  EmpiricalFormula& EmpiricalFormula::operator+=(const EmpiricalFormula& rhs)
  {
    for (const auto& [symbol, count] : rhs.counts_) add_(symbol, count);
    return *this;
  }

  EmpiricalFormula& EmpiricalFormula::operator-=(const EmpiricalFormula& rhs)
  {
    // The bound is the same on both sides of zero, so a negated count stays within it.
    for (const auto& [symbol, count] : rhs.counts_) add_(symbol, -count);
    return *this;
  }
}
