// Reading on several threads gives what one pass gives: items, settings, log lines in order, the
// first error and its message (with its line and column), the consumer's calls.

#include "format_read/ReadTestSupport.h"

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/WorkerPool.h>

#include <cstring>
#include <functional>
#include <regex>

using namespace ReadTest;
using Varnel::MzMLFile;
using Varnel::PeakFileOptions;
using Varnel::WorkerPool;

namespace
{
  struct Outcome
  {
    Experiment experiment;
    std::vector<std::string> lines;
    std::string error; // what() of the exception, empty without one
    std::vector<std::string> calls;
    std::vector<Varnel::MSSpectrum<Varnel::Peak1D>> spectra;
    std::vector<Varnel::MSChromatogram<Varnel::ChromatogramPeak>> chromatograms;
  };

  /// Loads (or streams) `path` on `threads` threads, cutting lists at every item.
  Outcome read(const std::string& path, unsigned threads, const PeakFileOptions& options, bool transform)
  {
    WorkerPool::setThreadCount(threads);
    MzMLFile::setParallelRangeSize(1);
    Outcome out;
    {
      LogRecorder log;
      MzMLFile file;
      file.setOptions(options);
      RecordingConsumer consumer;
      try
      {
        if (transform) file.transform(path, &consumer);
        else file.load(path, out.experiment);
      }
      catch (const std::exception& e)
      {
        out.error = e.what();
      }
      out.lines = log.lines;
      out.calls = consumer.calls;
      out.spectra = consumer.spectra;
      out.chromatograms = consumer.chromatograms;
    }
    WorkerPool::setThreadCount(0);
    MzMLFile::setParallelRangeSize(0);
    return out;
  }

  /// Reads `path` in one pass and on four threads; expects the same and that ranges were read
  /// on the workers (when `parallel`).
  void expectSame(const std::string& path, const PeakFileOptions& options, bool transform, bool parallel = true)
  {
    const Outcome one = read(path, 1, options, transform);
    const std::uint64_t before = MzMLFile::parallelRanges();
    const Outcome four = read(path, 4, options, transform);
    if (parallel)
    {
      EXPECT_GT(MzMLFile::parallelRanges(), before) << "not read in ranges";
    }
    EXPECT_EQ(one.error, four.error);
    EXPECT_EQ(one.lines, four.lines);
    EXPECT_TRUE(one.experiment == four.experiment);
    EXPECT_EQ(one.experiment.size(), four.experiment.size());
    EXPECT_EQ(one.calls, four.calls);
    EXPECT_TRUE(one.spectra == four.spectra);
    EXPECT_TRUE(one.chromatograms == four.chromatograms);
  }

  struct Options
  {
    const char* name;
    std::function<void(PeakFileOptions&)> set;
  };

  const std::vector<Options>& optionSets()
  {
    static const std::vector<Options> sets = {
      {"default", [](PeakFileOptions&) {}},
      {"ms level 2", [](PeakFileOptions& o) { o.setMSLevels({2}); }},
      {"rt range", [](PeakFileOptions& o) { o.setRTRange(Varnel::DInterval<1>(Varnel::DPosition<1>(0), Varnel::DPosition<1>(1000))); }},
      {"mz and intensity range", [](PeakFileOptions& o) {
         o.setMZRange(Varnel::DInterval<1>(Varnel::DPosition<1>(300), Varnel::DPosition<1>(600)));
         o.setIntensityRange(Varnel::DInterval<1>(Varnel::DPosition<1>(2), Varnel::DPosition<1>(1e9)));
       }},
      {"no data", [](PeakFileOptions& o) { o.setFillData(false); }},
      {"pool of 3, sorted", [](PeakFileOptions& o) {
         o.setMaxDataPoolSize(3);
         o.setSortSpectraByMZ(true);
         o.setSortChromatogramsByRT(true);
       }},
      {"metadata only", [](PeakFileOptions& o) { o.setMetadataOnly(true); }},
      {"size only", [](PeakFileOptions& o) { o.setSizeOnly(true); }},
    };
    return sets;
  }

