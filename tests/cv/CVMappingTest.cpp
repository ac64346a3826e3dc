/*
 * Checks that mapping files are read into rules, and that the validator uses those rules with the
 * vocabularies to decide which terms may stand at an element. A mapping names the terms for each
 * path, and the vocabulary tells which terms are children of those. The PSI mapping from the test
 * data and the library's own are put through the same table of cases, so the two must agree
 * wherever both have a rule. Broken mapping files are written on the spot and must raise errors
 * that name them.
 */
#include <varnel/core/concept/Exception.h>
#include <varnel/core/cv/CVMappingFile.h>
#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/cv/MzMLValidator.h>
#include <varnel/core/system/File.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace Varnel;
using Internal::SemanticValidator;

namespace
{
  // Loads the five vocabularies on first use and keeps them for the rest of the run, as parsing
  // them again for each test would be wasted work. It is handed out as const because the tests
  // share it.
  const ControlledVocabulary& vocabulary()
  {
    static const ControlledVocabulary cv = [] {
      ControlledVocabulary v;
      const String dir = VARNEL_TEST_DATA_DIR "/cv/";
      v.loadFromOBO("MS", dir + "psi-ms.obo");
      v.loadFromOBO("PATO", dir + "quality.obo");
      v.loadFromOBO("UO", dir + "unit.obo");
      v.loadFromOBO("BTO", dir + "brenda.obo");
      v.loadFromOBO("GO", dir + "goslim_goa.obo");
      return v;
    }();
    return cv;
  }

  CVMappings load(const String& file)
  {
    CVMappings m;
    CVMappingFile().load(file, m, false);
    return m;
  }

  // Fills in the accession alone; name, value and unit keep their defaults, so the tests here
  // decide by path and accession.
  SemanticValidator::CVTerm term(const char* accession)
  {
    SemanticValidator::CVTerm t;
    t.accession = accession;
    return t;
  }

  // Builds the full form the rules use: "run" becomes "/mzML/run/cvParam/@accession". The spelling
  // must match the mapping files exactly or no rule is found.
  String path(const std::string& element)
  {
    return "/mzML/" + element + "/cvParam/@accession";
  }
}

TEST(CVMappingFile, ReadsRulesTermsAndReferences)
{
  const CVMappings psi = load(VARNEL_TEST_DATA_DIR "/cv/ms-mapping.xml");
  EXPECT_GT(psi.getMappingRules().size(), 30u);
  EXPECT_TRUE(psi.hasCVReference("MS"));
  EXPECT_EQ(psi.getCVReferences().at("BTO").getName(), "Brenda");
  // Rules keep the order of the file, so the front one is the first written there.
  const CVMappingRule& first = psi.getMappingRules().front();
  EXPECT_EQ(first.getIdentifier(), "run_may");
  EXPECT_EQ(first.getElementPath(), "/mzML/run/cvParam/@accession");
  // The scope is the element itself: the element path without its cvParam step.
  EXPECT_EQ(first.getScopePath(), "/mzML/run");
  EXPECT_EQ(first.getRequirementLevel(), CVMappingRule::MAY);
  EXPECT_EQ(first.getCombinationsLogic(), CVMappingRule::OR);
  // Stops the test here if the count is wrong, because the next line indexes the list.
  ASSERT_EQ(first.getCVTerms().size(), 1u);
  const CVMappingTerm& t = first.getCVTerms()[0];
  EXPECT_EQ(t.getAccession(), "MS:1000857");
  EXPECT_EQ(t.getTermName(), "run attribute");
  // useTerm false with allowChildren true: the term itself may not be used, but its children may.
  EXPECT_FALSE(t.getUseTerm());
  EXPECT_TRUE(t.getAllowChildren());
  EXPECT_FALSE(t.getIsRepeatable());
  EXPECT_EQ(t.getCVIdentifierRef(), "MS");

  // Ours is found under both of its names and names only known vocabularies.
  const CVMappings ours = load(File::find("/MAPPING/ms-mapping.xml"));
  // Both names must give equal mappings, not merely load.
  EXPECT_EQ(ours, load(File::find("/CV/ms-mapping.xml")));
  for (const CVMappingRule& rule : ours.getMappingRules())
  {
    for (const CVMappingTerm& mt : rule.getCVTerms())
    {
      EXPECT_TRUE(ours.hasCVReference(mt.getCVIdentifierRef())) << rule.getIdentifier();
      // Each accession in our rules has to exist in the vocabularies, or a misspelt one would
      // never match a term and go unnoticed.
      ASSERT_TRUE(vocabulary().exists(mt.getAccession())) << mt.getAccession();
    }
  }
}

