// Sum formulas such as "C6H14N2O2" and their weights.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <map>

namespace Varnel
{
  class Element;

  /// A sum formula such as "C6H14N2O2": element symbols, each followed by an optional count
  /// (which may be negative, for differences such as "H-2O-1").
  ///
  /// Counts are 64-bit and bounded by kMaxCount in magnitude, in a formula's text and in every
  /// sum or difference, so that weights stay exact; beyond it Exception::ParseError is raised.
  class EmpiricalFormula
  {
  public:
    /// 2^53: far above any molecule, and every count up to it is exact in a double.
    static constexpr long long kMaxCount = 9007199254740992LL;

    EmpiricalFormula() = default;
    /// Raises Exception::ParseError for text that is not a formula or names an unknown element.
    explicit EmpiricalFormula(const String& formula);

    double getMonoWeight() const;
    double getAverageWeight() const;
    /// Number of atoms of the element with this symbol.
    long long getCount(const String& symbol) const;
    /// Hill order: C, H, then the others alphabetically; counts of 1 are not written.
    String toString() const;
    bool isEmpty() const { return counts_.empty(); }

    EmpiricalFormula& operator+=(const EmpiricalFormula& rhs);
    EmpiricalFormula& operator-=(const EmpiricalFormula& rhs);
    EmpiricalFormula operator+(const EmpiricalFormula& rhs) const { return EmpiricalFormula(*this) += rhs; }
    EmpiricalFormula operator-(const EmpiricalFormula& rhs) const { return EmpiricalFormula(*this) -= rhs; }
    bool operator==(const EmpiricalFormula& rhs) const { return counts_ == rhs.counts_; }

  private:
    void add_(const String& symbol, long long count);
    std::map<String, long long> counts_; // symbol -> count; zero counts are removed
  };
}
