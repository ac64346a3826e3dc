// The formulas and weights of a residue in each of its forms.
#include <varnel/core/chemistry/Residue.h>

#include <varnel/core/concept/Exception.h>

namespace Varnel
{
  // The initializers rely on formula_ being declared before internal_formula_, because the second
  // is computed from the first. Glycine, C2H5NO2, gets the internal formula C2H3NO.
  Residue::Residue(const String& name, const String& three_letter_code, const String& one_letter_code,
                   const String& formula) :
    name_(name), three_letter_code_(three_letter_code), one_letter_code_(one_letter_code), formula_(formula),
    internal_formula_(formula_ - EmpiricalFormula("H2O"))
  {
  }

  // Differences may leave negative counts, which EmpiricalFormula allows, so a result need not be
  // a real molecule on its own.
  EmpiricalFormula Residue::getTerminalFormula(ResidueType type)
  {
    switch (type)
    {
      case Full: return EmpiricalFormula("H2O");
      case Internal: return EmpiricalFormula();
      case NTerminal: return EmpiricalFormula("H");
      case CTerminal: return EmpiricalFormula("OH");
      // Gives C -1, H 1, O -1; the negative counts cancel against the internal formula it is added
      // to.
      case AIon: return EmpiricalFormula("H") - EmpiricalFormula("CO");
      case BIon: return EmpiricalFormula("H");
      case CIon: return EmpiricalFormula("H4N");
      case XIon: return EmpiricalFormula("CO2");
      case YIon: return EmpiricalFormula("H3O");
      // The three hydrogens cancel and are dropped, leaving N -1 and O 1.
      case ZIon: return EmpiricalFormula("H3O") - EmpiricalFormula("NH3");
      case SizeOfResidueType: break;
    }
    // Reached for SizeOfResidueType and for integers cast to the enum that match no case.
    throw Exception::IllegalArgument("core/chemistry/Residue", __LINE__, "<unknown>",
                                     "Unknown residue type " + std::to_string(static_cast<int>(type)));
  }

  EmpiricalFormula Residue::getFormula(ResidueType type) const
  {
    return type == Full ? formula_ : internal_formula_ + getTerminalFormula(type);
  }

  double Residue::getAverageWeight(ResidueType type) const { return getFormula(type).getAverageWeight(); }
  double Residue::getMonoWeight(ResidueType type) const { return getFormula(type).getMonoWeight(); }
}
