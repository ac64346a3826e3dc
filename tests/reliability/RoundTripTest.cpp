// Round-trip properties over generated experiments: what the writer stores, the reader gives
// back (peaks bit for bit at 64 bit), and storing what was read gives the same bytes again.
#include "ExperimentDiff.h"
#include "ExperimentGenerator.h"
#include "ReaderHarness.h"

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/IndexedMzMLFileLoader.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>

#include "common/Sha1Sum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  constexpr std::uint32_t kSeeds = 24;

  std::string storeText(const Experiment& exp, const PeakFileOptions& options)
  {
    ScratchFile file("");
    MzMLFile f;
    f.setOptions(options);
    f.store(file.path(), exp);
    return slurp(file.path());
  }

  Experiment loadText(const std::string& text, const PeakFileOptions& options = {})
  {
    ScratchFile file(text);
    LogCatcher quiet;
    MzMLFile f;
    f.setOptions(options);
    Experiment exp;
    f.load(file.path(), exp);
    return exp;
  }

  std::string describe(const std::vector<std::string>& diffs)
  {
    std::string s;
    for (std::size_t i = 0; i < diffs.size() && i < 12; ++i) s += "\n  " + diffs[i];
    if (diffs.size() > 12) s += "\n  ... " + std::to_string(diffs.size() - 12) + " more";
    return s;
  }

  /// The line of each text where they first differ.
  std::string firstDifference(const std::string& a, const std::string& b)
  {
    const std::size_t at = std::size_t(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    auto lineAt = [at](const std::string& t) {
      const std::size_t begin = t.rfind('\n', at == 0 ? 0 : at - 1);
      const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
      return t.substr(from, t.find('\n', at) - from);
    };
    return "byte " + std::to_string(at) + "\n  first:  " + lineAt(a) + "\n  second: " + lineAt(b);
  }

  struct Variant
  {
    const char* name;
    std::function<void(PeakFileOptions&)> set;
    PeakPrecision precision;
    bool lossless; // then storing what was read must give the same bytes
  };

  MSNumpressCoder::NumpressConfig numpress(MSNumpressCoder::NumpressCompression kind)
  {
    MSNumpressCoder::NumpressConfig c;
    c.np_compression = kind;
    c.estimate_fixed_point = true;
    return c;
  }

  const Variant kVariants[] = {
    // Intensities are written as 32-bit floats unless asked otherwise: exact for spectra, whose
    // intensities are floats, but not for the double intensities of chromatograms.
    {"64-bit", [](PeakFileOptions& o) { o.setIntensity32Bit(false); }, {}, true},
    {"zlib", [](PeakFileOptions& o) { o.setIntensity32Bit(false); o.setCompression(true); }, {}, true},
    {"32-bit", [](PeakFileOptions& o) { o.setMz32Bit(true); o.setIntensity32Bit(true); },
     {PeakPrecision::Float32, PeakPrecision::Float32, 0.0}, false},
    {"numpress", [](PeakFileOptions& o) {
       o.setNumpressConfigurationMassTime(numpress(MSNumpressCoder::LINEAR));
       o.setNumpressConfigurationIntensity(numpress(MSNumpressCoder::SLOF));
     },
     {PeakPrecision::Tolerance, PeakPrecision::Tolerance, 5e-4}, false},
    {"indexed", [](PeakFileOptions& o) { o.setIntensity32Bit(false); o.setWriteIndex(true); }, {}, true},
    {"indexed zlib, default widths", [](PeakFileOptions& o) { o.setWriteIndex(true); o.setCompression(true); },
     {PeakPrecision::Exact, PeakPrecision::Float32, 0.0}, true},
  };
}

// The properties below are only as strong as what the generator produces: over the fixed seeds,
// every kind of content the writer carries must occur, with data arrays as long as the peaks.
TEST(GeneratedExperiments, CoverEverythingTheWriterCarries)
{
  std::size_t spectra = 0, float_arrays = 0, int_arrays = 0, string_arrays = 0, precursors = 0, products = 0,
              chromatograms = 0, chrom_arrays = 0, empty_spectra = 0, acquisitions = 0;
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed)
  {
    const Experiment exp = ExperimentGenerator(seed).experiment();
    for (const auto& s : exp)
    {
      ++spectra;
      empty_spectra += s.empty();
      precursors += s.getPrecursors().size();
      products += s.getProducts().size();
      acquisitions += s.getAcquisitionInfo().size();
      for (const auto& a : s.getFloatArrays()) { ++float_arrays; EXPECT_EQ(a.size(), s.size()); }
      for (const auto& a : s.getIntegerArrays()) { ++int_arrays; EXPECT_EQ(a.size(), s.size()); }
      for (const auto& a : s.getStringArrays()) { ++string_arrays; EXPECT_EQ(a.size(), s.size()); }
    }
    for (const auto& c : exp.getChromatograms())
    {
      ++chromatograms;
      chrom_arrays += c.getFloatArrays().size() + c.getIntegerArrays().size() + c.getStringArrays().size();
    }
  }
  EXPECT_GT(spectra, 100u);
  for (std::size_t n : {float_arrays, int_arrays, string_arrays, precursors, products, chromatograms, chrom_arrays,
                        empty_spectra, acquisitions})
  {
    EXPECT_GT(n, 3u);
  }
}

