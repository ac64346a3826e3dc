// Every message of the vocabulary checks, with what happens to the term afterwards.

#include "CVTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  // Loads a series of small documents and requires the complete warning list of each, in order,
  // before a follow-up check looks at what the experiment kept. A case puts cvParam text into one
  // slot of DocumentParts, document() turns the parts into a whole file and loadText() reads it.
  // Messages are compared letter for letter, so rewording one in the reader needs the same edit
  // here. Terms in a parameter group have a test of their own, because they are checked more than
  // once.
  struct WarningCase
  {
    const char* label;
    DocumentParts parts;
    std::vector<std::string> expected;
    // The default does nothing, so a case that only tests messages can leave it out. Calling an
    // empty std::function instead would throw std::bad_function_call.
    std::function<void(const Experiment&)> check = [](const Experiment&) {};
  };

  // at() throws when no spectrum was loaded, where operator[] would be undefined. The reference is
  // valid only as long as the experiment.
  const MSSpectrum<Peak1D>& firstSpectrum(const Experiment& e) { return e.getSpectra().at(0); }

  // Either argument may hold several cvParam elements joined together. The count attribute is
  // fixed at 2 to match the two ions.
  std::string selectedIonList(const std::string& first_ion, const std::string& second_ion)
  {
    return "<precursorList count=\"1\"><precursor><selectedIonList count=\"2\">"
           "<selectedIon>" + first_ion + "</selectedIon><selectedIon>" + second_ion + "</selectedIon>"
           "</selectedIonList></precursor></precursorList>";
  }

  std::vector<WarningCase> warningCases()
  {
    std::vector<WarningCase> cases;
    auto add = [&](WarningCase c) { cases.push_back(std::move(c)); };
    // One variable serves all cases. Assigning {} empties every slot first, or terms of the
    // previous case would add their warnings to the next. add() receives a copy, so later resets
    // do not reach stored cases.
    DocumentParts p;

    p = {};
    p.spectrum = cv("MS:0099999", "no such term");
    // One message only: a term refused as unknown is not reported as unhandled too.
    add({"unknown accession", p, {"Unknown cvParam 'MS:0099999' in tag 'spectrum'."}});

    // Inside a sample unknown terms are left to the prefix rows: no "Unknown" message.
    p = {};
    p.sample = cv("XYZ:0000001", "something else");
    // XYZ matches none of the sample's prefix rows, so the term ends up unhandled.
    add({"unknown accession in sample", p, {"Unhandled cvParam 'XYZ:0000001' in tag 'sample'."}});

    p = {};
    p.chromatogram = cv("MS:1001474", "consecutive reaction monitoring chromatogram");
    // Being obsolete only draws a warning; the row for MS:1001474 still sets type 5.
    add({"obsolete term still applied", p,
         {"Obsolete CV term 'MS:1001474 - consecutive reaction monitoring chromatogram' used in tag 'chromatogram'."},
         [](const Experiment& e) { EXPECT_EQ(e.getChromatograms().at(0).getChromatogramType(), 5); }});

    p = {};
    p.spectrum = cv("MS:1000127", "Centroid Spectrum");
    // Names are compared with case, but the accession selects the row, so a wrong name does not
    // stop the term.
    add({"name differing in case", p,
         {"Name of CV term not correct: 'MS:1000127 - Centroid Spectrum' should be 'centroid spectrum'"},
         [](const Experiment& e) { EXPECT_EQ(firstSpectrum(e).getType(), 1); }});

    p = {};
    p.spectrum = cv("MS:1000128", "  profile spectrum ");
    // Blanks at both ends are ignored in the name comparison, hence the empty list of messages.
    add({"name differing only in blanks", p, {},
         [](const Experiment& e) { EXPECT_EQ(firstSpectrum(e).getType(), 2); }});

    p = {};
    p.spectrum = cv("MS:1000511", "ms level", "two");
    // The rejected value must leave the level alone. Comparing with a fresh spectrum avoids
    // writing the default level down here.
    add({"integer kind, not an integer", p,
         {"The CV term 'MS:1000511 - ms level' used in tag 'spectrum' must have an integer value. The value is 'two'."},
         [](const Experiment& e) { EXPECT_EQ(firstSpectrum(e).getMsLevel(), MSSpectrum<Peak1D>().getMsLevel()); }});

    p = {};
    p.spectrum = cv("MS:1000285", "total ion current", "lots");
    // The meta value must be absent altogether, not stored as 0 or as the text "lots".
    add({"floating-point kind, not a number", p,
         {"The CV term 'MS:1000285 - total ion current' used in tag 'spectrum' must have a floating-point value. The value is 'lots'."},
         [](const Experiment& e) { EXPECT_FALSE(firstSpectrum(e).metaValueExists("total ion current")); }});

    p = {};
    p.spectrum = cv("MS:1000285", "total ion current", "");
    // An empty value has its own wording, "should have a numerical value", unlike the "lots" case
    // above. The term is dropped in both.
    add({"numeric kind, empty value", p,
         {"The CV term 'MS:1000285 - total ion current' used in tag 'spectrum' should have a numerical value. The value is ''."},
         [](const Experiment& e) { EXPECT_FALSE(firstSpectrum(e).metaValueExists("total ion current")); }});

    p = {};
    p.processing_method = cv("MS:1000747", "completion time", "soon");
    add({"date kind, not a date", p,
         {"The CV term 'MS:1000747 - completion time' used in tag 'processingMethod' must be a valid date. The value is 'soon'."}});

    p = {};
    p.spectrum = cv("MS:1000127", "centroid spectrum", "yes");
    // Unlike the numeric cases above, the term's meaning does not depend on the value, so the type
    // is still set to 1.
    add({"value on a term without value, still applied", p,
         {"The CV term 'MS:1000127 - centroid spectrum' used in tag 'spectrum' must not have a value. The value is 'yes'."},
         [](const Experiment& e) { EXPECT_EQ(firstSpectrum(e).getType(), 1); }});

    // Quality terms carry their measurement as the value.
    p = {};
    p.sample = "<cvParam cvRef=\"PATO\" accession=\"PATO:0000014\" name=\"color\" value=\"blue\"/>";
    add({"value on a quality term", p, {},
         [](const Experiment& e) { EXPECT_EQ(e.getSample().getMetaValue("color").toString(), "blue"); }});

    p = {};
    p.spectrum = cv("MS:1001026", "SEQUEST:NormalizeXCorrValues", "true");
    // The type message does not end the handling: the term goes on to the lookup, which has no row
    // for it under spectrum, and the second message follows.
    add({"value type the reader does not convert", p,
         {"The CV term 'MS:1001026 - SEQUEST:NormalizeXCorrValues' used in tag 'spectrum' has the unknown value type 'xsd:boolean'.",
          "Unhandled cvParam 'MS:1001026' in tag 'spectrum'."}});

    p = {};
    p.spectrum = cv("MS:1000016", "scan start time", "5");
    // The same term is accepted inside a scan. Here it passes the value check and fails only the
    // lookup for spectrum.
    add({"known term in the wrong context", p, {"Unhandled cvParam 'MS:1000016' in tag 'spectrum'."}});

    p = {};
    p.spectrum = "<precursorList count=\"1\"><precursor>" + cv("MS:1000744", "selected ion m/z", "445.3") +
                 "</precursor></precursorList>";
    // The tag precursor maps to no context, so even a term that selectedIon accepts is reported
    // here.
    add({"parent tag without terms of its own", p, {"Unhandled cvParam 'MS:1000744' in tag 'precursor'."}});

    // The second ion is ignored entirely: neither its m/z nor an accession outside the table
    // draws anything beyond the list's own message.
    p = {};
    p.spectrum = selectedIonList(cv("MS:1000744", "selected ion m/z", "445.3") + cv("MS:1000041", "charge state", "2"),
                                 cv("MS:1000744", "selected ion m/z", "600") + cv("MS:1000016", "scan start time", "5"));
    // The second ion's 600 differs from 445.3, so the check below would notice if it had
    // overwritten the first.
    add({"two selected ions", p,
         {"Varnel can currently handle only one selection ion per precursor! Only the first ion is loaded!"},
         [](const Experiment& e) {
           const Precursor& precursor = firstSpectrum(e).getPrecursors().at(0);
           EXPECT_DOUBLE_EQ(precursor.getMZ(), 445.3);
           EXPECT_EQ(precursor.getCharge(), 2);
         }});

    // Malformed: terms whose record was never created are dropped with a message.
    p = {};
    // Both elements stand directly in the spectrum with no precursor around them, so no precursor
    // record exists when their terms arrive. The messages follow document order.
    p.spectrum = "<activation>" + cv("MS:1000133", "collision-induced dissociation") + "</activation>" +
                 "<selectedIonList count=\"1\"><selectedIon>" + cv("MS:1000744", "selected ion m/z", "445.3") +
                 "</selectedIon></selectedIonList>";
    add({"terms without their record", p,
         {"Ignoring cvParam 'MS:1000133' in tag 'activation': there is no enclosing element to apply it to.",
          "Ignoring cvParam 'MS:1000744' in tag 'selectedIon': there is no enclosing element to apply it to."},
         [](const Experiment& e) { EXPECT_TRUE(firstSpectrum(e).getPrecursors().empty()); }});

    return cases;
  }
}

