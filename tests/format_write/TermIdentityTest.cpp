// Terms keep their identity through a load and a store: a child term is not written as its
// parent, a term the records have no value for is not lost, a fixed text is its term again, and
// processing steps keep their numbers and their software. The fixture fixtures/terms/terms.mzML
// holds one such term of each enumeration-backed kind.

#include "WriterSupport.h"

#include <varnel/FORMAT/MzMLFile.h>

#include <array>
#include <cstring>
#include <map>
#include <regex>
#include <unistd.h>

using namespace Varnel;
using namespace WriterTest;
namespace fs = std::filesystem;

namespace
{
  const std::string kFixture = std::string(VARNEL_TEST_FIXTURES_DIR) + "/terms/terms.mzML";

  struct Scratch
  {
    fs::path dir = fs::temp_directory_path() / ("varnel_terms_" + std::to_string(getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
  };

  std::string store(const Experiment& exp, const fs::path& path)
  {
    MzMLFile().store(path.string(), exp);
    return readFile(path);
  }

  std::string unescaped(std::string text)
  {
    static const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities)
    {
      for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
        text.replace(at, std::strlen(entity), character);
    }
    return text;
  }

  /// Every cvParam of a document as "accession|name|value|unit", by the path of its element
  /// (local names; a processing method with its order). An empty value counts as none.
  std::map<std::string, std::multiset<std::string>> termsByPlace(const std::string& doc)
  {
    static const std::regex tag("<(/?)([A-Za-z_][\\w.:-]*)([^>]*?)(/?)>");
    static const std::regex attribute("([\\w:]+)=\"([^\"]*)\"");
    std::map<std::string, std::multiset<std::string>> terms;
    std::vector<std::string> path;
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), tag); it != std::sregex_iterator(); ++it)
    {
      const std::smatch& m = *it;
      const std::string name = m[2];
      if (m[1] == "/")
      {
        if (!path.empty()) path.pop_back();
        continue;
      }
      std::map<std::string, std::string> attributes;
      const std::string text = m[3];
      for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute); a != std::sregex_iterator(); ++a)
        attributes[(*a)[1]] = unescaped((*a)[2]);
      if (name == "cvParam")
      {
        std::string place;
        for (const std::string& element : path) place += "/" + element;
        terms[place].insert(attributes["accession"] + "|" + attributes["name"] + "|" + attributes["value"] + "|" +
                            attributes["unitAccession"]);
      }
      if (m[4] == "/" || name == "?xml") continue;
      path.push_back(name == "processingMethod" ? name + "[" + attributes["order"] + "]" : name);
    }
    return terms;
  }

  const std::string kConfiguration = "/mzML/instrumentConfigurationList/instrumentConfiguration";
  const std::string kProcessing = "/mzML/dataProcessingList/dataProcessing/processingMethod";

  /// The places whose terms must come back as they are, each with a term that used to be lost,
  /// relabelled or replaced by its parent.
  const struct
  {
    std::string place;
    const char* accession;
  } kPlaces[] = {
    {"/mzML/sampleList/sample", "BTO:0000142"},                     // a tissue the vocabulary lacks
    {"/mzML/sampleList/sample", "GO:0005737"},
    {kConfiguration, "MS:1000216"},                                   // field-free region, without value
    {kConfiguration + "/componentList/source", "MS:1000258"},         // field ionization
    {kConfiguration + "/componentList/source", "MS:1000850"},         // gas laser
    {kConfiguration + "/componentList/source", "MS:1000836"},         // dried droplet matrix preparation
    {kConfiguration + "/componentList/source", "MS:1002011"},         // an ionization without a value
    {kConfiguration + "/componentList/analyzer", "MS:1000484"},
    {kConfiguration + "/componentList/detector", "MS:1000624"},
    {kConfiguration + "/componentList/detector", "MS:1002308"},       // a detector without a value
    {"/mzML/fileDescription/sourceFileList/sourceFile", "MS:1000563"},
    {"/mzML/softwareList/software", "MS:1000615"},
    {kProcessing + "[1]", "MS:1000544"},
    {kProcessing + "[2]", "MS:1000801"},                              // a peak picking beside its parent
    {kProcessing + "[2]", "MS:1000594"},                              // low intensity data point removal
    {kProcessing + "[2]", "MS:1000782"},                              // a smoothing
    {kProcessing + "[2]", "MS:1000779"},                              // a charge state calculation
    {kProcessing + "[2]", "MS:1000629"},                              // a threshold, kept under another name
    {kProcessing + "[3]", "MS:1000781"},                              // a precursor recalculation
    {kProcessing + "[3]", "MS:1001994"},                              // a baseline reduction
    {"/mzML/run/chromatogramList/chromatogram", "MS:1001474"},       // read as the SRM kind
    {"/mzML/run/chromatogramList/chromatogram", "MS:1000809"},       // chromatogram title
    {"/mzML/run/spectrumList/spectrum/precursorList/precursor/activation", "MS:1000245"},
    {"/mzML/run/spectrumList/spectrum/precursorList/precursor/activation", "MS:1000422"},
  };

  /// The term of `accession` among a place's terms; empty when there is none.
  std::string termOf(const std::multiset<std::string>& terms, const std::string& accession)
  {
    for (const std::string& term : terms)
    {
      if (term.rfind(accession + "|", 0) == 0) return term;
    }
    return std::string();
  }

  void expectSameTerms(const std::string& input, const std::string& output, const std::string& round)
  {
    const auto read = termsByPlace(input);
    const auto written = termsByPlace(output);
    std::set<std::string> places;
    for (const auto& [place, accession] : kPlaces)
    {
      SCOPED_TRACE(round + ": " + place);
      ASSERT_TRUE(read.count(place));
      const auto found = written.find(place);
      ASSERT_NE(found, written.end());
      EXPECT_EQ(termOf(found->second, accession), termOf(read.at(place), accession));
      // The whole element once: nothing lost, relabelled, added or put in its parent's place.
      if (places.insert(place).second)
      {
        EXPECT_EQ(found->second, read.at(place));
      }
    }
  }

}