  std::string replaceNth(std::string text, const std::string& what, const std::string& with, int nth)
  {
    std::size_t at = 0;
    for (int i = 0; i <= nth; ++i)
    {
      at = text.find(what, i == 0 ? 0 : at + 1);
      if (at == std::string::npos) ADD_FAILURE() << "no " << nth << "th '" << what << "'";
    }
    return text.replace(at, what.size(), with);
  }

  std::vector<std::string> tenSpectra()
  {
    std::vector<std::string> spectra;
    for (int i = 0; i < 10; ++i) spectra.push_back(spectrum5("s" + std::to_string(i), 1 + i % 2));
    return spectra;
  }
}

TEST(ParallelRead, RealFilesLoadAndStreamAsInOnePass)
{
  // 1min.mzML is refused (its version): the same error either way.
  for (const char* name : {"tiny.pwiz.1.1.mzML", "small.mzML", "three_test_scans.mzML", "small.numpress_zlib.mzML",
                           "small.32bit_noindex.mzML", "1min.mzML"})
  {
    const bool parallel = std::string(name) != "1min.mzML";
    for (const Options& options : optionSets())
    {
      SCOPED_TRACE(std::string(name) + ", " + options.name);
      PeakFileOptions o;
      options.set(o);
      const bool pieces = parallel && !o.getMetadataOnly() && !o.getSizeOnly();
      for (bool transform : {false, true}) expectSame(sharedFile(name), o, transform, pieces);
    }
  }
}

TEST(ParallelRead, WarningsAndDecodingFailuresOfSeveralRangesInOrder)
{
  std::vector<std::string> spectra = tenSpectra();
  // Unknown terms in three ranges, a faulty array length in another, one spectrum filtered out.
  for (int i : {1, 4, 8}) spectra[i] = spectrum5("s" + std::to_string(i), 1, cv("MS:9999999", "unknown"));
  spectra[6] = spectrum("s6", 7, 1, arrays({array("m/z array", b64::mz5), array("intensity array", b64::int5, false)}));
  const TempFile warnings(document(spectra, {chromatogram4("c0"), chromatogram4("c1"), chromatogram4("c2")}));

  // Undecodable arrays in two ranges: the first in file order is the one reported, after the
  // warnings before it.
  std::vector<std::string> broken = spectra;
  broken[3] = spectrum("s3", 5, 1, arrays({array("m/z array", "AAAA!AAA"), array("intensity array", b64::int5, false)}));
  broken[7] = spectrum("s7", 5, 1, arrays({array("m/z array", "@@@@"), array("intensity array", b64::int5, false)}));
  const TempFile failing(document(broken, {chromatogram4("c0"), chromatogram4("c1")}));

  for (const TempFile* file : {&warnings, &failing})
  {
    for (std::size_t pool : {1u, 2u, 100u})
    {
      SCOPED_TRACE(file->path + ", pool " + std::to_string(pool));
      PeakFileOptions o;
      o.setMaxDataPoolSize(pool);
      for (bool transform : {false, true}) expectSame(file->path, o, transform);
    }
  }
  const Outcome out = read(failing.path, 4, PeakFileOptions(), false);
  EXPECT_NE(out.error.find("spectrum 's3'"), std::string::npos) << out.error;
}

