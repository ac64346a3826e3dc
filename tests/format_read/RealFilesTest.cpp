// Reading the real files of tests/data/mzml, checked against figures of independent readers.

#include "ReadTestSupport.h"

#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>

#include <gmock/gmock.h>

#include <cmath>

using namespace Varnel;
using namespace ReadTest;
using ::testing::HasSubstr;

namespace
{
  struct FileFigures
  {
    const char* file;
    std::size_t spectra;
    std::size_t chromatograms;
    std::vector<int> ms_levels; // per spectrum, in file order
    std::size_t first_peaks;
    double first_mz;
    double last_mz;
    double first_intensity_sum;
    double total_intensity_sum; // all spectra, intensities as 32-bit floats summed in double
  };

  double intensitySum(const MSSpectrum<Peak1D>& s)
  {
    double sum = 0;
    for (const auto& p : s) sum += static_cast<float>(p.getIntensity());
    return sum;
  }

  // Figures obtained with /usr/bin/python3 and python3-pymzml (run.Reader: ms_level, mz, i,
  // np.float32 intensities summed as float64) for small.mzML and three_test_scans.mzML, and with
  // `msconvert --mzML --64 --noindex` followed by a plain base64/struct decode in Python for
  // tiny.pwiz.1.1.mzML (pymzml 2.5 cannot read that file). Chromatogram counts: the number of
  // <chromatogram> elements msconvert and the index list report.
  const std::vector<FileFigures>& figures()
  {
    static const std::vector<int> small_levels = {1, 1, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 1, 2,
                                                  2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2};
    static const std::vector<FileFigures> table = {
      {"small.mzML", 48, 1, small_levels, 19913, 200.00018816645024, 1999.9857293095915, 71263086.0446167,
       599882349.6656907},
      {"three_test_scans.mzML", 3, 2, {1, 2, 2}, 27826, 346.521240234375, 1515.1590576171875, 18161617485.26798,
       21912932730.042107},
      {"tiny.pwiz.1.1.mzML", 4, 2, {1, 2, 1, 1}, 15, 0.0, 14.0, 120.0, 350.0},
    };
    return table;
  }
}

TEST(RealFiles, LoadMatchesIndependentReaders)
{
  for (const auto& f : figures())
  {
    SCOPED_TRACE(f.file);
    const Experiment exp = load(sharedFile(f.file));
    ASSERT_EQ(exp.size(), f.spectra);
    EXPECT_EQ(exp.getChromatograms().size(), f.chromatograms);
    std::vector<int> levels;
    double total = 0;
    for (const auto& s : exp)
    {
      levels.push_back(static_cast<int>(s.getMsLevel()));
      total += intensitySum(s);
    }
    EXPECT_EQ(levels, f.ms_levels);
    const auto& first = exp[0];
    ASSERT_EQ(first.size(), f.first_peaks);
    EXPECT_DOUBLE_EQ(first[0].getMz(), f.first_mz);
    EXPECT_DOUBLE_EQ(first[first.size() - 1].getMz(), f.last_mz);
    EXPECT_NEAR(intensitySum(first), f.first_intensity_sum, 1e-9 * f.first_intensity_sum + 1e-9);
    EXPECT_NEAR(total, f.total_intensity_sum, 1e-9 * f.total_intensity_sum);
  }
}

