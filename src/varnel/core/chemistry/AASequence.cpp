// Peptide parsing, prefixes and suffixes, and the formulas and weights of peptides and their ions.
#include <varnel/core/chemistry/AASequence.h>

#include <varnel/core/chemistry/ResidueDB.h>
#include <varnel/core/concept/Exception.h>

#include <cctype>
#include <ostream>
#include <string>

namespace Varnel
{
  namespace
  {
    // Turns one-letter text into a chain of pointers to residues held by ResidueDB, and derives
    // formulas and weights from that chain. Parsing, prefixes and suffixes each fill a new
    // sequence, so the source stays unchanged and both share the same residue objects. Weights go
    // through getFormula, which starts from the terminal formula of the requested form and adds
    // one internal formula per residue.
    constexpr const char* SRC = "core/chemistry/AASequence";
  }

  AASequence AASequence::fromString(const String& text, bool permissive) { return fromString(text.c_str(), permissive); }

  AASequence AASequence::fromString(const char* text, bool permissive)
  {
    AASequence seq;
    // A null pointer gives an empty sequence, just as an empty string does.
    if (!text) return seq;
    const ResidueDB* db = ResidueDB::getInstance();
    for (std::size_t i = 0; text[i] != '\0'; ++i)
    {
      char c = text[i];
      if (permissive && (std::isspace(static_cast<unsigned char>(c)) || c == '*')) continue;
      const Residue* r = db->findByOneLetterCode(c);
      if (!r)
      {
        std::string shown = std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c)
                                                                        : "\\x" + std::to_string(static_cast<unsigned char>(c));
        // The position is an index into the text, so skipped blanks and '*' count towards it.
        throw Exception::ParseError(SRC, __LINE__, "<unknown>", text,
                                    "Unknown residue code '" + shown + "' at position " + std::to_string(i));
      }
      seq.residues_.push_back(r);
    }
    return seq;
  }

  AASequence AASequence::getPrefix(std::size_t n) const
  {
    // Checked before the iterator arithmetic, which is undefined past the end; n equal to the
    // length copies the whole chain.
    if (n > size()) throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", static_cast<long long>(n), static_cast<long long>(size()));
    AASequence s;
    s.residues_.assign(residues_.begin(), residues_.begin() + static_cast<std::ptrdiff_t>(n));
    return s;
  }

  AASequence AASequence::getSuffix(std::size_t n) const
  {
    if (n > size()) throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", static_cast<long long>(n), static_cast<long long>(size()));
    AASequence s;
    // Counts back from the end: n = 2 in a chain of five copies indices 3 and 4, and n = 0 copies
    // nothing.
    s.residues_.assign(residues_.end() - static_cast<std::ptrdiff_t>(n), residues_.end());
    return s;
  }

  EmpiricalFormula AASequence::getFormula(Residue::ResidueType type, int charge) const
  {
    EmpiricalFormula f = Residue::getTerminalFormula(type);
    for (const Residue* r : residues_) f += r->getFormula(Residue::Internal);
    // Charge 2 adds "H2"; charge -1 adds "H-1", which the formula parser reads as one hydrogen
    // removed.
    if (charge != 0) f += EmpiricalFormula("H" + std::to_string(charge));
    return f;
  }

  // Charges add protons, not hydrogen atoms: the formula's weight counts neutral atoms.
  double AASequence::getAverageWeight(Residue::ResidueType type, int charge) const
  {
    // The formula is requested without the charge, or each charge would be counted twice. The
    // result is a mass, not divided by the charge.
    return getFormula(type).getAverageWeight() + charge * PROTON_MASS;
  }

  double AASequence::getMonoWeight(Residue::ResidueType type, int charge) const
  {
    return getFormula(type).getMonoWeight() + charge * PROTON_MASS;
  }

  String AASequence::toString() const
  {
    String s;
    s.reserve(residues_.size());
    for (const Residue* r : residues_) s += r->getOneLetterCode();
    return s;
  }

  std::ostream& operator<<(std::ostream& os, const AASequence& sequence) { return os << sequence.toString(); }
}