TEST(ParallelRead, ErrorsOfRangesAreThoseOfOnePassWithTheirPositions)
{
  const std::string good = document(tenSpectra(), {chromatogram4("c0"), chromatogram4("c1")});
  struct Case
  {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
    // The XML parser's errors, in a range and in the part read by the whole read's handler.
    {"mismatched tag in the third spectrum", replaceNth(good, "</spectrum>", "</spectrim>", 2)},
    {"mismatched tag in the last spectrum", replaceNth(good, "</spectrum>", "</spectrim>", 9)},
    {"two errors: the first counts", replaceNth(replaceNth(good, "</spectrum>", "</spectrim>", 7), "<cvParam", "<cvParam <", 12)},
    {"an unclosed spectrum (a range ends inside it)", replaceNth(good, "</spectrum>", "", 4)},
    {"an attribute error in a chromatogram", replaceNth(good, "defaultArrayLength=\"4\"", "defaultArrayLength=\"-4\"", 1)},
    {"the handler's own error in a range", replaceNth(good, "defaultArrayLength=\"5\"", "defaultArrayLength=\"x\"", 5)},
    {"a comment over a cut", replaceNth(replaceNth(good, "</spectrum>", "</spectrum><!--", 3), "</spectrum>", "--></spectrum>", 5)},
    {"text between spectra", replaceNth(good, "</spectrum>", "</spectrum> stray text ", 2)},
    {"a header element inside the list", replaceNth(good, "</spectrum>", "</spectrum><sourceFile id=\"x\" name=\"a\" location=\"file:///b\"/>", 2)},
    {"a broken start tag at a cut", replaceNth(good, "<spectrum index=\"0\"", "<spectrum index=\"0\"=", 5)},
    {"a truncated file", good.substr(0, good.find("<spectrum index=\"0\" id=\"s7\""))},
    // The parser converts bytes ahead of where it reads: it reports one it cannot convert
    // (here in the ninth spectrum) at a place that depends on how far ahead it has read.
    {"a byte UTF-8 does not allow in a later range", replaceNth(good, "<cvParam", "<cvParam x=\"\xFF\"", 40)},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const TempFile file(c.text);
    for (bool transform : {false, true}) expectSame(file.path, PeakFileOptions(), transform, false);
  }
  // The positions are the file's.
  const TempFile file(cases[0].text);
  const Outcome out = read(file.path, 4, PeakFileOptions(), false);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out.error, m, std::regex("line ([0-9]+), column ([0-9]+)"))) << out.error;
  const std::size_t at = cases[0].text.find("</spectrim>");
  EXPECT_EQ(std::stoul(m[1]), 1 + std::count(cases[0].text.begin(), cases[0].text.begin() + std::ptrdiff_t(at), '\n'));
}

TEST(ParallelRead, PositionsAfterLongRangesWithCarriageReturns)
{
  // Line ends of CR LF, a long range whose first 64 KiB end between the CR and the LF of a line
  // end (its bytes are read in such parts), an error in a later range: the same line and column.
  constexpr std::size_t part = std::size_t(1) << 16;
  std::vector<std::string> spectra = tenSpectra();
  const std::size_t first_line = spectra[2].find('\n');
  spectra[2].insert(first_line + 1, std::string(part - 1 - (first_line + 2), ' ') + "\n");
  spectra[5] = replaceNth(spectra[5], "name=\"ms level\"", "name=\"ms &bogus; level\"", 0);
  std::string text = document(spectra);
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
  ASSERT_EQ(text[text.find("id=\"s2\"") - std::strlen("<spectrum index=\"0\" ") + part - 1], '\r');
  const TempFile file(text);
  for (bool transform : {false, true}) expectSame(file.path, PeakFileOptions(), transform);
}

TEST(ParallelRead, OneThreadReadsInOnePass)
{
  const TempFile file(document(tenSpectra()));
  const std::uint64_t before = MzMLFile::parallelRanges();
  read(file.path, 1, PeakFileOptions(), false);
  read(file.path, 1, PeakFileOptions(), true);
  EXPECT_EQ(MzMLFile::parallelRanges(), before);
}

TEST(ParallelRead, DocumentTypesAndOtherEncodingsReadInOnePass)
{
  std::string with_doctype = document(tenSpectra());
  with_doctype.insert(with_doctype.find("<mzML"), "<!DOCTYPE mzML>\n");
  std::string latin1 = document(tenSpectra());
  latin1.replace(latin1.find("utf-8"), 5, "ISO-8859-1");
  latin1.replace(latin1.find("run.raw"), 7, "r\xe9n.raw");
  std::string ascii_like = document(tenSpectra());
  ascii_like.replace(ascii_like.find("utf-8"), 5, "windows-1252");
  struct Case
  {
    const char* what;
    std::string text;
    bool parallel;
  };
  for (const Case& c : {Case{"doctype", with_doctype, false}, Case{"latin-1", latin1, true},
                        Case{"windows-1252", ascii_like, false}})
  {
    SCOPED_TRACE(c.what);
    const TempFile file(c.text);
    for (bool transform : {false, true}) expectSame(file.path, PeakFileOptions(), transform, c.parallel);
  }
}
