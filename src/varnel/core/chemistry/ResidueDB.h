// The table of amino-acid residues, looked up by name or code.
#pragma once

#include <varnel/core/chemistry/Residue.h>

#include <unordered_map>
#include <vector>

namespace Varnel
{
  /// The process-wide table of amino-acid residues (the twenty standard ones, selenocysteine and
  /// pyrrolysine), created on first use and never destroyed.
  class ResidueDB
  {
  public:
    static const ResidueDB* getInstance();

    /// By name ("Lysine"), three-letter code ("Lys") or one-letter code ("K").
    /// Raises Exception::IllegalArgument for an unknown one.
    const Residue& getResidue(const String& name) const;
    /// By one-letter code; null when there is none.
    const Residue* findByOneLetterCode(char code) const;
    bool hasResidue(const String& name) const;
    const std::vector<Residue>& getResidues() const { return residues_; }

    ResidueDB(const ResidueDB&) = delete;
    ResidueDB& operator=(const ResidueDB&) = delete;

  private:
    ResidueDB();
    std::vector<Residue> residues_;
    std::unordered_map<String, std::size_t> by_key_;
    std::size_t by_letter_[128];
  };
}