TEST(CVMappingFile, BadFilesRaiseNamingTheFile)
{
  // The broken files go to the build directory, so the source tree stays untouched.
  const String dir = String(VARNEL_BINARY_DIR) + "/";
  // In order: text that is not XML, a rule without cvElementPath, a requirement level that is not
  // a known word, and a flag that says "yes" where true or false is expected.
  const std::pair<const char*, const char*> cases[] = {
    {"mapping_not_xml.xml", "this is not XML at all"},
    {"mapping_no_path.xml", "<CvMapping><CvMappingRuleList><CvMappingRule id=\"x\" requirementLevel=\"MAY\">"
                            "</CvMappingRule></CvMappingRuleList></CvMapping>"},
    {"mapping_bad_level.xml", "<CvMapping><CvMappingRuleList><CvMappingRule id=\"x\" cvElementPath=\"/a\" "
                              "requirementLevel=\"PERHAPS\"/></CvMappingRuleList></CvMapping>"},
    {"mapping_bad_flag.xml", "<CvMapping><CvMappingRuleList><CvMappingRule id=\"x\" cvElementPath=\"/a\" "
                             "requirementLevel=\"MAY\"><CvTerm termAccession=\"MS:1\" useTerm=\"yes\"/>"
                             "</CvMappingRule></CvMappingRuleList></CvMapping>"},
  };
  for (const auto& [name, text] : cases)
  {
    const String file = dir + name;
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before load reads it.
    std::ofstream(file) << text;
    CVMappings m;
    try
    {
      CVMappingFile().load(file, m);
      // Records the failure and goes on, so the remaining cases still run; FAIL would leave the
      // test at the first one.
      ADD_FAILURE() << name;
    }
    catch (const Exception::ParseError& e)
    {
      // The message must hold the whole path, so a user can tell which file to mend.
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
  }
  CVMappings m;
  // A file that is not there is a different error from one that cannot be parsed.
  EXPECT_THROW(CVMappingFile().load(dir + "no_such_mapping.xml", m), Exception::FileNotFound);
}

TEST(SemanticValidator, AllowsAndRefusesTermsPerPathAsThePsiRulesDo)
{
  const CVMappings psi = load(VARNEL_TEST_DATA_DIR "/cv/ms-mapping.xml");
  const CVMappings ours = load(File::find("/CV/ms-mapping.xml"));
  // Both validators use the same vocabularies and differ only in their rules, so a different
  // answer comes from the mapping files.
  const Internal::MzMLValidator psi_validator(psi, vocabulary());
  const Internal::MzMLValidator our_validator(ours, vocabulary());

  struct Row
  {
    const char* element;
    const char* accession;
    bool allowed;
    // Defaults to true, so only the rows for Software and sourceFile have to spell it out.
    bool psi_has_rule = true; // the PSI file has no rule at two of the writer's paths
  };
  // Most paths have rows for terms that belong and one for a term that does not, so a validator
  // that accepted or refused everything would fail. Some accessions appear under several elements
  // with different answers: MS:1000081 is allowed on the analyzer but refused on the source and
  // the detector.
  const Row rows[] = {
    {"fileDescription/contact", "MS:1000586", true},  // contact name
    {"fileDescription/contact", "MS:1000589", true},  // contact email
    {"fileDescription/contact", "MS:1000031", false}, // instrument model
    {"sampleList/sample", "MS:1000004", true},        // sample mass
    {"sampleList/sample", "BTO:0000759", true},       // liver
    {"sampleList/sample", "GO:0005634", true},        // nucleus
    {"sampleList/sample", "PATO:0000014", true},      // color
    {"sampleList/sample", "MS:1000511", false},       // ms level
    {"instrumentConfigurationList/instrumentConfiguration", "MS:1000031", true},  // the parent itself (useTerm)
    {"instrumentConfigurationList/instrumentConfiguration", "MS:1001742", true},  // LTQ Orbitrap Velos
    {"instrumentConfigurationList/instrumentConfiguration", "MS:1000529", true},  // serial number
    {"instrumentConfigurationList/instrumentConfiguration", "MS:1000133", false}, // CID
    {"instrumentConfigurationList/instrumentConfiguration/componentList/source", "MS:1000073", true}, // ESI
    {"instrumentConfigurationList/instrumentConfiguration/componentList/source", "MS:1000057", true}, // ESI inlet
    {"instrumentConfigurationList/instrumentConfiguration/componentList/source", "MS:1000081", false}, // quadrupole
    {"instrumentConfigurationList/instrumentConfiguration/componentList/analyzer", "MS:1000081", true},
    {"instrumentConfigurationList/instrumentConfiguration/componentList/analyzer", "MS:1000014", true}, // accuracy
    {"instrumentConfigurationList/instrumentConfiguration/componentList/analyzer", "MS:1000253", false}, // electron multiplier
    {"instrumentConfigurationList/instrumentConfiguration/componentList/detector", "MS:1000253", true},
    {"instrumentConfigurationList/instrumentConfiguration/componentList/detector", "MS:1000028", true}, // resolution
    {"instrumentConfigurationList/instrumentConfiguration/componentList/detector", "MS:1000081", false},
    {"run", "MS:1000858", true},  // fraction identifier
    {"run", "MS:1000511", false},
    {"Software", "MS:1000532", true, false},              // Xcalibur
    {"Software", "MS:1000511", false, false},
    {"fileDescription/sourceFileList/sourceFile", "MS:1000569", true, false},   // SHA-1
    {"fileDescription/sourceFileList/sourceFile", "MS:1000511", false, false},
    {"dataProcessingList/dataProcessing/processingMethod", "MS:1000035", true}, // peak picking
    {"dataProcessingList/dataProcessing/processingMethod", "MS:1000747", true}, // completion time
    {"dataProcessingList/dataProcessing/processingMethod", "MS:1000031", false},
    {"run/spectrumList/spectrum", "MS:1000511", true},  // ms level
    {"run/spectrumList/spectrum", "MS:1000127", true},  // centroid spectrum
    {"run/spectrumList/spectrum", "MS:1000130", true},  // positive scan
    {"run/spectrumList/spectrum", "MS:1000016", false}, // scan start time belongs to scan
    {"run/spectrumList/spectrum/scanList", "MS:1000795", true}, // no combination
    {"run/spectrumList/spectrum/scanList", "MS:1000511", false},
    {"run/spectrumList/spectrum/scanList/scan", "MS:1000016", true},
    {"run/spectrumList/spectrum/scanList/scan", "MS:1000511", false},
    {"run/spectrumList/spectrum/scanList/scan/scanWindowList/scanWindow", "MS:1000500", true},
    {"run/spectrumList/spectrum/scanList/scan/scanWindowList/scanWindow", "MS:1000501", true},
    {"run/spectrumList/spectrum/scanList/scan/scanWindowList/scanWindow", "MS:1000016", false},
    {"run/spectrumList/spectrum/binaryDataArrayList/binaryDataArray", "MS:1000514", true},
    {"run/spectrumList/spectrum/binaryDataArrayList/binaryDataArray", "MS:1002312", true},
    {"run/spectrumList/spectrum/binaryDataArrayList/binaryDataArray", "MS:1000511", false},
    {"run/chromatogramList/chromatogram/binaryDataArrayList/binaryDataArray", "MS:1000595", true},
    {"run/chromatogramList/chromatogram/binaryDataArrayList/binaryDataArray", "MS:1000511", false},
    {"run/spectrumList/spectrum/precursorList/precursor/activation", "MS:1000133", true}, // CID
    {"run/spectrumList/spectrum/precursorList/precursor/activation", "MS:1000045", true}, // collision energy
    {"run/spectrumList/spectrum/precursorList/precursor/activation", "MS:1000511", false},
    {"run/spectrumList/spectrum/productList/product/isolationWindow", "MS:1000827", true}, // target m/z
    {"run/spectrumList/spectrum/productList/product/isolationWindow", "MS:1000511", false},
  };
  for (const Row& r : rows)
  {
    const String p = path(r.element);
    EXPECT_EQ(our_validator.locateTerm(p, term(r.accession)), r.allowed) << r.element << " " << r.accession;
    // Without a rule for the path the PSI answer must be false even for a fitting term. For
    // MS:1000532 at Software ours gives true, while this expects true && false, which is false.
    EXPECT_EQ(psi_validator.locateTerm(p, term(r.accession)), r.allowed && r.psi_has_rule)
      << r.element << " " << r.accession;
  }
  // A path that no rule names refuses a term that is allowed elsewhere, here the ms level.
  EXPECT_FALSE(our_validator.locateTerm("/mzML/nowhere/cvParam/@accession", term("MS:1000511")));
  EXPECT_FALSE(our_validator.locateTerm(path("run/spectrumList/spectrum"), term("MS:9999999")));
  // The bare parent is allowed only where a rule says useTerm.
  EXPECT_FALSE(our_validator.locateTerm(path("run/spectrumList/spectrum"), term("MS:1000499")));
}

// Checks how repeatedTerms groups the accessions at one element by the rule term they fall under,
// and reports a group only if that term may not be repeated.
TEST(SemanticValidator, FindsTermsTheRulesAllowOnceStandingTwice)
{
  const CVMappings ours = load(File::find("/CV/ms-mapping.xml"));
  const Internal::MzMLValidator validator(ours, vocabulary());
  const String spectrum = path("run/spectrumList/spectrum");
  struct Row
  {
    std::vector<String> accessions;
    // Listed in the order the accessions stand at the element, which is the order the validator
    // has to report.
    std::vector<String> repeated; ///< the terms of the one repeat found; empty: none
  };
  // The first row puts MS:1000511 between the two polarities: the repeat must be found though they
  // are not neighbours, and the term between them must not be reported.
  const Row rows[] = {
    {{"MS:1000130", "MS:1000511", "MS:1000129"}, {"MS:1000130", "MS:1000129"}}, // two polarities
    {{"MS:1000128", "MS:1000127"}, {"MS:1000128", "MS:1000127"}},               // two representations
    {{"MS:1000579", "MS:1000128", "MS:1000130"}, {}},                           // one of each
    {{"MS:1000504", "MS:1000505", "MS:1000285"}, {}},                           // spectrum attributes may repeat
    {{"MS:1000130"}, {}},
  };
  for (const Row& r : rows)
  {
    const auto repeats = validator.repeatedTerms(spectrum, r.accessions);
    if (r.repeated.empty())
    {
      EXPECT_TRUE(repeats.empty()) << r.accessions.front();
      // Nothing more to compare for this row; the checks below need one repeat to look at.
      continue;
    }
    // Two clashing terms make one repeat that lists both, not one repeat per term. It also guards
    // the index below.
    ASSERT_EQ(repeats.size(), 1u) << r.accessions.front();
    EXPECT_EQ(repeats[0].accessions, r.repeated);
    // The repeat points to the mapping term that was broken, and that term must be one that
    // forbids repeats.
    EXPECT_FALSE(repeats[0].term->getIsRepeatable());
  }
  // The same two polarities are reported on the spectrum path above; without a rule for the path
  // there is no limit to break, so the result is empty.
  EXPECT_TRUE(validator.repeatedTerms("/mzML/nowhere/cvParam/@accession", {"MS:1000130", "MS:1000129"}).empty());
}
