#pragma once

#include <varnel/core/datastructures/String.h>

#include <map>

namespace Varnel
{
  class Element;

  /// A sum formula such as "C6H14N2O2": element symbols, each followed by an optional count
  /// (which may be negative, for differences such as "H-2O-1").
  class EmpiricalFormula
  {
  public:
    EmpiricalFormula() = default;
    /// Raises Exception::ParseError for text that is not a formula or names an unknown element.
    explicit EmpiricalFormula(const String& formula);

    double getMonoWeight() const;
    double getAverageWeight() const;
    /// Number of atoms of the element with this symbol.
    int getCount(const String& symbol) const;
    /// Hill order: C, H, then the others alphabetically; counts of 1 are not written.
    String toString() const;
    bool isEmpty() const { return counts_.empty(); }

    EmpiricalFormula& operator+=(const EmpiricalFormula& rhs);
    EmpiricalFormula& operator-=(const EmpiricalFormula& rhs);
    EmpiricalFormula operator+(const EmpiricalFormula& rhs) const { return EmpiricalFormula(*this) += rhs; }
    EmpiricalFormula operator-(const EmpiricalFormula& rhs) const { return EmpiricalFormula(*this) -= rhs; }
    bool operator==(const EmpiricalFormula& rhs) const { return counts_ == rhs.counts_; }

  private:
    void add_(const String& symbol, int count);
    std::map<String, int> counts_; // symbol -> count; zero counts are removed
  };
}
