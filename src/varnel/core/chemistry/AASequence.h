// Peptides: residue chains parsed from one-letter codes, with their formulas and weights.
#pragma once

#include <varnel/core/chemistry/Residue.h>

#include <iosfwd>
#include <vector>

namespace Varnel
{
  /// A peptide: a chain of residues from the residue database.
  class AASequence
  {
  public:
    /// Mass of a proton in u (CODATA 2018).
    static constexpr double PROTON_MASS = 1.007276466621;

    AASequence() = default;

    /// Parses one-letter codes. With `permissive`, white space and '*' (stop markers) are skipped;
    /// any other character that is not a residue code raises Exception::ParseError naming the
    /// character and its position.
    static AASequence fromString(const char* text, bool permissive = true);
    static AASequence fromString(const String& text, bool permissive = true);

    std::size_t size() const { return residues_.size(); }
    bool empty() const { return residues_.empty(); }
    const Residue& operator[](std::size_t i) const { return *residues_.at(i); }

    /// The first / last n residues; n beyond the length raises Exception::IndexOverflow.
    AASequence getPrefix(std::size_t n) const;
    AASequence getSuffix(std::size_t n) const;

    /// Weight of the chain in the given form with `charge` protons added; Full is the neutral
    /// peptide (the residues plus one water).
    double getAverageWeight(Residue::ResidueType type = Residue::Full, int charge = 0) const;
    double getMonoWeight(Residue::ResidueType type = Residue::Full, int charge = 0) const;
    EmpiricalFormula getFormula(Residue::ResidueType type = Residue::Full, int charge = 0) const;

    /// The one-letter codes.
    String toString() const;

    bool operator==(const AASequence& rhs) const { return residues_ == rhs.residues_; }
    bool operator!=(const AASequence& rhs) const { return !(*this == rhs); }

  private:
    std::vector<const Residue*> residues_; // owned by the process-wide ResidueDB
  };

  std::ostream& operator<<(std::ostream& os, const AASequence& sequence);
}