TEST(RealFiles, ChromatogramsOfSmallAndTiny)
{
  // Decoded from the files' zlib/base64 arrays with Python (zlib, numpy.frombuffer).
  const Experiment small = load(sharedFile("small.mzML"));
  ASSERT_EQ(small.getChromatograms().size(), 1u);
  const auto& tic = small.getChromatograms()[0];
  EXPECT_EQ(tic.getNativeID(), "TIC");
  ASSERT_EQ(tic.size(), 48u);
  // The file's time array is in minutes; in memory times are seconds.
  EXPECT_DOUBLE_EQ(tic[0].getRetentionTime(), 0.004935 * 60.0);
  // Each point of the TIC is one spectrum: the two clocks agree.
  ASSERT_EQ(small.size(), tic.size());
  for (std::size_t i = 0; i < tic.size(); ++i)
    EXPECT_NEAR(tic[i].getRetentionTime(), small[i].getRetentionTime(), 1e-6) << i;
  EXPECT_DOUBLE_EQ(tic[0].getIntensity(), 15245068.0);
  // The third array ("ms level", 64-bit integers) stays with the chromatogram.
  ASSERT_EQ(tic.getIntegerArrays().size(), 1u);
  EXPECT_EQ(tic.getIntegerArrays()[0].getName(), "ms level");
  ASSERT_EQ(tic.getIntegerArrays()[0].size(), 48u);
  long long level_sum = 0;
  for (int v : tic.getIntegerArrays()[0]) level_sum += v;
  EXPECT_EQ(level_sum, 82);

  // msconvert --64 output read in Python: tic 15 points summing to 120, sic 10 points summing to 55.
  const Experiment tiny = load(sharedFile("tiny.pwiz.1.1.mzML"));
  ASSERT_EQ(tiny.getChromatograms().size(), 2u);
  const std::pair<std::size_t, double> expected[] = {{15, 120.0}, {10, 55.0}};
  for (std::size_t i = 0; i < 2; ++i)
  {
    const auto& c = tiny.getChromatograms()[i];
    ASSERT_EQ(c.size(), expected[i].first);
    double sum = 0;
    for (const auto& p : c) sum += p.getIntensity();
    EXPECT_DOUBLE_EQ(sum, expected[i].second);
  }
}

TEST(RealFiles, OldVersionIsRefused)
{
  try
  {
    load(sharedFile("1min.mzML"));
    FAIL() << "1min.mzML (mzML 0.99.1) was loaded";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_THAT(e.getMessage(), HasSubstr("Only mzML 1.1.0 or higher is supported! This file has version '0.99.1'."));
    EXPECT_THAT(e.what(), HasSubstr("1min.mzML"));
  }
}

// The two msconvert rewrites of small.mzML (without the chromatogram's 64-bit integer array, which
// that converter cannot write) load complete and match small.mzML within the encoding's tolerance.
// Figures: pymzml (as above) reads small.32bit_noindex.mzML's 48 spectra: 19913 peaks first, m/z
// 200.00018310546875 to 1999.9857177734375, first-spectrum sum 71263086.0446167, total
// 599882349.6656907 (the intensities are the same 32-bit floats as in small.mzML), and its TIC
// chromatogram: 48 points, intensities summing to 196618504.5234375. pymzml 2.5 cannot decode
// numpress with zlib, so the numpress rewrite is held against small.mzML's figures within numpress'
// tolerance.
TEST(RealFiles, RewritesByAnotherConverterMatchTheOriginal)
{
  const Experiment original = load(sharedFile("small.mzML"));
  const FileFigures& small = figures()[0];
  ASSERT_EQ(original.getChromatograms().size(), 1u);
  const auto& original_tic = original.getChromatograms()[0];

  struct Variant
  {
    const char* file;
    double mz_tolerance;       // absolute, at m/z up to 2000
    double relative_intensity; // plus 0.5 absolute for numpress' integer rounding
    double total_tolerance;    // relative, on the sum of all intensities
  };
  // 32-bit floats keep 24 bits of mantissa; numpress linear keeps m/z to well below 1e-6,
  // slof/pic intensities to about 1e-4 relative.
  const Variant variants[] = {{"small.32bit_noindex.mzML", 2.5e-4, 1.2e-7, 1e-12},
                              {"small.numpress_zlib.mzML", 1e-6, 2e-4, 1e-4}};

  for (const auto& v : variants)
  {
    SCOPED_TRACE(v.file);
    LogRecorder log;
    const Experiment exp = load(sharedFile(v.file));
    EXPECT_EQ(log.count("ends early"), 0) << log.all();
    ASSERT_EQ(exp.size(), small.spectra);
    double total = 0;
    std::vector<int> levels;
    for (const auto& s : exp)
    {
      levels.push_back(static_cast<int>(s.getMsLevel()));
      total += intensitySum(s);
    }
    EXPECT_EQ(levels, small.ms_levels);
    EXPECT_NEAR(total, small.total_intensity_sum, v.total_tolerance * small.total_intensity_sum);
    ASSERT_EQ(exp[0].size(), small.first_peaks);
    if (v.file == std::string("small.32bit_noindex.mzML"))
    {
      EXPECT_EQ(exp[0][0].getMz(), 200.00018310546875);
      EXPECT_EQ(exp[0][exp[0].size() - 1].getMz(), 1999.9857177734375);
      EXPECT_NEAR(intensitySum(exp[0]), 71263086.0446167, 1e-6);
    }
    for (std::size_t i = 0; i < original.size(); ++i)
    {
      const auto& a = exp[i];
      const auto& b = original[i];
      ASSERT_EQ(a.size(), b.size()) << "spectrum " << i;
      for (std::size_t k = 0; k < a.size(); ++k)
      {
        ASSERT_NEAR(a[k].getMz(), b[k].getMz(), v.mz_tolerance) << "spectrum " << i << " peak " << k;
        ASSERT_NEAR(a[k].getIntensity(), b[k].getIntensity(), 0.5 + v.relative_intensity * b[k].getIntensity())
          << "spectrum " << i << " peak " << k;
      }
    }

    // The TIC: same times and intensities, without the integer array the converter left out.
    ASSERT_EQ(exp.getChromatograms().size(), 1u);
    const auto& tic = exp.getChromatograms()[0];
    EXPECT_EQ(tic.getNativeID(), "TIC");
    ASSERT_EQ(tic.size(), original_tic.size());
    EXPECT_EQ(tic.getIntegerArrays().size() + 1, original_tic.getIntegerArrays().size());
    double tic_sum = 0;
    for (std::size_t k = 0; k < tic.size(); ++k)
    {
      EXPECT_NEAR(tic[k].getRT(), original_tic[k].getRT(), 1e-6 * std::abs(original_tic[k].getRT()));
      tic_sum += tic[k].getIntensity();
    }
    EXPECT_NEAR(tic_sum, 196618504.5234375, 1e-4 * 196618504.5234375);
  }
}

