// An element's monoisotopic weight, taken from its most abundant isotope.
#include <varnel/core/chemistry/Element.h>

#include <algorithm>

namespace Varnel
{
  // Stores an element's data and derives its monoisotopic weight once, at construction.
  Element::Element(const String& name, const String& symbol, unsigned atomic_number, double average_weight,
                   std::vector<Isotope> isotopes) :
    name_(name), symbol_(symbol), atomic_number_(atomic_number), average_weight_(average_weight),
    isotopes_(std::move(isotopes))
  {
    // Reads the member, since the parameter has been moved from; on equal abundances the earlier
    // isotope wins.
    auto most = std::max_element(isotopes_.begin(), isotopes_.end(),
                                 [](const Isotope& a, const Isotope& b) { return a.second < b.second; });
    // Without isotopes the average weight stands in.
    mono_weight_ = most == isotopes_.end() ? average_weight_ : most->first;
  }
}
