// Values that a converter's file gives keep their meaning through a load and a store: times in
// seconds, isolation window targets apart from selected ions, array kinds with their names and
// units; and the writer adds nothing that was not given. The fixture kept_values.mzML (made by
// tests/fixtures/semantics/make_fixtures.py) is shaped like DIA and ion mobility runs.

#include "WriterSupport.h"

#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/MzMLFile.h>

#include <array>
#include <cstdio>
#include <regex>
#include <unistd.h>

using namespace Varnel;
using namespace WriterTest;
namespace fs = std::filesystem;

namespace
{
  const std::string kFixture = std::string(VARNEL_TEST_FIXTURES_DIR) + "/semantics/kept_values.mzML";

  /// Spectrum and chromatogram counts of msconvert's own rewrite of the file.
  std::pair<long, long> msconvertCounts(const fs::path& file, const fs::path& scratch)
  {
    const fs::path out_dir = scratch / "msconvert";
    fs::create_directories(out_dir);
    // The fixed output name lets the result be found without knowing how msconvert would name it.
    // If the time limit of 300 seconds is hit, `timeout` returns a nonzero status and the check
    // below fails.
    const Result r = run("timeout 300 msconvert '" + file.string() + "' --mzML -o '" + out_dir.string() +
                         "' --outfile check.mzML");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string converted = readFile(out_dir / "check.mzML");
    std::smatch m;
    // A list that is missing from the output counts as 0, so a failed conversion also gives {0,
    // 0}. Only the status check above tells that apart from a run that is really empty.
    long spectra = 0, chromatograms = 0;
    if (std::regex_search(converted, m, std::regex("<spectrumList count=\"(\\d+)\""))) spectra = std::stol(m[1]);
    if (std::regex_search(converted, m, std::regex("<chromatogramList count=\"(\\d+)\""))) chromatograms = std::stol(m[1]);
    return {spectra, chromatograms};
  }

