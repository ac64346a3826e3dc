/*
 * Checks the element table, the residue table and peptide sequences against each other and against
 * reference masses. The lookups are tested first by name and code, then formulas and weights built
 * from them are compared with independently summed or published numbers. Exact comparisons are
 * used where both sides come from the same table, tolerances where the reference is rounded. The
 * last check expects a charge of 2 to add two proton masses without dividing by the charge.
 */
#include <varnel/core/chemistry/AASequence.h>
#include <varnel/core/chemistry/ElementDB.h>
#include <varnel/core/chemistry/ResidueDB.h>
#include <varnel/core/concept/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace Varnel;

namespace
{
  // A default stream prints six significant digits and drops trailing zeros, which lets tests
  // compare weights in their usual rounded form.
  std::string printed(double v)
  {
    std::ostringstream os;
    os << v;
    return os.str();
  }
}

TEST(ElementDB, LookupAndWeights)
{
  const ElementDB* db = ElementDB::getInstance();
  EXPECT_EQ(db, ElementDB::getInstance());
  const Element& c = db->getElement("Carbon");
  // Comparing addresses shows that the name and the symbol lead to the same object and not to
  // equal copies.
  EXPECT_EQ(&c, &db->getElement("C"));
  EXPECT_EQ(c.getSymbol(), "C");
  EXPECT_EQ(c.getAtomicNumber(), 6u);
  EXPECT_EQ(c.getMonoWeight(), 12.0);
  EXPECT_EQ(printed(c.getAverageWeight()), "12.011");
  // Isotope abundances of every element add up to one, and the abundance-weighted mean of the
  // isotope masses lies close to the standard atomic weight.
  for (const Element& e : db->getElements())
  {
    double sum = 0, mean = 0;
    for (const auto& [mass, abundance] : e.getIsotopeDistribution())
    {
      sum += abundance;
      mean += mass * abundance;
    }
    EXPECT_NEAR(sum, 1.0, 1e-4) << e.getName();
    // The tolerance is relative, 0.2 percent of the weight: about 0.024 for carbon at 12.011.
    EXPECT_NEAR(mean, e.getAverageWeight(), 2e-3 * e.getAverageWeight()) << e.getName();
  }
  // The lower-case "c" is in the list because symbols are case-sensitive: "C" is found above.
  for (const char* bad : {"Carbonium", "c", "", "Xx"})
  {
    EXPECT_THROW(db->getElement(bad), Exception::IllegalArgument) << bad;
  }
}

TEST(ResidueDB, LookupByNameAndCodes)
{
  const ResidueDB* db = ResidueDB::getInstance();
  EXPECT_EQ(db->getResidues().size(), 22u);
  const Residue& k = db->getResidue("Lysine");
  EXPECT_EQ(&k, &db->getResidue("Lys"));
  EXPECT_EQ(&k, &db->getResidue("K"));
  EXPECT_EQ(k.getFormula().toString(), "C6H14N2O2");
  double expected = EmpiricalFormula("C6H14N2O2").getAverageWeight();
  EXPECT_DOUBLE_EQ(k.getAverageWeight(Residue::Full), expected);
  EXPECT_EQ(printed(k.getAverageWeight(Residue::Full)), "146.19");
  // The internal form lacks the water of the free amino acid: about 146.10553 - 18.01056 =
  // 128.09497.
  EXPECT_NEAR(k.getMonoWeight(Residue::Internal), 128.09496, 1e-5); // published residue mass of K
  EXPECT_THROW(db->getResidue("Lysin"), Exception::IllegalArgument);
  EXPECT_EQ(db->findByOneLetterCode('B'), nullptr);
  // Where char is signed, 0xE9 arrives as -23, so this covers a code that would be a negative
  // index into a table.
  EXPECT_EQ(db->findByOneLetterCode(static_cast<char>(0xE9)), nullptr);
}

TEST(AASequence, ParsePrefixSuffixAndErrors)
{
  AASequence s = AASequence::fromString("DFPIANGER", true);
  EXPECT_EQ(s.size(), 9u);
  std::ostringstream os;
  // The lengths 4 and 5 add up to the nine residues, so prefix and suffix must meet without gap or
  // overlap.
  os << s << " " << s.getPrefix(4) << " " << s.getSuffix(5);
  EXPECT_EQ(os.str(), "DFPIANGER DFPI ANGER");
  EXPECT_EQ(s.getPrefix(0).size(), 0u);
  EXPECT_EQ(s.getSuffix(9), s);
  EXPECT_THROW(s.getPrefix(10), Exception::IndexOverflow);
  EXPECT_THROW(s.getSuffix(10), Exception::IndexOverflow);
  // With true as second argument the blank and the '*' are skipped; the last check of this test
  // expects an error for a blank with false.
  EXPECT_EQ(AASequence::fromString("PEP TIDE*", true).toString(), "PEPTIDE");
  try
  {
    AASequence::fromString("PEPXIDE", true);
    FAIL();
  }
  catch (const Exception::ParseError& e)
  {
    // Positions count from zero: P, E, P are 0 to 2 and the X is 3. The message is tested too,
    // which is why EXPECT_THROW is not enough here.
    EXPECT_NE(std::string(e.what()).find("'X' at position 3"), std::string::npos) << e.what();
  }
  EXPECT_THROW(AASequence::fromString("PEP TIDE", false), Exception::ParseError);
}

TEST(AASequence, WeightsAgreeWithPublishedValues)
{
  // Average weight of DFPIANGER from the element table: residues plus one water.
  AASequence s = AASequence::fromString("DFPIANGER", true);
  // Starts with the water of the two chain ends; the loop then adds the internal formula of each
  // residue.
  EmpiricalFormula f("H2O");
  for (char c : std::string("DFPIANGER")) f += ResidueDB::getInstance()->findByOneLetterCode(c)->getFormula(Residue::Internal);
  EXPECT_EQ(f.toString(), "C44H67N13O15");
  EXPECT_DOUBLE_EQ(s.getAverageWeight(Residue::Full, 0), f.getAverageWeight());
  // Six significant digits turn a weight such as 1018.096 into 1018.10, printed without its last
  // zero.
  EXPECT_EQ(printed(s.getAverageWeight(Residue::Full, 0)), "1018.1");

  // Neutral monoisotopic masses of well-known peptides: bradykinin, angiotensin II, and PEPTIDE,
  // as published for their sum formulas (C50H73N15O11, C50H71N13O12, C34H53N7O15).
  struct Case { const char* seq; double mono; };
  for (const Case& c : {Case{"RPPGFSPFR", 1059.56140}, Case{"DRVYIHPF", 1045.53450}, Case{"PEPTIDE", 799.35997}})
  {
    EXPECT_NEAR(AASequence::fromString(c.seq).getMonoWeight(), c.mono, 1e-4) << c.seq;
  }
  // Protonated forms.
  EXPECT_NEAR(AASequence::fromString("RPPGFSPFR").getMonoWeight(Residue::Full, 2), (1059.56140 + 2 * 1.007276) , 1e-4);
}
