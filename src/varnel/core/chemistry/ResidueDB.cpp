// The residue table's data and its lookups by name and code.
#include <varnel/core/chemistry/ResidueDB.h>

#include <varnel/core/concept/Exception.h>

namespace Varnel
{
  namespace
  {
    // Marks a letter without a residue in by_letter_; as the largest size_t it can't collide with
    // a real index.
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    struct ResidueRow
    {
      const char* name;
      const char* three;
      const char* one;
      const char* formula; // the free amino acid
    };

    // Row order becomes the index order of getResidues(). Formulas are not unique: leucine and
    // isoleucine share C6H13NO2, so a formula can't serve as a key.
    constexpr ResidueRow ROWS[] = {
      {"Alanine", "Ala", "A", "C3H7NO2"},
      {"Arginine", "Arg", "R", "C6H14N4O2"},
      {"Asparagine", "Asn", "N", "C4H8N2O3"},
      {"Aspartate", "Asp", "D", "C4H7NO4"},
      {"Cysteine", "Cys", "C", "C3H7NO2S"},
      {"Glutamine", "Gln", "Q", "C5H10N2O3"},
      {"Glutamate", "Glu", "E", "C5H9NO4"},
      {"Glycine", "Gly", "G", "C2H5NO2"},
      {"Histidine", "His", "H", "C6H9N3O2"},
      {"Isoleucine", "Ile", "I", "C6H13NO2"},
      {"Leucine", "Leu", "L", "C6H13NO2"},
      {"Lysine", "Lys", "K", "C6H14N2O2"},
      {"Methionine", "Met", "M", "C5H11NO2S"},
      {"Phenylalanine", "Phe", "F", "C9H11NO2"},
      {"Proline", "Pro", "P", "C5H9NO2"},
      {"Serine", "Ser", "S", "C3H7NO3"},
      {"Threonine", "Thr", "T", "C4H9NO3"},
      {"Tryptophan", "Trp", "W", "C11H12N2O2"},
      {"Tyrosine", "Tyr", "Y", "C9H11NO3"},
      {"Valine", "Val", "V", "C5H11NO2"},
      {"Selenocysteine", "Sec", "U", "C3H7NO2Se"},
      {"Pyrrolysine", "Pyl", "O", "C12H21N3O3"},
    };
  }

  const ResidueDB* ResidueDB::getInstance()
  {
    // Initialization of a function-local static runs once even if several threads arrive together.
    // Since the table is never destroyed, residue pointers handed out stay valid during program
    // exit too.
    static const ResidueDB* instance = new ResidueDB(); // process-wide, intentionally never destroyed
    return instance;
  }

  // Only the constructor adds to residues_, so the stored indices and the addresses returned by
  // the lookups stay valid afterwards.
  ResidueDB::ResidueDB()
  {
    for (std::size_t& l : by_letter_) l = NONE;
    for (const ResidueRow& r : ROWS)
    {
      // Taken before the append, so it is the position the new residue will have: 0 for alanine, 1
      // for arginine.
      std::size_t i = residues_.size();
      residues_.emplace_back(r.name, r.three, r.one, r.formula);
      // Names and both kinds of code share one map, so a new row must not reuse any existing key;
      // the later row would take it over.
      by_key_[r.name] = i;
      by_key_[r.three] = i;
      by_key_[r.one] = i;
      by_letter_[static_cast<unsigned char>(r.one[0])] = i;
    }
  }

  const Residue* ResidueDB::findByOneLetterCode(char code) const
  {
    unsigned char c = static_cast<unsigned char>(code);
    // The cast above turns a negative char into 128 or more, and the range test must come first to
    // keep it from indexing the 128-entry array. Lookup is case-sensitive: 'K' finds lysine, 'k'
    // gives null.
    if (c >= 128 || by_letter_[c] == NONE) return nullptr;
    return &residues_[by_letter_[c]];
  }

  bool ResidueDB::hasResidue(const String& name) const { return by_key_.count(name) != 0; }

  const Residue& ResidueDB::getResidue(const String& name) const
  {
    auto it = by_key_.find(name);
    if (it == by_key_.end())
    {
      throw Exception::IllegalArgument("core/chemistry/ResidueDB", __LINE__, "<unknown>",
                                       "Unknown residue '" + name + "'");
    }
    return residues_[it->second];
  }
}
