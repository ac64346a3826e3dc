// The element table's data and its lookups by name and symbol.
#include <varnel/core/chemistry/ElementDB.h>

#include <varnel/core/concept/Exception.h>

namespace Varnel
{
  namespace
  {
    // Holds the element data as static rows and turns them into a single lookup table shared by
    // the whole process. The first getInstance() call runs the constructor, which copies each row
    // into an Element and records its index under both name and symbol. Lookups then go from key
    // to index to element, and nothing changes the table after construction.
    struct ElementRow
    {
      const char* name;
      const char* symbol;
      unsigned z;
      double average;
      // Each pair is mass first, abundance second, the order in which Element reads them when it
      // picks the most abundant isotope.
      std::vector<Element::Isotope> isotopes;
    };

    // Sources:
    //  - average: IUPAC/CIAAW standard atomic weights 2021; for elements whose standard weight is an
    //    interval (H, Li, B, C, N, O, Mg, Si, S, Cl, Br) the CIAAW conventional value.
    //  - isotope masses: Atomic Mass Evaluation AME2020 (Wang et al., Chin. Phys. C 45 (2021) 030003).
    //  - abundances: CIAAW representative isotopic compositions (IUPAC technical report 2013).
    const std::vector<ElementRow>& table()
    {
      // Built on the first call and kept for later ones. Isotopes are listed by rising mass, not
      // by abundance: for iron the second entry, 55.93493633 at 0.91754, becomes the monoisotopic
      // weight.
      static const std::vector<ElementRow> rows = {
        {"Hydrogen", "H", 1, 1.008, {{1.00782503223, 0.999885}, {2.01410177812, 0.000115}}},
        {"Lithium", "Li", 3, 6.94, {{6.0151228874, 0.0759}, {7.0160034366, 0.9241}}},
        {"Boron", "B", 5, 10.81, {{10.01293695, 0.199}, {11.00930536, 0.801}}},
        {"Carbon", "C", 6, 12.011, {{12.0, 0.9893}, {13.00335483507, 0.0107}}},
        {"Nitrogen", "N", 7, 14.007, {{14.00307400443, 0.99636}, {15.00010889888, 0.00364}}},
        {"Oxygen", "O", 8, 15.999, {{15.99491461957, 0.99757}, {16.99913175650, 0.00038}, {17.99915961286, 0.00205}}},
        {"Fluorine", "F", 9, 18.998403162, {{18.99840316273, 1.0}}},
        {"Sodium", "Na", 11, 22.98976928, {{22.9897692820, 1.0}}},
        {"Magnesium", "Mg", 12, 24.305, {{23.985041697, 0.7899}, {24.985836976, 0.1000}, {25.982592968, 0.1101}}},
        {"Silicon", "Si", 14, 28.085, {{27.97692653465, 0.92223}, {28.9764946649, 0.04685}, {29.973770136, 0.03092}}},
        {"Phosphorus", "P", 15, 30.973761998, {{30.97376199842, 1.0}}},
        {"Sulfur", "S", 16, 32.06,
         {{31.9720711744, 0.9499}, {32.9714589098, 0.0075}, {33.967867004, 0.0425}, {35.96708071, 0.0001}}},
        {"Chlorine", "Cl", 17, 35.45, {{34.968852682, 0.7576}, {36.965902602, 0.2424}}},
        {"Potassium", "K", 19, 39.0983, {{38.9637064864, 0.932581}, {39.963998166, 0.000117}, {40.9618252579, 0.067302}}},
        {"Calcium", "Ca", 20, 40.078,
         {{39.962590863, 0.96941}, {41.95861783, 0.00647}, {42.95876644, 0.00135}, {43.95548156, 0.02086},
          {45.9536890, 0.00004}, {47.95252276, 0.00187}}},
        {"Iron", "Fe", 26, 55.845,
         {{53.93960899, 0.05845}, {55.93493633, 0.91754}, {56.93539284, 0.02119}, {57.93327443, 0.00282}}},
        {"Copper", "Cu", 29, 63.546, {{62.92959772, 0.6915}, {64.92778970, 0.3085}}},
        {"Zinc", "Zn", 30, 65.38,
         {{63.92914201, 0.4917}, {65.92603381, 0.2773}, {66.92712775, 0.0404}, {67.92484455, 0.1845},
          {69.9253192, 0.0061}}},
        {"Selenium", "Se", 34, 78.971,
         {{73.922475934, 0.0089}, {75.919213704, 0.0937}, {76.919914154, 0.0763}, {77.91730928, 0.2377},
          {79.9165218, 0.4961}, {81.9166995, 0.0873}}},
        {"Bromine", "Br", 35, 79.904, {{78.9183376, 0.5069}, {80.9162897, 0.4931}}},
        {"Iodine", "I", 53, 126.90447, {{126.9044719, 1.0}}},
      };
      return rows;
    }
  }

  const ElementDB* ElementDB::getInstance()
  {
    // Initialisation of a local static runs once even when several threads make the first call
    // together.
    static const ElementDB* instance = new ElementDB(); // process-wide, intentionally never destroyed
    return instance;
  }

  ElementDB::ElementDB()
  {
    for (const ElementRow& r : table())
    {
      // The size before the append is the index the new element will get: hydrogen is stored under
      // 0, lithium under 1. Both maps must therefore be filled before emplace_back. Indices stay
      // valid when the vector grows and moves its elements, which pointers would not.
      by_name_[r.name] = elements_.size();
      by_symbol_[r.symbol] = elements_.size();
      elements_.emplace_back(r.name, r.symbol, r.z, r.average, r.isotopes);
    }
  }

  // Accepts the same keys as getElement, so a key that passes here does not make getElement throw.
  bool ElementDB::hasElement(const String& key) const { return by_symbol_.count(key) || by_name_.count(key); }

  const Element& ElementDB::getElement(const String& key) const
  {
    // Symbols are tried before names, so a key found in both maps would resolve to the symbol's
    // element. The returned reference points into the shared table and stays valid for the life of
    // the process.
    if (auto s = by_symbol_.find(key); s != by_symbol_.end()) return elements_[s->second];
    if (auto n = by_name_.find(key); n != by_name_.end()) return elements_[n->second];
    throw Exception::IllegalArgument("core/chemistry/ElementDB", __LINE__, "<unknown>",
                                     "Unknown element '" + key + "'");
  }
}
