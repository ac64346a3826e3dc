// The context tables and the shared term tables: their lookup order, their accessions against
// the vocabulary, both directions of each mapping, and the values that stored files depend on.

#include <varnel/FORMAT/HANDLERS/MzMLCVTables.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/metadata/CVTermTables.h>
#include <varnel/core/system/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace Varnel;
using namespace Varnel::Internal;

namespace
{
  std::string fixturePath(const std::string& name)
  {
    return std::string(VARNEL_TEST_FIXTURES_DIR) + "/cv/" + name;
  }

  const ControlledVocabulary& psiMS()
  {
    static const ControlledVocabulary vocabulary = [] {
      ControlledVocabulary cv;
      cv.loadFromOBO("MS", File::find("/CV/psi-ms.obo"));
      return cv;
    }();
    return vocabulary;
  }

  constexpr CVRuleSet all_sets[] = {
    CVRuleSet::Run, CVRuleSet::Contact, CVRuleSet::SourceFile, CVRuleSet::Sample, CVRuleSet::Software,
    CVRuleSet::ProcessingMethod, CVRuleSet::FileContent, CVRuleSet::Spectrum, CVRuleSet::ScanList, CVRuleSet::Scan,
    CVRuleSet::ScanWindow, CVRuleSet::PrecursorIsolationWindow, CVRuleSet::ProductIsolationWindow,
    CVRuleSet::SelectedIon, CVRuleSet::Activation, CVRuleSet::Chromatogram, CVRuleSet::BinaryDataArray,
    CVRuleSet::InstrumentConfiguration, CVRuleSet::Source, CVRuleSet::Analyzer, CVRuleSet::Detector};
}

// A ChildOf row wins over an exact row listed after it, and loses to one listed before it.
TEST(CVRuleTable, RowsKeepTheirOrder)
{
  ControlledVocabulary cv;
  cv.loadFromOBO("XX", fixturePath("order.obo"));
  constexpr CVRule child_first[] = {
    {CVMatch::ChildOf, "XX:0000001", "", CVAction::ProcessingAction, 1},
    {CVMatch::Exact, "XX:0000002", "", CVAction::ProcessingAction, 2},
  };
  constexpr CVRule exact_first[] = {
    {CVMatch::Exact, "XX:0000002", "", CVAction::ProcessingAction, 2},
    {CVMatch::ChildOf, "XX:0000001", "", CVAction::ProcessingAction, 1},
    {CVMatch::Prefix, "XX:", "", CVAction::ProcessingAction, 3},
  };
  const CVRuleTable by_child(child_first, 2);
  const CVRuleTable by_exact(exact_first, 3);

  ASSERT_NE(by_child.find("XX:0000002", cv), nullptr);
  EXPECT_EQ(by_child.find("XX:0000002", cv)->value, 1);
  EXPECT_EQ(by_child.find("XX:0000001", cv), nullptr); // a term is not its own child
  EXPECT_EQ(by_child.find("XX:0000003", cv), nullptr);

  EXPECT_EQ(by_exact.find("XX:0000002", cv)->value, 2);
  EXPECT_EQ(by_exact.find("XX:0000001", cv)->value, 3); // only the prefix row takes the parent
  EXPECT_EQ(by_exact.find("XX:0000042", cv)->value, 3); // nor does the vocabulary need to know it
}

TEST(CVRuleTable, ContextOfParentTags)
{
  EXPECT_EQ(cvContextOf("spectrum"), CVContext::Spectrum);
  EXPECT_EQ(cvContextOf("referenceableParamGroup"), CVContext::ReferenceableParamGroup);
  EXPECT_EQ(cvContextOf("target"), CVContext::Target);
  EXPECT_EQ(cvContextOf("precursor"), std::nullopt);
  EXPECT_EQ(cvContextOf("Spectrum"), std::nullopt); // names are compared exactly
}