// A document that ends early is refused, wherever the cut falls, and the error names the file and
// says how far reading got.
TEST(RealFiles, TruncatedDocumentIsRefused)
{
  const std::string text = slurpShared("small.32bit_noindex.mzML");
  const std::size_t last_spectrum = text.rfind("<spectrum ");
  const std::size_t list_end = text.find("</spectrumList>");
  const std::size_t chromatograms = text.find("<chromatogramList");
  const std::size_t chromatograms_body = text.find('>', chromatograms) + 1;
  struct Cut
  {
    const char* where;
    std::size_t at;
    const char* progress; // empty: the parser's own report of malformed markup
  };
  const Cut cuts[] = {
    {"between two spectra", last_spectrum, "ends inside 'spectrumList' after 47 of 48 spectra and 0 of 0 chromatograms"},
    {"inside the last spectrum", text.find("<binaryDataArrayList", last_spectrum),
     "ends inside 'spectrum' after 47 of 48 spectra"},
    {"before the end of the spectrum list", list_end,
     "ends inside 'spectrumList' after 48 of 48 spectra and 0 of 0 chromatograms"},
    {"inside the chromatogramList tag", chromatograms + 10, ""},
    {"right after the chromatogramList tag", chromatograms_body,
     "ends inside 'chromatogramList' after 48 of 48 spectra and 0 of 1 chromatograms"},
  };
  for (const auto& cut : cuts)
  {
    SCOPED_TRACE(cut.where);
    try
    {
      loadText(text.substr(0, cut.at));
      ADD_FAILURE() << "loaded";
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_THAT(e.what(), HasSubstr(".mzML"));
      if (*cut.progress) { EXPECT_THAT(e.what(), HasSubstr(cut.progress)); }
    }
  }

  // Streaming still hands over everything before the cut: a damaged file can be salvaged.
  TempFile cut(text.substr(0, chromatograms_body));
  RecordingConsumer consumer;
  EXPECT_THROW(Varnel::MzMLFile().transform(cut.path, &consumer), Exception::ParseError);
  EXPECT_EQ(consumer.spectra.size(), 48u);
  EXPECT_TRUE(consumer.chromatograms.empty());
}