  std::size_t occurrences(const std::string& text, const std::string& what)
  {
    std::size_t n = 0;
    // Moves on by one character after each hit, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  /// What the fixture holds, checked on its load and on every reload of a stored copy.
  void expectFixtureValues(const Experiment& exp)
  {
    // The size assertions guard the indexing that follows. A fatal assertion leaves only this
    // helper, not the test that called it, and it needs the helper to return void.
    ASSERT_EQ(exp.size(), 3u);
    ASSERT_EQ(exp.getChromatograms().size(), 2u);

    // Scan start times in minutes become seconds.
    EXPECT_DOUBLE_EQ(exp[0].getRetentionTime(), 90.0);
    // 96 seconds are 1.6 minutes, and the 90 above are 1.5.
    EXPECT_DOUBLE_EQ(exp[1].getRetentionTime(), 96.0);

    // The ion mobility array, given with an empty value, keeps its kind and unit.
    ASSERT_EQ(exp[0].getFloatArrays().size(), 1u);
    const auto& mobility = exp[0].getFloatArrays()[0];
    EXPECT_EQ(mobility.getName(), "mean inverse reduced ion mobility array");
    EXPECT_EQ(mobility.getUnit(), "MS:1002814");
    // These values have exact binary forms, so comparing floats for equality is sound here.
    EXPECT_EQ(mobility.values(), (std::vector<float>{0.75f, 0.875f, 1.125f}));

    // Window centre and selected ion are two values; a window alone gives both.
    ASSERT_EQ(exp[1].getPrecursors().size(), 1u);
    const Precursor& dia = exp[1].getPrecursors()[0];
    // `getMZ` gives the selected ion, 500.7, while the window stays centred on 500.0. Mixing them
    // up would move the lower edge from 487.5 to 488.2.
    EXPECT_DOUBLE_EQ(dia.getMZ(), 500.7);
    EXPECT_DOUBLE_EQ(dia.getIsolationWindowTargetMZ(), 500.0);
    EXPECT_DOUBLE_EQ(dia.getIsolationWindowLowerOffset(), 12.5);
    // Zero stands for "not given" in both charge and intensity, and the writer leaves such values
    // out.
    EXPECT_EQ(dia.getCharge(), 0);
    EXPECT_EQ(dia.getIntensity(), 0.0f);
    ASSERT_EQ(exp[2].getPrecursors().size(), 1u);
    EXPECT_DOUBLE_EQ(exp[2].getPrecursors()[0].getMZ(), 600.0);
    EXPECT_DOUBLE_EQ(exp[2].getPrecursors()[0].getIsolationWindowTargetMZ(), 600.0);

    // Chromatogram time arrays in minutes (64 and 32 bit) and an extra array in minutes.
    const auto& tic = exp.getChromatograms()[0];
    ASSERT_EQ(tic.size(), 2u);
    EXPECT_DOUBLE_EQ(tic[0].getRT(), 30.0);
    // 22.13 has no exact binary form, so the product with 60 may differ in its last bits, hence
    // the tolerance. The other times, such as 0.5 minutes for 30 seconds, convert exactly.
    EXPECT_NEAR(tic[1].getRT(), 22.13 * 60.0, 1e-9);
    EXPECT_EQ(tic.getPrecursor(), Precursor());
    EXPECT_EQ(tic.getProduct(), Product());
    const auto& srm = exp.getChromatograms()[1];
    ASSERT_EQ(srm.size(), 2u);
    EXPECT_DOUBLE_EQ(srm[0].getRT(), 75.0);
    EXPECT_DOUBLE_EQ(srm[1].getRT(), 150.0);
    EXPECT_DOUBLE_EQ(srm.getPrecursor().getMZ(), 450.2);
    EXPECT_DOUBLE_EQ(srm.getProduct().getMZ(), 300.1);
    ASSERT_EQ(srm.getFloatArrays().size(), 1u);
    EXPECT_EQ(srm.getFloatArrays()[0].getName(), "retention time deviation");
    EXPECT_EQ(srm.getFloatArrays()[0].getUnit(), "UO:0000010");
    // 0.25 and -0.5 minutes in seconds: the extra array is scaled like the time array, sign
    // included, and its unit changes to seconds along with it.
    EXPECT_EQ(srm.getFloatArrays()[0].values(), (std::vector<float>{15.0f, -30.0f}));
  }
}

TEST(KeptValues, ConverterFileLoadsWithSecondsTargetsAndArrayKinds)
{
  expectFixtureValues(load(kFixture));
}

TEST(KeptValues, StoredCopiesKeepThemAndAddNothing)
{
  const Experiment original = load(kFixture);
  for (const bool indexed : {false, true})
  {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    ScratchDir scratch(indexed ? "indexed" : "plain");
    const fs::path out = scratch.path / "out.mzML";
    MzMLFile file;
    PeakFileOptions options;
    options.setWriteIndex(indexed);
    file.setOptions(options);
    file.store(out.string(), original);

    expectSchemaValid(out, indexed);
    {
      // The msconvert here predates MS:1003006 and refuses it: it reads a copy without that array.
      Experiment known = original;
      // Only the copy loses its mobility array. `original` and `out` keep theirs for the checks
      // below.
      known[0].getFloatArrays().clear();
      const fs::path copy = scratch.path / "known.mzML";
      file.store(copy.string(), known);
      EXPECT_EQ(msconvertCounts(copy, scratch.path), std::make_pair(3L, 2L));
    }
    const Experiment reread = load(out.string());
    expectFixtureValues(reread);
    expectSameCVFacts(kFixture, out.string());
    EXPECT_EQ(reread[1].getPrecursors(), original[1].getPrecursors());

    const std::string doc = readFile(out);
    // Ion mobility array under its own accession, with its unit.
    const std::string first = element(doc, "<spectrum ", "</spectrum>");
    // The match is on exact text, so it also fixes the order of the attributes and the single
    // spaces between them.
    EXPECT_NE(first.find("accession=\"MS:1003006\" name=\"mean inverse reduced ion mobility array\" "
                         "unitAccession=\"MS:1002814\" unitName=\"volt-second per square centimeter\" unitCvRef=\"MS\""),
              std::string::npos)
      << first;
    EXPECT_EQ(occurrences(doc, "non-standard data array"), 1u); // the retention time deviation only
    // The DIA window is centred where the file put it.
    const std::string dia = element(doc, "<spectrum id=\"scan=2\"", "</spectrum>");
    EXPECT_NE(dia.find("name=\"isolation window target m/z\" value=\"500\""), std::string::npos) << dia;
    EXPECT_NE(dia.find("name=\"selected ion m/z\" value=\"500.7\""), std::string::npos) << dia;
    // Nothing invented: no charge or intensity nobody gave, no precursor for the TIC, no
    // processing element for an unprocessed array, no time labelled seconds that is not.
    EXPECT_EQ(doc.find("MS:1000041"), std::string::npos);
    EXPECT_EQ(doc.find("MS:1000042"), std::string::npos);
    const std::string tic = element(doc, "<chromatogram id=\"TIC\"", "</chromatogram>");
    // The two searches below would pass on an empty string, so the element must be shown to exist
    // first.
    ASSERT_FALSE(tic.empty());
    EXPECT_EQ(tic.find("<precursor>"), std::string::npos);
    EXPECT_EQ(tic.find("<product>"), std::string::npos);
    EXPECT_EQ(doc.find("_bi_"), std::string::npos);
    // UO:0000031 is the minute. Times are held in seconds after loading, so this unit anywhere in
    // the document would mislabel them by a factor of 60.
    EXPECT_EQ(doc.find("UO:0000031"), std::string::npos);
  }
}

TEST(KeptValues, WriterLeavesUnsetValuesOut)
{
  // Defaults everywhere: none of these terms may appear. Set: each appears with its unit.
  const char* const unset_terms[] = {"MS:1000004", "MS:1000005", "MS:1000006", "MS:1000014", "MS:1000022",
                                     "MS:1000024", "MS:1000025", "MS:1000028", "MS:1000029", "MS:1000041",
                                     "MS:1000042"};
  Experiment exp;
  // One analyzer, detector and source must exist, or the absence of their terms would prove
  // nothing.
  exp.getInstrument().getMassAnalyzers().resize(1);
  exp.getInstrument().getIonDetectors().resize(1);
  exp.getInstrument().getIonSources().resize(1);
  Spectrum sp;
  sp.setNativeID("scan=1");
  sp.setMsLevel(2);
  Precursor precursor;
  precursor.setMZ(445.3);
  sp.getPrecursors().push_back(precursor);
  exp.addSpectrum(sp);
  Chromatogram tic;
  tic.setNativeID("TIC");
  tic.setChromatogramType(ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM);
  exp.addChromatogram(tic);
  {
    const std::string doc = writeDocument(exp);
    // The same list is searched again once the values are set, with the opposite expectation. That
    // second pass shows that a mistyped accession is not what makes this one succeed.
    for (const char* term : unset_terms) EXPECT_EQ(doc.find(term), std::string::npos) << term;
    EXPECT_EQ(element(doc, "<chromatogram ", "</chromatogram>").find("<precursor>"), std::string::npos);
    ScratchDir scratch("unset");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // xmllint opens it.
    std::ofstream(scratch.path / "unset.mzML", std::ios::binary) << doc;
    expectSchemaValid(scratch.path / "unset.mzML", false);
  }

  exp.getSample().setMass(0.5);
  exp.getSample().setVolume(2.0);
  exp.getSample().setConcentration(1.5);
  // This reference is valid only while the analyzer vector is not resized.
  MassAnalyzer& analyzer = exp.getInstrument().getMassAnalyzers()[0];
  analyzer.setAccuracy(3.0);
  analyzer.setTOFTotalPathLength(1.25);
  analyzer.setFinalMSExponent(2);
  analyzer.setMagneticFieldStrength(7.0);
  exp.getInstrument().getIonDetectors()[0].setResolution(0.25);
  exp.getInstrument().getIonDetectors()[0].setADCSamplingFrequency(1000.0);
  exp[0].getPrecursors()[0].setCharge(2);
  exp[0].getPrecursors()[0].setIntensity(1234.0f);
  const std::string doc = writeDocument(exp);
  for (const char* term : unset_terms) EXPECT_NE(doc.find(term), std::string::npos) << term;
  EXPECT_NE(doc.find("name=\"sample mass\" value=\"0.5\" unitAccession=\"UO:0000021\""), std::string::npos);
  EXPECT_NE(doc.find("name=\"TOF Total Path Length\" value=\"1.25\" unitAccession=\"UO:0000008\""), std::string::npos);
  // The closing " />" straight after the value shows that the exponent is written without a unit.
  EXPECT_NE(doc.find("name=\"final MS exponent\" value=\"2\" />"), std::string::npos);
  EXPECT_NE(doc.find("name=\"peak intensity\" value=\"1234\" unitAccession=\"MS:1000131\" "
                     "unitName=\"number of detector counts\""),
            std::string::npos);

  // What was set comes back.
  ScratchDir scratch("set");
  const fs::path out = scratch.path / "set.mzML";
  std::ofstream(out, std::ios::binary) << doc;
  expectSchemaValid(out, false);
  const Experiment reread = load(out.string());
  // The numbers read back were chosen with exact binary forms, so they survive the trip through
  // decimal text and can be compared for equality.
  EXPECT_EQ(reread.getSample().getMass(), 0.5);
  EXPECT_EQ(reread.getInstrument().getMassAnalyzers()[0].getFinalMSExponent(), 2);
  EXPECT_EQ(reread.getInstrument().getIonDetectors()[0].getADCSamplingFrequency(), 1000.0);
  EXPECT_EQ(reread[0].getPrecursors()[0].getCharge(), 2);
  EXPECT_EQ(reread[0].getPrecursors()[0].getIntensity(), 1234.0f);
}

TEST(KeptValues, RunsWithoutSpectraWriteValidIndexedFiles)
{
  PeakFileOptions indexed;
  indexed.setWriteIndex(true);
  Experiment srm;
  Chromatogram chrom;
  chrom.setNativeID("SRM SIC Q1=450.2 Q3=300.1");
  chrom.setChromatogramType(ChromatogramSettings::SELECTED_REACTION_MONITORING_CHROMATOGRAM);
  chrom.getPrecursor().setMZ(450.2);
  chrom.getProduct().setMZ(300.1);
  ChromatogramPeak p;
  p.setRT(12.0);
  p.setIntensity(40.0);
  chrom.push_back(p);
  srm.addChromatogram(chrom);

  ScratchDir scratch("srm");
  {
    SCOPED_TRACE("chromatograms only");
    const fs::path out = scratch.path / "srm.mzML";
    MzMLFile file;
    file.setOptions(indexed);
    file.store(out.string(), srm);
    const std::string doc = readFile(out);
    // A run without spectra gets no spectrum index at all, rather than an empty one, and the count
    // of the index list drops to 1 to match.
    EXPECT_EQ(doc.find("<index name=\"spectrum\">"), std::string::npos);
    EXPECT_NE(doc.find("<indexList count=\"1\">\n\t<index name=\"chromatogram\">"), std::string::npos);
    expectSchemaValid(out, true);
    EXPECT_EQ(msconvertCounts(out, scratch.path), std::make_pair(0L, 1L));

    const Experiment reread = load(out.string());
    ASSERT_EQ(reread.getChromatograms().size(), 1u);
    EXPECT_EQ(reread.getChromatograms()[0].getNativeID(), chrom.getNativeID());
    IndexedMzMLFile on_disc;
    on_disc.openFile(out.string());
    ASSERT_TRUE(on_disc.getParsingSuccess());
    EXPECT_TRUE(on_disc.hasValidIndex());
    EXPECT_EQ(on_disc.getNrSpectra(), 0u);
    ASSERT_EQ(on_disc.getNrChromatograms(), 1u);
    // The first array holds the times, and its only entry is the 12.0 seconds set on the peak
    // above, reached here through the file on disc instead of a full load.
    EXPECT_EQ(on_disc.getChromatogramById(0)->arrays.at(0)->at(0), 12.0);
  }
  {
    SCOPED_TRACE("empty run, index asked for");
    const fs::path out = scratch.path / "empty.mzML";
    MzMLFile file;
    file.setOptions(indexed);
    file.store(out.string(), Experiment());
    // Nothing to index: a plain document, valid as such.
    EXPECT_EQ(readFile(out).find("indexedmzML"), std::string::npos);
    expectSchemaValid(out, false);
    // Both lists may be absent here, which gives zeros. The exit status checked inside the helper
    // is what shows that msconvert accepted the file.
    EXPECT_EQ(msconvertCounts(out, scratch.path), std::make_pair(0L, 0L));
    EXPECT_TRUE(load(out.string()).empty());
  }
}