TEST(TermIdentity, EveryTermComesBackAsReadAndStaysSo)
{
  Scratch scratch;
  const std::string input = readFile(kFixture);
  const std::string first = store(load(kFixture), scratch.dir / "first.mzML");
  expectSameTerms(input, first, "first store");
  const std::string second = store(load((scratch.dir / "first.mzML").string()), scratch.dir / "second.mzML");
  expectSameTerms(input, second, "second store");

  expectSchemaValid(scratch.dir / "first.mzML", false);
  const Result converted = run("timeout 300 msconvert '" + (scratch.dir / "first.mzML").string() + "' --mzML -o '" +
                               scratch.dir.string() + "' --outfile msconvert.mzML");
  EXPECT_EQ(converted.status, 0) << converted.output;
}

TEST(TermIdentity, RecordsStillHoldTheValuesCallersAsk)
{
  // The exact terms are kept beside the values, not instead of them.
  const Experiment exp = load(kFixture);
  const IonSource& source = exp.getInstrument().getIonSources().at(0);
  EXPECT_EQ(source.getIonizationMethod(), IonSource::IONIZATION_METHOD_29);
  EXPECT_EQ(source.getMetaValue("laser type").toString(), "gas laser");
  EXPECT_EQ(source.getMetaValue("matrix application type").toString(), "dried dropplet");
  EXPECT_EQ(exp.getSample().getMetaValue("brenda source tissue").toString(), "brain");
  EXPECT_EQ(exp.getChromatograms().at(0).getChromatogramType(), 5);

  const ProcessingList& steps = exp[0].getDataProcessing();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[1]->getProcessingActions(),
            (std::set<DataProcessing::ProcessingAction>{DataProcessing::SMOOTHING, DataProcessing::CHARGE_CALCULATION,
                                                        DataProcessing::PEAK_PICKING, DataProcessing::FILTERING}));
  EXPECT_EQ(steps[2]->getProcessingActions(),
            (std::set<DataProcessing::ProcessingAction>{DataProcessing::BASELINE_REDUCTION,
                                                        DataProcessing::PRECURSOR_RECALCULATION}));
  EXPECT_EQ(steps[0]->getOrder(), 1);
  EXPECT_EQ(steps[2]->getOrder(), 3);
}

TEST(TermIdentity, TermsNewerThanTheEnumerationsAreKept)
{
  // Terms of a kind whose values end before them: kept, and written instead of the generic term.
  Scratch scratch;
  std::string doc = readFile(kFixture);
  const std::pair<const char*, const char*> newer[] = {
    {"accession=\"MS:1001994\" name=\"top hat baseline reduction\"", "accession=\"MS:1003220\" name=\"adduct deconvolution\""},
    {"accession=\"MS:1002011\" name=\"desorption electrospray ionization\"",
     "accession=\"MS:1003379\" name=\"asymmetric track lossless time-of-flight analyzer\""},
  };
  for (const auto& [old_term, new_term] : newer)
  {
    const std::size_t at = doc.find(old_term);
    ASSERT_NE(at, std::string::npos) << old_term;
    doc.replace(at, std::strlen(old_term), new_term);
  }
  // The time-of-flight child belongs in an analyzer.
  const std::size_t second = doc.find("<source order=\"2\">");
  doc.replace(doc.find("</source>", second), std::strlen("</source>"), "</analyzer>");
  doc.replace(second, std::strlen("<source order=\"2\">"), "<analyzer order=\"2\">");
  const fs::path input = scratch.dir / "newer.mzML";
  std::ofstream(input) << doc;

  const Experiment exp = load(input.string());
  EXPECT_TRUE(exp[0].getDataProcessing().at(2)->getProcessingActions().count(DataProcessing::DATA_PROCESSING));
  const auto terms = termsByPlace(store(exp, scratch.dir / "newer_out.mzML"));
  const auto& processing = terms.at(kProcessing + "[3]");
  EXPECT_TRUE(processing.count("MS:1003220|adduct deconvolution||"));
  EXPECT_FALSE(processing.count("MS:1000543|data processing action||"));
  const auto& analyzers = terms.at(kConfiguration + "/componentList/analyzer");
  EXPECT_TRUE(analyzers.count("MS:1003379|asymmetric track lossless time-of-flight analyzer||"));
  EXPECT_FALSE(analyzers.count("MS:1000443|mass analyzer type||"));
}