TEST(RealFiles, TinyMetadata)
{
  const Experiment exp = load(sharedFile("tiny.pwiz.1.1.mzML"));

  // Sample and source files, as the file states them.
  EXPECT_EQ(exp.getSample().getName(), "Sample 1");
  ASSERT_EQ(exp.getSourceFiles().size(), 3u);
  EXPECT_EQ(exp.getSourceFiles()[0].getNameOfFile(), "tiny1.yep");
  EXPECT_EQ(exp.getSourceFiles()[0].getPathToFile(), "file://F:/data/Exp01");

  // Instrument configuration with its components in document order and its software.
  const Instrument& instrument = exp.getInstrument();
  ASSERT_EQ(instrument.getIonSources().size(), 1u);
  EXPECT_EQ(instrument.getIonSources()[0].getOrder(), 1);
  ASSERT_EQ(instrument.getMassAnalyzers().size(), 1u);
  EXPECT_EQ(instrument.getMassAnalyzers()[0].getOrder(), 2);
  ASSERT_EQ(instrument.getIonDetectors().size(), 1u);
  EXPECT_EQ(instrument.getIonDetectors()[0].getOrder(), 3);
  EXPECT_EQ(instrument.getSoftware().getVersion(), "2.0.5");

  EXPECT_EQ(exp.getMetaValue("mzml_id").toString(), "urn:lsid:psidev.info:mzML.instanceDocuments.tiny.pwiz");
  EXPECT_TRUE(exp.getDateTime().isValid());
  ASSERT_EQ(exp.getContacts().size(), 1u);

  // Data processing: the default reference and a chromatogram's own one, shared steps.
  ASSERT_EQ(exp.size(), 4u);
  ASSERT_EQ(exp[0].getDataProcessing().size(), 1u);
  EXPECT_EQ(exp[0].getDataProcessing()[0]->getSoftware().getVersion(), "1.0");
  EXPECT_EQ(exp[0].getDataProcessing()[0], exp[1].getDataProcessing()[0]);
  const auto& chromatograms = exp.getChromatograms();
  ASSERT_EQ(chromatograms.size(), 2u);
  EXPECT_EQ(chromatograms[0].getNativeID(), "tic");
  ASSERT_EQ(chromatograms[0].getDataProcessing().size(), 1u);
  EXPECT_EQ(chromatograms[0].getDataProcessing()[0]->getSoftware().getVersion(), "2.0.5");

  // Scans, scan windows, precursors, in the numbers the file has them.
  EXPECT_EQ(exp[0].getNativeID(), "scan=19");
  ASSERT_EQ(exp[0].getAcquisitionInfo().size(), 1u);
  ASSERT_EQ(exp[0].getInstrumentSettings().getScanWindows().size(), 1u);
  EXPECT_TRUE(exp[0].getPrecursors().empty());
  ASSERT_EQ(exp[1].getPrecursors().size(), 1u);
  EXPECT_EQ(exp[2].getMetaValue("example").toString(), "spectrum with no data");
  EXPECT_TRUE(exp[2].empty());
  EXPECT_EQ(exp[3].getMetaValue("maldi_spot_id").toString(), "A1,42x42,4242x4242");
  EXPECT_EQ(exp[3].getSourceFile().getNameOfFile(), "tiny.wiff");
  EXPECT_EQ(exp[3].getMetaValue("alternate source file").toString(), "to test a different nativeID format");
}

// File names are the system's bytes: one that is not UTF-8 (Latin-1, as older systems write them)
// opens in every way of reading, plain and compressed, indexed or not.
TEST(RealFiles, ANameThatIsNotUtf8OpensEverywhere)
{
  const std::string latin1 = "\xe9t\xe9";
  const TempFile plain(slurpShared("small.32bit_noindex.mzML"), latin1 + "_plain");
  const TempFile indexed(slurpShared("small.mzML"), latin1 + "_indexed");
  const TempFile compressed("", latin1 + "_packed"); // the name is what counts; stored below
  const std::string packed = compressed.path + ".gz";
  const Experiment original = load(sharedFile("small.mzML"));
  MzMLFile().store(packed, original);

  for (const std::string& path : {plain.path, indexed.path, packed})
  {
    SCOPED_TRACE(path);
    EXPECT_EQ(load(path).size(), 48u);
    RecordingConsumer consumer;
    MzMLFile().transform(path, &consumer);
    EXPECT_EQ(consumer.spectra.size(), 48u);

    OnDiscMSExperiment<> disc;
    ASSERT_TRUE(disc.openFile(path));
    ASSERT_EQ(disc.getNrSpectra(), 48u);
    const auto last = disc.getSpectrum(47);
    EXPECT_EQ(last.getNativeID(), original[47].getNativeID());
    EXPECT_EQ(last.size(), original[47].size());
  }
  std::remove(packed.c_str());
}