// Every accession of the tables is a vocabulary term (a typo in a number would name another
// term or none), and where a row gives the term's name it is the shipped vocabulary's.
TEST(CVRuleTable, AccessionsAndNamesMatchTheVocabulary)
{
  for (CVRuleSet set : all_sets)
  {
    for (const CVRule& rule : cvRules(set))
    {
      if (rule.match == CVMatch::Prefix)
        continue;
      const String accession(rule.accession);
      SCOPED_TRACE(accession);
      ASSERT_TRUE(psiMS().exists(accession));
      if (rule.name.empty())
        continue;
      EXPECT_EQ(psiMS().getTerm(accession).name, std::string(rule.name));
    }
  }
}

// Values that files written earlier rely on, although they look like slips.
TEST(CVRuleTable, KeptOddities)
{
  struct Oddity
  {
    CVRuleSet set;
    const char* accession;
    int value;
    const char* text;
  };
  const Oddity oddities[] = {
    {CVRuleSet::Chromatogram, "MS:1001474", 5, ""},  // the same type as MS:1001473
    {CVRuleSet::Source, "MS:1000258", 29, ""},       // not 8, which the writer uses for it
    {CVRuleSet::Source, "MS:1000836", 0, "dried dropplet"},
    {CVRuleSet::Source, "MS:1000839", 0, " precoated plate"},
  };
  for (const Oddity& o : oddities)
  {
    SCOPED_TRACE(o.accession);
    const CVRule* rule = cvRules(o.set).find(o.accession, psiMS());
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->value, o.value);
    EXPECT_EQ(rule->text, o.text);
  }
}

// Reading what the writer writes gives back the value it was written for. The two tables were
// made independently, so this catches a slip in either; the one known exception is kept on
// purpose (see KeptOddities).
TEST(CVRuleTable, ReadsBackWhatTheWriterWrites)
{
  struct Pair
  {
    const char* label;
    const CVTermTable& written;
    CVRuleSet read;
    CVAction action;
  };
  const Pair pairs[] = {
    {"scan mode", CVTermTables::scanMode(), CVRuleSet::Spectrum, CVAction::ScanMode},
    {"spectrum type", CVTermTables::spectrumType(), CVRuleSet::Spectrum, CVAction::SpectrumType},
    {"polarity", CVTermTables::polarity(), CVRuleSet::Spectrum, CVAction::Polarity},
    {"activation", CVTermTables::activationMethod(), CVRuleSet::Activation, CVAction::ActivationMethod},
    {"chromatogram type", CVTermTables::chromatogramType(), CVRuleSet::Chromatogram, CVAction::ChromatogramType},
    {"inlet", CVTermTables::inletType(), CVRuleSet::Source, CVAction::InletType},
    {"ionization", CVTermTables::ionizationMethod(), CVRuleSet::Source, CVAction::IonizationMethod},
    {"reflectron", CVTermTables::reflectronState(), CVRuleSet::Analyzer, CVAction::ReflectronState},
    {"analyzer type", CVTermTables::analyzerType(), CVRuleSet::Analyzer, CVAction::AnalyzerType},
    {"acquisition mode", CVTermTables::acquisitionMode(), CVRuleSet::Detector, CVAction::AcquisitionMode},
    {"detector type", CVTermTables::detectorType(), CVRuleSet::Detector, CVAction::DetectorType},
    {"sample state", CVTermTables::sampleState(), CVRuleSet::Sample, CVAction::SampleState},
    {"ion optics", CVTermTables::ionOptics(), CVRuleSet::InstrumentConfiguration, CVAction::IonOptics},
    {"processing action", CVTermTables::processingAction(), CVRuleSet::ProcessingMethod, CVAction::ProcessingAction},
    {"checksum", CVTermTables::checksumType(), CVRuleSet::SourceFile, CVAction::Checksum},
  };
  for (const Pair& pair : pairs)
  {
    for (const CVTermRow& row : pair.written)
    {
      SCOPED_TRACE(std::string(pair.label) + " " + row.accession);
      const CVRule* rule = cvRules(pair.read).find(row.accession, psiMS());
      ASSERT_NE(rule, nullptr);
      EXPECT_EQ(rule->action, pair.action);
      const int expected = std::string(row.accession) == "MS:1000258" ? 29 : row.value;
      EXPECT_EQ(rule->value, expected);
    }
  }
}