TEST(TermIdentity, AValueChangedAfterLoadingIsWrittenAsItNowIs)
{
  // A kept term stands for its value only while the record holds that value.
  Scratch scratch;
  Experiment exp = load(kFixture);
  exp.getInstrument().getIonSources().at(0).setIonizationMethod(IonSource::ESI);
  auto step = std::make_shared<DataProcessing>(*exp[0].getDataProcessing()[1]);
  step->getProcessingActions().erase(DataProcessing::FILTERING);
  exp[0].setDataProcessing(ProcessingList{step});
  exp.getChromatograms().at(0).setDataProcessing(ProcessingList{step});
  exp.getDataProcessingLists().clear();
  exp.getChromatograms().at(0).setChromatogramType(ChromatogramSettings::ChromatogramType(1));

  const auto terms = termsByPlace(store(exp, scratch.dir / "changed.mzML"));
  const auto& source = terms.at(kConfiguration + "/componentList/source");
  EXPECT_TRUE(source.count("MS:1000073|electrospray ionization||"));
  EXPECT_FALSE(source.count("MS:1000258|field ionization||"));
  const auto& processing = terms.at(kProcessing + "[2]");
  EXPECT_FALSE(processing.count("MS:1000594|low intensity data point removal||"));
  EXPECT_TRUE(processing.count("MS:1000782|Savitzky-Golay smoothing||"));
  const auto& chromatogram = terms.at("/mzML/run/chromatogramList/chromatogram");
  EXPECT_TRUE(chromatogram.count("MS:1000235|total ion current chromatogram||"));
  EXPECT_FALSE(chromatogram.count("MS:1001474|consecutive reaction monitoring chromatogram||"));
}

TEST(TermIdentity, StepsMadeInCodeAreNumberedInTheirOrder)
{
  Experiment exp;
  Spectrum spectrum;
  spectrum.setNativeID("scan=1");
  ProcessingList steps;
  for (const auto action : {DataProcessing::PEAK_PICKING, DataProcessing::SMOOTHING, DataProcessing::FILTERING})
  {
    auto step = std::make_shared<DataProcessing>();
    step->getProcessingActions().insert(action);
    step->getSoftware().setName("my tool");
    steps.push_back(step);
  }
  spectrum.setDataProcessing(steps);
  exp.addSpectrum(spectrum);
  const std::string doc = writeDocument(exp);
  EXPECT_NE(doc.find("<processingMethod order=\"0\" softwareRef=\"so_dp_sp_0_pm_0\">"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<processingMethod order=\"1\" softwareRef=\"so_dp_sp_0_pm_1\">"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<processingMethod order=\"2\" softwareRef=\"so_dp_sp_0_pm_2\">"), std::string::npos) << doc;
}

TEST(TermIdentity, EachStepHasItsSoftwareUnlessItSharedOneInTheFileRead)
{
  // Equal programs made in code are one element per place that names them.
  {
    Experiment exp;
    const Software tool("Xcalibur", "4.0");
    exp.getInstrument().setSoftware(tool);
    Spectrum spectrum;
    spectrum.setNativeID("scan=1");
    auto step = std::make_shared<DataProcessing>();
    step->setSoftware(tool);
    spectrum.setDataProcessing(ProcessingList{step});
    exp.addSpectrum(spectrum);
    const std::string doc = writeDocument(exp);
    EXPECT_NE(doc.find("<software id=\"so_in_0\""), std::string::npos);
    EXPECT_NE(doc.find("<software id=\"so_dp_sp_0_pm_0\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("softwareRef=\"so_dp_sp_0_pm_0\""), std::string::npos) << doc;
  }
  // Places that named one element of a file name one element of the copy.
  {
    Scratch scratch;
    const std::string doc = store(load(kFixture), scratch.dir / "shared.mzML");
    EXPECT_NE(doc.find("<softwareList count=\"2\">"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<processingMethod order=\"1\" softwareRef=\"so_dp_sp_0_pm_0\">"), std::string::npos);
    EXPECT_NE(doc.find("<processingMethod order=\"2\" softwareRef=\"so_dp_sp_0_pm_0\">"), std::string::npos);
    EXPECT_NE(doc.find("<processingMethod order=\"3\" softwareRef=\"so_in_0\">"), std::string::npos);
    EXPECT_NE(doc.find("<softwareRef ref=\"so_in_0\" />"), std::string::npos);
  }
}