// load(store(x)) keeps the peaks (bit for bit, as float, or within numpress error) and every
// piece of metadata the writer writes; for lossless settings store(load(store(x))) == store(x).
TEST(GeneratedRoundTrip, GeneratedExperimentsSurviveStoreAndLoad)
{
  for (const Variant& v : kVariants)
  {
    PeakFileOptions options;
    v.set(options);
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed)
    {
      SCOPED_TRACE(std::string(v.name) + ", seed " + std::to_string(seed));
      const Experiment x = ExperimentGenerator(seed).experiment();
      const std::string first = storeText(x, options);
      const Experiment y = loadText(first);
      const std::vector<std::string> diffs = ExperimentDiff(v.precision)(x, y);
      EXPECT_TRUE(diffs.empty()) << describe(diffs);
      if (v.lossless)
      {
        const std::string second = storeText(y, options);
        if (getenv("RT_DUMP")) { std::ofstream("/tmp/rt_first.mzML") << first; std::ofstream("/tmp/rt_second.mzML") << second; }
        EXPECT_TRUE(first == second) << "store is not stable at " << firstDifference(first, second);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// An indexed document: every offset points at the element it names, the checksum is the SHA-1
// of the bytes before it, and the indexed reader serves the same peaks as load.
TEST(GeneratedRoundTrip, IndexedOutputPointsAtItsElements)
{
  PeakFileOptions options;
  options.setWriteIndex(true);
  const std::regex offset_re("<offset idRef=\"([^\"]*)\">([0-9]+)</offset>");
  for (std::uint32_t seed = 1; seed <= kSeeds; seed += 3)
  {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Experiment x = ExperimentGenerator(seed).experiment();
    const std::string text = storeText(x, options);
    std::size_t offsets = 0;
    for (auto it = std::sregex_iterator(text.begin() + text.find("<indexList"), text.end(), offset_re);
         it != std::sregex_iterator(); ++it, ++offsets)
    {
      const std::size_t at = std::stoull((*it)[2]);
      ASSERT_LT(at, text.size());
      const std::string element = text.substr(at, text.find('>', at) - at);
      EXPECT_TRUE(element.rfind("<spectrum ", 0) == 0 || element.rfind("<chromatogram ", 0) == 0) << element;
      EXPECT_NE(element.find("id=\"" + (*it)[1].str() + "\""), std::string::npos) << element;
    }
    EXPECT_EQ(offsets, x.size() + x.getNrChromatograms());

    const std::size_t list_at = std::stoull(text.substr(text.find("<indexListOffset>") + 17));
    EXPECT_EQ(text.compare(list_at, 10, "<indexList"), 0);
    const std::size_t sum_end = text.find("<fileChecksum>") + 14;
    EXPECT_EQ(text.substr(sum_end, 40), Testing::sha1sum(text.substr(0, sum_end)));

    ScratchFile file(text);
    LogCatcher log;
    IndexedMzMLFile indexed;
    indexed.openFile(file.path());
    ASSERT_TRUE(indexed.getParsingSuccess());
    EXPECT_TRUE(indexed.hasValidIndex());
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    ASSERT_EQ(indexed.getNrSpectra(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
      EXPECT_EQ(std::string(indexed.getSpectrumNativeId(int(i))), std::string(x[i].getNativeID()));
      const IndexedMzMLFile::RawRecordPtr rec = indexed.getSpectrumById(int(i));
      ASSERT_EQ(rec->arrays.at(0)->size(), x[i].size());
      for (std::size_t k = 0; k < x[i].size(); ++k)
      {
        EXPECT_EQ((*rec->arrays[0])[k], x[i][k].getMZ());
        EXPECT_EQ(float((*rec->arrays[1])[k]), x[i][k].getIntensity());
      }
    }
  }
}

// The on-disc experiment reads each spectrum and chromatogram through the index: the same as load
// gives, extra arrays included.
TEST(GeneratedRoundTrip, OnDiscServesWhatLoadReads)
{
  PeakFileOptions options;
  options.setWriteIndex(true);
  options.setIntensity32Bit(false);
  for (std::uint32_t seed = 1; seed <= kSeeds; seed += 4)
  {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchFile file(storeText(ExperimentGenerator(seed).experiment(), options));
    Experiment loaded = loadText(slurp(file.path()));
    LogCatcher quiet;
    OnDiscMSExperiment<> on_disc;
    ASSERT_TRUE(on_disc.openFile(file.path()));
    ASSERT_EQ(on_disc.getNrSpectra(), loaded.size());
    ASSERT_EQ(on_disc.getNrChromatograms(), loaded.getNrChromatograms());
    Experiment assembled;
    assembled.ExperimentalSettings::operator=(loaded);
    for (std::uint64_t i = 0; i < on_disc.getNrSpectra(); ++i) assembled.addSpectrum(on_disc.getSpectrum(i));
    for (std::uint64_t i = 0; i < on_disc.getNrChromatograms(); ++i) assembled.addChromatogram(on_disc.getChromatogram(i));
    const std::vector<std::string> diffs = ExperimentDiff()(loaded, assembled);
    EXPECT_TRUE(diffs.empty()) << describe(diffs);
  }
}

// The two streaming writers give what a whole-document store gives: transform into the writing
// consumer, and the on-disc experiment stored one item at a time.
TEST(GeneratedRoundTrip, StreamingWritersKeepWhatStoreKeeps)
{
  PeakFileOptions options;
  options.setIntensity32Bit(false);
  options.setWriteIndex(true);
  for (std::uint32_t seed = 2; seed <= kSeeds; seed += 4)
  {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchFile stored(storeText(ExperimentGenerator(seed).experiment(), options));
    const Experiment expected = loadText(slurp(stored.path()));
    LogCatcher quiet;
    {
      ScratchFile streamed("");
      {
        PlainMSDataWritingConsumer consumer(streamed.path());
        consumer.setOptions(options);
        MzMLFile f;
        f.setOptions(options);
        f.transform(stored.path(), &consumer);
        consumer.close();
      }
      const std::vector<std::string> diffs = ExperimentDiff()(expected, loadText(slurp(streamed.path())));
      EXPECT_TRUE(diffs.empty()) << "transform into the writing consumer:" << describe(diffs);
    }
    {
      ScratchFile rewritten("");
      OnDiscMSExperiment<> on_disc;
      ASSERT_TRUE(on_disc.openFile(stored.path()));
      IndexedMzMLFileLoader loader;
      loader.setOptions(options);
      loader.store(rewritten.path(), on_disc);
      Experiment got = loadText(slurp(rewritten.path()));
      const std::vector<std::string> diffs = ExperimentDiff()(expected, got);
      EXPECT_TRUE(diffs.empty()) << "indexed store of the on-disc experiment:" << describe(diffs);
      IndexedMzMLFile check;
      check.openFile(rewritten.path());
      EXPECT_TRUE(check.hasValidIndex());
    }
  }
}

namespace
{
  /// Exit status and output (both streams) of a shell command.
  std::pair<int, std::string> run(const std::string& command)
  {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    return {::pclose(pipe), output};
  }
}

// Generated documents, awkward text and all, are valid against the PSI schema, and another
// reader (msconvert) finds every spectrum and chromatogram in them, through the index. The
// msconvert installed here knows no integer or string arrays and no numeric character references,
// and will not write an externalSpectrumID without source file: its documents leave those out.
TEST(GeneratedRoundTrip, IndependentClientsAcceptGeneratedDocuments)
{
  std::vector<std::unique_ptr<ScratchFile>> files;
  std::string command = "xmllint --noout --schema '" + std::string(VARNEL_TEST_DATA_DIR) + "/schema/mzML1.1.0.xsd'";
  for (std::uint32_t seed = 1; seed <= kSeeds; seed += 2)
  {
    files.push_back(std::make_unique<ScratchFile>(storeText(ExperimentGenerator(seed).experiment(), PeakFileOptions())));
    command += " '" + files.back()->path() + "'";
  }
  const auto [status, output] = run(command);
  EXPECT_EQ(status, 0) << output.substr(0, 4000);

  PeakFileOptions indexed;
  indexed.setWriteIndex(true);
  indexed.setCompression(true);
  const std::regex spectra_re("<spectrumList count=\"(\\d+)\""), chromatograms_re("<chromatogramList count=\"(\\d+)\"");
  for (std::uint32_t seed : {2u, 5u, 11u})
  {
    SCOPED_TRACE("seed " + std::to_string(seed));
    GeneratorOptions plain;
    plain.data_arrays = false;
    plain.awkward_text = false;
    plain.external_ids = false;
    const Experiment x = ExperimentGenerator(seed, plain).experiment();
    ASSERT_GT(x.size(), 0u);
    ScratchFile file(storeText(x, indexed));
    const std::string out_dir = file.path() + ".msconvert";
    const auto [rc, log] = run("timeout 300 msconvert '" + file.path() + "' --mzML -o '" + out_dir + "' --outfile check.mzML");
    const std::string converted = slurp(out_dir + "/check.mzML");
    std::filesystem::remove_all(out_dir);
    EXPECT_EQ(rc, 0) << log;
    std::smatch m;
    std::size_t spectra = 0, chromatograms = 0;
    if (std::regex_search(converted, m, spectra_re)) spectra = std::stoul(m[1]);
    if (std::regex_search(converted, m, chromatograms_re)) chromatograms = std::stoul(m[1]);
    EXPECT_EQ(spectra, x.size()) << log;
    EXPECT_EQ(chromatograms, x.getNrChromatograms()) << log;
  }
}
