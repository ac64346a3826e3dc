// Chemical elements and their isotopes.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <utility>
#include <vector>

namespace Varnel
{
  /// A chemical element with its natural isotopes.
  class Element
  {
  public:
    /// (isotope mass in u, natural abundance as a fraction of 1)
    using Isotope = std::pair<double, double>;

    Element() = default;
    Element(const String& name, const String& symbol, unsigned atomic_number, double average_weight,
            std::vector<Isotope> isotopes);

    const String& getName() const { return name_; }
    const String& getSymbol() const { return symbol_; }
    unsigned getAtomicNumber() const { return atomic_number_; }
    /// Standard atomic weight (conventional value where the standard is an interval).
    double getAverageWeight() const { return average_weight_; }
    /// Mass of the most abundant isotope.
    double getMonoWeight() const { return mono_weight_; }
    const std::vector<Isotope>& getIsotopeDistribution() const { return isotopes_; }

    bool operator==(const Element& rhs) const { return symbol_ == rhs.symbol_; }
    bool operator!=(const Element& rhs) const { return !(*this == rhs); }

  private:
    String name_;
    String symbol_;
    unsigned atomic_number_ = 0;
    double average_weight_ = 0.0;
    double mono_weight_ = 0.0;
    std::vector<Isotope> isotopes_;
  };
}
