// Amino-acid residues and the forms (internal, terminal, ion) they are weighed in.
#pragma once

#include <varnel/core/chemistry/EmpiricalFormula.h>
#include <varnel/core/datastructures/String.h>

namespace Varnel
{
  /// An amino acid. Its formula is that of the free amino acid; the weights of the other forms
  /// (inside a chain, at a terminus, in a fragment ion) follow from it.
  class Residue
  {
  public:
    /// The form of the residue a weight is asked for. Fragment ion types give the neutral
    /// contribution of a one-residue fragment of that kind.
    enum ResidueType
    {
      Full = 0,  ///< the free amino acid, H2N-CHR-COOH
      Internal,  ///< inside a chain: Full minus H2O
      NTerminal, ///< at the N-terminus of a chain: Internal plus H
      CTerminal, ///< at the C-terminus of a chain: Internal plus OH
      AIon,      ///< Internal plus H minus CO
      BIon,      ///< Internal plus H
      CIon,      ///< Internal plus H plus NH3
      XIon,      ///< Internal plus OH plus CO minus H
      YIon,      ///< Internal plus H2O plus H
      ZIon,      ///< Internal plus H2O plus H minus NH3
      SizeOfResidueType
    };

    Residue() = default;
    Residue(const String& name, const String& three_letter_code, const String& one_letter_code,
            const String& formula);

    const String& getName() const { return name_; }
    const String& getThreeLetterCode() const { return three_letter_code_; }
    const String& getOneLetterCode() const { return one_letter_code_; }
    /// Formula of the given form.
    EmpiricalFormula getFormula(ResidueType type = Full) const;
    double getAverageWeight(ResidueType type = Full) const;
    double getMonoWeight(ResidueType type = Full) const;

    /// The formula to add to a chain of internal residues for the given form of the whole chain.
    static EmpiricalFormula getTerminalFormula(ResidueType type);

    bool operator==(const Residue& rhs) const { return name_ == rhs.name_; }
    bool operator!=(const Residue& rhs) const { return !(*this == rhs); }

  private:
    String name_;
    String three_letter_code_;
    String one_letter_code_;
    EmpiricalFormula formula_;
    EmpiricalFormula internal_formula_;
  };
}