// Each shared table read in both directions: every value written reads back as that value,
// except the read-only rows that stored files rely on, and a fallback line reads back as its
// value, or as nothing where that value has a line of its own.
TEST(CVTermTables, BothDirectionsAgree)
{
  const std::map<std::string, int> read_otherwise = {{"MS:1000258", 29}, {"MS:1001474", 5}};
  std::map<std::string, int> seen_read_only;
  for (const CVTermTables::Named& named : CVTermTables::all())
  {
    const CVTermTable& table = named.table;
    for (const CVTermRow& row : table)
    {
      SCOPED_TRACE(std::string(named.label) + " " + row.accession);
      EXPECT_EQ(table.find(row.value), &row); // one row per value
      const CVTermRow* read = table.read(row.accession);
      ASSERT_NE(read, nullptr);
      auto odd = read_otherwise.find(row.accession);
      EXPECT_EQ(read->value, odd == read_otherwise.end() ? row.value : odd->second);
    }
    for (std::size_t i = 0; i < table.read_only_size; ++i)
    {
      const CVTermRow& row = table.read_only[i];
      EXPECT_EQ(table.read(row.accession), &row);
      seen_read_only.emplace(row.accession, row.value);
    }
    if (table.fallback && table.find(table.fallback->value) != table.fallback)
    {
      SCOPED_TRACE(named.label);
      const CVTermRow* read = table.read(table.fallback->accession);
      if (table.find(table.fallback->value)) EXPECT_EQ(read, nullptr);
      else EXPECT_EQ(read, table.fallback);
    }
    EXPECT_EQ(table.read("MS:0000000"), nullptr);
  }
  EXPECT_EQ(seen_read_only, read_otherwise);
  EXPECT_EQ(CVTermTables::spectrumType().read("MS:1000525")->value, 0);
  EXPECT_EQ(CVTermTables::activationMethod().read("MS:1000044"), nullptr); // not collision-induced
}

// A rule for every term of an enumeration reads what the shared table reads, and a child rule
// of an enumeration takes its parent term's value.
TEST(CVRuleTable, EnumerationRowsComeFromTheSharedTable)
{
  ControlledVocabulary cv;
  cv.loadFromOBO("XX", fixturePath("order.obo"));
  constexpr CVRule rules[] = {
    {CVMatch::TermsOf, "", "", CVAction::ChromatogramType},
    {CVMatch::ChildOf, "MS:1000543", "", CVAction::ProcessingAction, 42},
    {CVMatch::ChildOf, "XX:0000001", "", CVAction::ProcessingAction, 7},
  };
  const CVRuleTable table(rules, 3);
  ASSERT_NE(table.find("MS:1001474", cv), nullptr);
  EXPECT_EQ(table.find("MS:1001474", cv)->value, 5);
  EXPECT_EQ(table.find("MS:1000628", cv)->value, 3);
  EXPECT_STREQ(std::string(table.find("MS:1000628", cv)->name).c_str(), "basepeak chromatogram");
  EXPECT_EQ(table.find("MS:1000809", cv), nullptr);
  const auto is_child_rule = [](const CVRule& r) { return r.match == CVMatch::ChildOf; };
  const CVRule* child = std::find_if(table.begin(), table.end(), is_child_rule);
  ASSERT_NE(child, table.end());
  EXPECT_EQ(child->value, 0); // the value of MS:1000543's row
  EXPECT_EQ(table.find("XX:0000002", cv)->value, 7); // not in the shared table: its own value

  constexpr CVRule no_terms[] = {{CVMatch::TermsOf, "", "", CVAction::MetaValue}};
  EXPECT_THROW({ const CVRuleTable unusable(no_terms, 1); }, Exception::IllegalArgument);
}
