// Peptide sequences and empirical formulas with their weights.
#include "Binding.h"

#include <varnel/core/chemistry/AASequence.h>
#include <varnel/core/chemistry/EmpiricalFormula.h>
#include <varnel/core/concept/Exception.h>

namespace VarnelPython
{
  namespace
  {
    using Varnel::AASequence;
    using Varnel::EmpiricalFormula;
    using Varnel::Residue;

    // The library reads C strings: a NUL inside the text would silently cut it short.
    Varnel::String checkedText(const std::string& text, const char* what)
    {
      // The search runs over the std::string, which knows its own length, so it sees a NUL that C
      // string functions would take for the end. This has to happen before the text reaches either
      // parser.
      if (text.find('\0') != std::string::npos)
      {
        // The error carries the part in front of the first NUL: for C6, a NUL and H12 that is
        // "C6", and for a leading NUL it is empty.
        throw Varnel::Exception::ParseError(__FILE__, __LINE__, what, text.substr(0, text.find('\0')),
                                            std::string("A ") + what + " cannot contain a NUL character");
      }
      return text;
    }

    // Turns the `charge` argument into an int and accepts -1000 to 1000, both ends included: 1000
    // passes, 1001 raises ValueError. Python ints have no upper bound, so the limit is tested on
    // the long long, before the cast to int could cut the value.
    int chargeArgument(const py::object& charge)
    {
      const long long z = intArgument(charge, "charge");
      if (z < -1000 || z > 1000) throw py::value_error("charge " + std::to_string(z) + " is out of range");
      return static_cast<int>(z);
    }
  }

  // EmpiricalFormula is registered before AASequence because AASequence's `formula` returns one,
  // and pybind11 writes a signature with the Python name only for a class it already knows.
  void bindChemistry(py::module_& m)
  {
    // Arguments arrive as py::object and go through strArgument, so that a wrong type is reported
    // by parameter name. Defining __eq__ without __hash__ makes pybind11 set __hash__ to None, so
    // formulas cannot be dict keys or set members; the same holds for AASequence below.
    py::class_<EmpiricalFormula>(m, "EmpiricalFormula", "An empirical formula such as 'C6H12O6' (negative counts allowed: 'H-1').")
      .def(py::init([](const py::object& formula) {
             return EmpiricalFormula(checkedText(strArgument(formula, "formula"), "formula"));
           }),
           py::arg("formula") = py::str(""), "Parses `formula`; raises ParseError for an unknown element or bad syntax.")
      .def_property_readonly("monoisotopic_weight", &EmpiricalFormula::getMonoWeight,
                             "Monoisotopic weight in Dalton (the most abundant isotope of each element).")
      .def_property_readonly("average_weight", &EmpiricalFormula::getAverageWeight, "Average weight in Dalton.")
      .def("count", [](const EmpiricalFormula& f, const py::object& symbol) { return f.getCount(strArgument(symbol, "symbol")); },
           py::arg("symbol"), "How many atoms of element `symbol` the formula holds.")
      // Operators: another type gives NotImplemented, so Python raises its own TypeError (or says unequal).
      .def("__add__", [](const EmpiricalFormula& a, const EmpiricalFormula& b) { return a + b; }, py::is_operator(),
           "The sum of two formulas.")
      .def("__sub__", [](const EmpiricalFormula& a, const EmpiricalFormula& b) { return a - b; }, py::is_operator(),
           "The difference of two formulas.")
      .def("__eq__", [](const EmpiricalFormula& a, const EmpiricalFormula& b) { return a == b; }, py::is_operator(),
           "Same elements and counts.")
      .def("__str__", [](const EmpiricalFormula& f) { return f.toString(); }, "The formula as text.")
      .def("__repr__", [](const EmpiricalFormula& f) { return "EmpiricalFormula('" + f.toString() + "')"; });

    // Both weights and the formula convert `charge` with chargeArgument first, so a bad charge
    // raises before the library computes anything. The three use Residue::Full and therefore
    // describe the same molecule for the same charge.
    py::class_<AASequence>(m, "AASequence", "A peptide as a sequence of amino acids in one-letter code.")
      .def(py::init([](const py::object& sequence) {
             return AASequence::fromString(checkedText(strArgument(sequence, "sequence"), "sequence"));
           }),
           py::arg("sequence"),
           "Parses one-letter codes ('DFPIANGER'; spaces and '*' are skipped); raises ParseError for an unknown residue.")
      .def("average_weight", [](const AASequence& s, const py::object& z) { const int charge = chargeArgument(z); return s.getAverageWeight(Residue::Full, charge); },
           py::arg("charge") = py::int_(0), "Average weight in Dalton of the full peptide with `charge` protons added.")
      .def("monoisotopic_weight", [](const AASequence& s, const py::object& z) { const int charge = chargeArgument(z); return s.getMonoWeight(Residue::Full, charge); },
           py::arg("charge") = py::int_(0), "Monoisotopic weight in Dalton of the full peptide with `charge` protons added.")
      .def("formula", [](const AASequence& s, const py::object& z) { const int charge = chargeArgument(z); return s.getFormula(Residue::Full, charge); },
           py::arg("charge") = py::int_(0), "The empirical formula of the full peptide with `charge` protons added.")
      .def("__len__", &AASequence::size, "The number of residues.")
      .def("__str__", [](const AASequence& s) { return s.toString(); }, "The sequence in one-letter code.")
      .def("__eq__", [](const AASequence& a, const AASequence& b) { return a == b; }, py::is_operator(), "Same residues.")
      .def("__repr__", [](const AASequence& s) { return "AASequence('" + s.toString() + "')"; });
  }
}