TEST(CVParamWarnings, EachCheckReportsItsExactMessage)
{
  for (const WarningCase& c : warningCases())
  {
    // All cases share the same expectation lines, so the label is what tells a failing case apart.
    SCOPED_TRACE(c.label);
    const Loaded loaded = loadText(document(c.parts));
    // Being non-fatal, a mismatch still lets the check run and the later cases follow. An
    // exception from at() inside a check would end the whole test.
    EXPECT_EQ(loaded.warnings, c.expected);
    c.check(loaded.experiment);
  }
}

// A term stored in a referenceableParamGroup passes the checks when stored and again at every
// place that refers to the group, with that place's tag.
TEST(CVParamWarnings, ParamGroupTermsAreCheckedAgainWhereApplied)
{
  const std::string text =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n"
    "<referenceableParamGroupList count=\"1\"><referenceableParamGroup id=\"g\">" +
    cv("MS:1000579", "MS1 Spectrum") + cv("MS:0099999", "unknown") +
    "</referenceableParamGroup></referenceableParamGroupList>\n"
    "<run id=\"r\" defaultInstrumentConfigurationRef=\"ic\"><spectrumList count=\"2\" defaultDataProcessingRef=\"dp\">\n"
    "<spectrum index=\"0\" id=\"s0\" defaultArrayLength=\"0\"><referenceableParamGroupRef ref=\"g\"/></spectrum>\n"
    "<spectrum index=\"1\" id=\"s1\" defaultArrayLength=\"0\"><referenceableParamGroupRef ref=\"g\"/></spectrum>\n"
    "</spectrumList></run></mzML>\n";
  const Loaded loaded = loadText(text);
  // This message carries no tag, so the copies are identical: one when the group is stored and one
  // for each of the two spectra. With the single unknown term that makes 3 + 1 = 4.
  const std::string wrong_name = "Name of CV term not correct: 'MS:1000579 - MS1 Spectrum' should be 'MS1 spectrum'";
  // The unknown term is refused when stored, so it never reaches the spectra.
  const std::vector<std::string> expected = {wrong_name, "Unknown cvParam 'MS:0099999' in tag 'referenceableParamGroup'.",
                                             wrong_name, wrong_name};
  EXPECT_EQ(loaded.warnings, expected);
  ASSERT_EQ(loaded.experiment.size(), 2u);
  // The misspelt name only warns, so each spectrum that refers to the group still gets scan mode
  // 2.
  for (const auto& spectrum : loaded.experiment.getSpectra())
    EXPECT_EQ(spectrum.getInstrumentSettings().getScanMode(), 2);
}
