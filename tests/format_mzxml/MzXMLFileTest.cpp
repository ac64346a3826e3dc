// mzXML read and written: against the converter's mzXML of the real files, the converter reading
// ours back, an independent SHA-1, and damaged documents.

#include <varnel/FORMAT/HANDLERS/MzXMLHandler.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/MzXMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include <gmock/gmock.h>

#include <unistd.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace Varnel;
using ::testing::HasSubstr;

namespace
{
  using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;
  namespace fs = std::filesystem;

  std::string data(const std::string& path) { return std::string(VARNEL_TEST_DATA_DIR) + "/" + path; }

  // Reads in binary mode so that positions in the string equal byte offsets in the file, which the
  // index and checksum tests rely on. A file that cannot be opened gives an empty string.
  std::string slurp(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file, so the text can be read back as soon as this returns.
  void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  /// Output of a shell command; empty when it fails.
  std::string run(const std::string& command)
  {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r"))
    {
      // Chunks are appended by the count fread returned, not as C strings, so zero bytes in the
      // output survive. The pipe is read to its end before pclose collects the exit status.
      std::array<char, 4096> buf{};
      std::size_t got;
      while ((got = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), got);
      if (::pclose(p) != 0) return "";
    }
    return out;
  }

  bool haveMsconvert() { return std::system("command -v msconvert >/dev/null 2>&1") == 0; }

  // Owns a directory of its own for the length of a test. Tests declare it first, so it is
  // destroyed last, after objects that may still have files open in it.
  class ScratchDir
  {
  public:
    ScratchDir() : path_(fs::temp_directory_path() / ("varnel_mzxml_" + std::to_string(::getpid()) + "_" + std::to_string(n_++)))
    {
      fs::create_directories(path_);
    }
    ~ScratchDir() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

  private:
    // Counts the directories made in this process. Together with the process id it gives two
    // ScratchDirs distinct names even when they exist at the same time.
    static inline int n_ = 0;
    fs::path path_;
  };

  Experiment loadMzML(const std::string& path)
  {
    Experiment e;
    MzMLFile().load(path, e);
    return e;
  }

  Experiment loadMzXML(const std::string& path)
  {
    Experiment e;
    MzXMLFile().load(path, e);
    return e;
  }

  /// The N of "... scan=N" (native ids of converters differ in what comes before).
  std::string scanOf(const std::string& native_id)
  {
    // Searches from the end, so "controllerType=0 controllerNumber=1 scan=19" gives "scan=19". An
    // id without "scan=" comes back whole and then matches only an identical id.
    const std::size_t at = native_id.rfind("scan=");
    return at == std::string::npos ? native_id : native_id.substr(at);
  }

  // Compares both ids through scanOf, so a long native id finds its short mzXML form. The pointer
  // refers into `e` and must not outlive it; null means no spectrum has that scan.
  const MSSpectrum<Peak1D>* byScan(const Experiment& e, const std::string& native_id)
  {
    for (const auto& s : e)
      if (scanOf(s.getNativeID()) == scanOf(native_id)) return &s;
    return nullptr;
  }

  /// Same peaks (bit for bit, or as 32-bit floats when the file holds those), level, time and
  /// precursors as `expected`.
  void expectSameSpectrum(const MSSpectrum<Peak1D>& expected, const MSSpectrum<Peak1D>& got, bool as_float,
                          double time_tolerance)
  {
    SCOPED_TRACE(expected.getNativeID());
    EXPECT_EQ(got.getMsLevel(), expected.getMsLevel());
    EXPECT_NEAR(got.getRetentionTime(), expected.getRetentionTime(), time_tolerance);
    // The sizes must agree before the loop indexes both spectra. A failing ASSERT returns from
    // this helper only, so the caller goes on to its next spectrum.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
    {
      // A file with 32-bit values has lost the lower digits of each m/z, so both sides are
      // narrowed to float before comparing. Intensities are compared as they are in both modes.
      if (as_float)
      {
        ASSERT_EQ(float(got[i].getMZ()), float(expected[i].getMZ())) << i;
      }
      else
      {
        ASSERT_EQ(got[i].getMZ(), expected[i].getMZ()) << i;
      }
      ASSERT_EQ(got[i].getIntensity(), expected[i].getIntensity()) << i;
    }
    ASSERT_EQ(got.getPrecursors().size(), expected.getPrecursors().size());
    for (std::size_t i = 0; i < got.getPrecursors().size(); ++i)
    {
      const Precursor& e = expected.getPrecursors()[i];
      const Precursor& g = got.getPrecursors()[i];
      EXPECT_DOUBLE_EQ(g.getMZ(), e.getMZ());
      EXPECT_EQ(g.getCharge(), e.getCharge());
      EXPECT_DOUBLE_EQ(g.getIntensity(), e.getIntensity());
      EXPECT_EQ(g.getActivationMethods(), e.getActivationMethods());
      // The references go through scanOf as well, since the reference mzML may name the
      // precursor's spectrum with a longer id than mzXML can hold.
      EXPECT_EQ(scanOf(g.getSpectrumRef()), scanOf(e.getSpectrumRef()));
    }
  }

  // Pairs an mzXML file with the mzML that serves as its reference. `as_float` has to be true
  // where the mzXML holds 32-bit values, or the exact m/z comparison would fail.
  struct ConverterFile
  {
    const char* mzxml;
    const char* mzml;
    bool as_float;
  };
}

class ConverterMzXML : public ::testing::TestWithParam<ConverterFile>
{
};

// `msconvert --mzXML` (plain, --zlib, --32 --zlib) of the real files read as the mzML they came from.
TEST_P(ConverterMzXML, ReadsTheValuesOfTheMzML)
{
  const Experiment ours = loadMzXML(data(std::string("mzxml/") + GetParam().mzxml));
  const Experiment reference = loadMzML(data(std::string("mzml/") + GetParam().mzml));
  std::size_t matched = 0;
  // Walks the reference rather than our result, since the reference may hold spectra that the
  // mzXML lacks. The count taken here is what later shows that nothing in our result went
  // unchecked.
  for (const auto& s : reference)
  {
    const MSSpectrum<Peak1D>* got = byScan(ours, s.getNativeID());
    if (got == nullptr) continue; // the converter leaves out spectra it cannot say in mzXML
    ++matched;
    // The converter writes "PT0S" for a spectrum without a time.
    const double tolerance = s.getRetentionTime() < 0 ? 1.0 : 1e-4;
    expectSameSpectrum(s, *got, GetParam().as_float, tolerance);
    EXPECT_EQ(got->getNativeID(), scanOf(s.getNativeID()));
    EXPECT_EQ(got->getType(), s.getType());
    EXPECT_EQ(got->getInstrumentSettings().getPolarity(), s.getInstrumentSettings().getPolarity());
  }
  // Skipped spectra are fine only on the reference side: every spectrum read from the mzXML must
  // have found its partner. The minimum of 3 keeps two empty experiments from passing as 0 == 0.
  EXPECT_EQ(matched, ours.size());
  EXPECT_GE(matched, 3u);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, ConverterMzXML,
                         ::testing::Values(ConverterFile{"small.zlib.mzXML", "small.mzML", false},
                                           ConverterFile{"tiny.pwiz.1.1.mzXML", "tiny.pwiz.1.1.mzML", false},
                                           ConverterFile{"tiny.pwiz.1.1.zlib32.mzXML", "tiny.pwiz.1.1.mzML", true}),
                         [](const ::testing::TestParamInfo<ConverterFile>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "small.zlib.mzXML" becomes "small_zlib_mzXML". The cast is
                           // needed because isalnum is undefined for negative char values.
                           std::string name = info.param.mzxml;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(MzXMLFile, ReadsRunSettingsAndScanSummaries)
{
  const Experiment e = loadMzXML(data("mzxml/small.zlib.mzXML"));
  ASSERT_EQ(e.size(), 48u);
  ASSERT_EQ(e.getSourceFiles().size(), 1u);
  EXPECT_EQ(e.getSourceFiles()[0].getNameOfFile(), "small.RAW");
  EXPECT_EQ(e.getInstrument().getVendor(), "Thermo Scientific");
  EXPECT_EQ(e.getInstrument().getModel(), "LTQ FT");
  EXPECT_EQ(e[0].getMetaValue("base peak m/z").toDouble(), 810.415283203125);
  EXPECT_EQ(e[0].getMetaValue("total ion current").toDouble(), 1.5245068e07);
  // Takes the precursor from whichever of the second and third spectra is the MS2 one. Only the
  // sum of the two offsets is checked, so the width of 2.0 may be split between the sides in any
  // way.
  const Precursor& p = e[1].getMsLevel() == 2 ? e[1].getPrecursors()[0] : e[2].getPrecursors()[0];
  EXPECT_DOUBLE_EQ(p.getIsolationWindowLowerOffset() + p.getIsolationWindowUpperOffset(), 2.0);
}

TEST(MzXMLFile, DurationsInEveryForm)
{
  // Parts add up: PT1M2.5S is 60 + 2.5 = 62.5 and P1DT1S is 24 * 3600 + 1 = 86401. Refused are a
  // bare PT, a missing PT, units out of order (PT1S2M), an unknown unit and seconds without the T
  // (P1S).
  const std::vector<std::pair<const char*, std::optional<double>>> cases = {
    {"PT12.3S", 12.3},  {"PT0S", 0.0},       {"PT1M2.5S", 62.5}, {"PT2M", 120.0},     {"PT1H", 3600.0},
    {"P1DT1S", 86401.0}, {"-PT1S", -1.0},    {"PT", std::nullopt}, {"12.3", std::nullopt}, {"PT1S2M", std::nullopt},
    {"PT1X", std::nullopt}, {"P1S", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, seconds] : cases)
  {
    SCOPED_TRACE(text);
    EXPECT_EQ(Internal::MzXMLHandler::durationSeconds(text), seconds);
  }
}

// mzML -> mzXML -> experiment keeps every value mzXML holds exactly, and names what it cannot hold.
TEST(MzXMLFile, RoundTripKeepsWhatMzXMLCanSay)
{
  ScratchDir dir;
  const Experiment original = loadMzML(data("mzml/small.mzML"));
  for (const bool zlib : {false, true})
  {
    SCOPED_TRACE(zlib);
    std::vector<std::string> lines;
    // The sink captures `lines` by reference, so the previous one is put back right after store,
    // before `lines` goes out of scope. Exactly one line is expected for the whole store, not one
    // for each chromatogram.
    const Log::Sink previous = Log::setSink([&](Log::Level, const std::string& line) { lines.push_back(line); });
    MzXMLFile().store(dir / "out.mzXML", original, zlib);
    Log::setSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("chromatograms"));
    EXPECT_THAT(lines[0], HasSubstr("out.mzXML"));

    const Experiment back = loadMzXML(dir / "out.mzXML");
    ASSERT_EQ(back.size(), original.size());
    for (std::size_t i = 0; i < back.size(); ++i)
    {
      // A time tolerance of 0.0 demands equal retention times, so the text written for a time must
      // read back as the very same double.
      expectSameSpectrum(original[i], back[i], false, 0.0);
      EXPECT_EQ(back[i].getNativeID(), scanOf(original[i].getNativeID()));
      EXPECT_EQ(back[i].getType(), original[i].getType());
      EXPECT_EQ(back[i].getInstrumentSettings().getPolarity(), original[i].getInstrumentSettings().getPolarity());
      for (std::size_t j = 0; j < back[i].getPrecursors().size(); ++j)
      {
        const Precursor& o = original[i].getPrecursors()[j];
        const Precursor& b = back[i].getPrecursors()[j];
        // Stricter than the check in expectSameSpectrum, whose EXPECT_DOUBLE_EQ lets values a few
        // units in the last place apart pass. Here the precursor numbers must come back exactly.
        EXPECT_EQ(b.getMZ(), o.getMZ());
        EXPECT_EQ(b.getIntensity(), o.getIntensity());
        EXPECT_EQ(b.getActivationEnergy(), o.getActivationEnergy());
        EXPECT_EQ(b.getIsolationWindowLowerOffset(), o.getIsolationWindowLowerOffset());
      }
    }
  }
}

// The converter reads what we write with the same spectra and peaks, and accepts index and checksum.
TEST(MzXMLFile, ConverterReadsWhatWeWrite)
{
  if (!haveMsconvert()) GTEST_SKIP() << "msconvert is not installed";
  ScratchDir dir;
  const Experiment original = loadMzML(data("mzml/small.mzML"));
  for (const bool zlib : {false, true})
  {
    SCOPED_TRACE(zlib);
    MzXMLFile().store(dir / "ours.mzXML", original, zlib);
    // Removes the result of the previous pass. Otherwise a converter that wrote nothing in the
    // second pass would still satisfy the existence check with the old file.
    fs::remove(dir / "back.mzML");
    // The / binds tighter than +, so dir / "" is evaluated first and gives the directory itself.
    // With --64 the converter writes doubles, which the exact m/z comparison below needs.
    const std::string log = run("cd '" + dir / "" + "' && msconvert --mzML --64 ours.mzXML -o . --outfile back.mzML 2>&1");
    ASSERT_TRUE(fs::exists(dir / "back.mzML")) << log;
    // "rror" matches both "Error" and "error" in the converter's output, which includes its error
    // stream through 2>&1.
    EXPECT_THAT(log, ::testing::Not(HasSubstr("rror")));
    const Experiment back = loadMzML(dir / "back.mzML");
    ASSERT_EQ(back.size(), original.size());
    for (std::size_t i = 0; i < back.size(); ++i) expectSameSpectrum(original[i], back[i], false, 1e-9);
  }
}

// Each offset points at its scan, indexOffset at the index, and the sha1 is that of the document
// up to and including "<sha1>" as an independent hash computes it (the converter's file too).
TEST(MzXMLFile, IndexAndChecksumAreRight)
{
  ScratchDir dir;
  MzXMLFile().store(dir / "ours.mzXML", loadMzML(data("mzml/tiny.pwiz.1.1.mzML")));
  for (const std::string& path : {dir / "ours.mzXML", data("mzxml/tiny.pwiz.1.1.mzXML")})
  {
    SCOPED_TRACE(path);
    const std::string doc = slurp(path);
    // The 6 is the length of "<sha1>". The position is therefore both the first digit of the
    // stated digest and the number of bytes hashed. A SHA-1 has 160 bits, hence 40 hex digits.
    const std::size_t sha_at = doc.find("<sha1>") + 6;
    const std::string stated = doc.substr(sha_at, 40);
    const std::string python = run("/usr/bin/python3 -c \"import hashlib,sys; d=open(sys.argv[1],'rb').read(); "
                                   "print(hashlib.sha1(d[:d.index(b'<sha1>')+6]).hexdigest())\" '" + path + "'");
    // Cuts off the newline that print adds. If Python fails, run returns an empty string, which
    // cannot equal the stated digits, so the check does not pass by accident.
    EXPECT_EQ(python.substr(0, 40), stated);

    // The match holds iterators into `doc`, not copies, so `doc` has to stay alive and unchanged
    // while `m` is used. Size 2 below means the whole match plus one group; a failed search gives
    // 0.
    const std::smatch m = [&] {
      std::smatch r;
      std::regex_search(doc, r, std::regex("<indexOffset>([0-9]+)</indexOffset>"));
      return r;
    }();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(doc.compare(std::stoull(m[1]), 6, "<index"), 0);
    std::size_t offsets = 0;
    // Named rather than passed as a temporary, because sregex_iterator keeps a pointer to its
    // regex for as long as it iterates.
    const std::regex offset("<offset id=\"([0-9]+)\">([0-9]+)</offset>");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), offset); it != std::sregex_iterator(); ++it, ++offsets)
    {
      // The closing quote is part of the text compared, so an offset listed for scan 1 cannot pass
      // by pointing at scan 10.
      const std::string head = "<scan num=\"" + (*it)[1].str() + "\"";
      EXPECT_EQ(doc.compare(std::stoull((*it)[2]), head.size(), head), 0) << (*it)[1];
    }
    std::size_t scans = 0;
    // Counts the scans independently of the index, so a scan missing from it shows up as a
    // difference. The trailing blank keeps longer tag names that begin with "scan" out of the
    // count.
    for (std::size_t at = doc.find("<scan "); at != std::string::npos; at = doc.find("<scan ", at + 1)) ++scans;
    EXPECT_EQ(offsets, scans);
    EXPECT_GE(offsets, 3u);
  }
}

namespace
{
  /// Streams into a list of what arrived.
  class Recorder : public MzXMLFile::Consumer
  {
  public:
    void setExpectedSize(std::uint64_t spectra, std::uint64_t) override { expected = spectra; }
    void setExperimentalSettings(const ExperimentalSettings&) override { settings = true; }
    // Keeps only id, level and peak count of each spectrum, in order of arrival. It also checks in
    // passing that the experimental settings were delivered before the first spectrum.
    void consumeSpectrum(SpectrumType& s) override
    {
      ids.push_back(s.getNativeID());
      levels.push_back(s.getMsLevel());
      peaks.push_back(s.size());
      EXPECT_TRUE(settings);
    }
    void consumeChromatogram(ChromatogramType&) override {}

    std::uint64_t expected = 0;
    bool settings = false;
    std::vector<std::string> ids;
    std::vector<std::uint32_t> levels;
    std::vector<std::size_t> peaks;
  };

  // Two peaks (100, 10) and (200, 20), 64-bit network order; the same one zlib-compressed.
  const char* kTwoPeaks = "QFkAAAAAAABAJAAAAAAAAEBpAAAAAAAAQDQAAAAAAAA=";

  // Scans 2 and 3 sit inside scan 1, behind its peaks, so scan 1 ends last. Scan 2 has a precursor
  // and an empty peaks element with a count of 0; scan 3 leaves out the precursor and the
  // contentType.
  std::string nestedDocument()
  {
    return std::string("<?xml version=\"1.0\"?>\n<mzXML><msRun scanCount=\"3\">"
                       "<scan num=\"1\" msLevel=\"1\" peaksCount=\"2\" retentionTime=\"PT1M\">"
                       "<peaks precision=\"64\" byteOrder=\"network\" contentType=\"m/z-int\">") +
           kTwoPeaks +
           "</peaks>"
           "<scan num=\"2\" msLevel=\"2\" peaksCount=\"0\"><precursorMz precursorCharge=\"2\">150</precursorMz>"
           "<peaks precision=\"32\" byteOrder=\"network\"/></scan>"
           "<scan num=\"3\" msLevel=\"2\" peaksCount=\"2\"><peaks precision=\"64\" byteOrder=\"network\">" +
           kTwoPeaks + "</peaks></scan></scan></msRun></mzXML>\n";
  }
}

TEST(MzXMLFile, NestedScansStreamInDocumentOrder)
{
  ScratchDir dir;
  spit(dir / "nested.mzXML", nestedDocument());
  Recorder recorder;
  MzXMLFile().transform(dir / "nested.mzXML", &recorder);
  EXPECT_EQ(recorder.expected, 3u);
  // The parent has to be delivered before its children although its end tag follows theirs.
  // Delivering each scan at its end tag would give 2, 3, 1 instead.
  EXPECT_EQ(recorder.ids, (std::vector<std::string>{"scan=1", "scan=2", "scan=3"}));
  EXPECT_EQ(recorder.levels, (std::vector<std::uint32_t>{1, 2, 2}));
  EXPECT_EQ(recorder.peaks, (std::vector<std::size_t>{2, 0, 2}));

  // Loads the same document as a whole to check the values the recorder drops: PT1M must become 60
  // seconds, and the second pair must be m/z 200 with intensity 20.
  const Experiment e = loadMzXML(dir / "nested.mzXML");
  EXPECT_EQ(e[0].getRetentionTime(), 60.0);
  EXPECT_EQ(e[0][1].getMZ(), 200.0);
  EXPECT_EQ(e[0][1].getIntensity(), 20.0f);
  EXPECT_EQ(e[1].getPrecursors().at(0).getCharge(), 2);
}

TEST(MzXMLFile, GzipInAndOut)
{
  ScratchDir dir;
  const Experiment original = loadMzML(data("mzml/tiny.pwiz.1.1.mzML"));
  MzXMLFile().store(dir / "out.mzXML.gz", original);
  const std::string head = slurp(dir / "out.mzXML.gz").substr(0, 2);
  // These two bytes open every gzip stream. They show that the .gz in the name made store
  // compress, which loading alone would not prove if the reader also took plain text under that
  // name.
  EXPECT_EQ(head, "\x1f\x8b");
  const Experiment back = loadMzXML(dir / "out.mzXML.gz");
  ASSERT_EQ(back.size(), original.size());
  for (std::size_t i = 0; i < back.size(); ++i) expectSameSpectrum(original[i], back[i], false, 0.0);
  // Inflated, it is the indexed document with a right checksum.
  const std::string plain = run("gzip -dc '" + dir / "out.mzXML.gz" + "'");
  const std::size_t sha_at = plain.find("<sha1>") + 6;
  // Writes the inflated text up to and including "<sha1>", the range the digest covers, so sha1sum
  // can be compared with the 40 digits that follow. The checksum is thus that of the plain
  // document, not of the compressed bytes.
  spit(dir / "inflated", plain.substr(0, sha_at));
  EXPECT_EQ(run("sha1sum '" + dir / "inflated" + "'").substr(0, 40), plain.substr(sha_at, 40));
}

// The writer as a consumer of a streamed mzML writes what store writes.
TEST(MzXMLFile, WriterStreamsLikeStore)
{
  ScratchDir dir;
  {
    MzXMLFile::Writer writer(dir / "streamed.mzXML");
    MzMLFile().transform(data("mzml/small.mzML"), &writer);
    // All spectra have been consumed by now, yet nothing stands under the final name. The file
    // appears there only through finish, so a caller has to call it once the stream has ended.
    EXPECT_FALSE(fs::exists(dir / "streamed.mzXML"));
    writer.finish();
    // Used directly, the writer tells through leftOut what mzXML could not hold, here the
    // chromatograms that the log line names when store is used.
    EXPECT_EQ(writer.leftOut().count("chromatograms"), 1u);
  }
  const Experiment original = loadMzML(data("mzml/small.mzML"));
  const Experiment back = loadMzXML(dir / "streamed.mzXML");
  ASSERT_EQ(back.size(), original.size());
  for (std::size_t i = 0; i < back.size(); ++i) expectSameSpectrum(original[i], back[i], false, 0.0);
}

// A stream that fails halfway leaves no file that looks complete.
TEST(MzXMLFile, WriterDroppedByAnErrorPublishesNothing)
{
  ScratchDir dir;
  std::string doc = slurp(data("mzxml/tiny.pwiz.1.1.mzXML"));
  // Claims 11 peaks where 10 are stored, which makes the reader throw a ParseError. The text
  // replaced is 15 characters long, as is the new one, so the rest of the document keeps its
  // position.
  doc.replace(doc.find("peaksCount=\"10\""), 15, "peaksCount=\"11\"");
  spit(dir / "damaged.mzXML", doc);
  try
  {
    // Declared inside the try block so that the exception destroys the writer, without finish,
    // before the checks below look at the directory.
    MzXMLFile::Writer writer(dir / "out.mzXML");
    MzXMLFile().transform(dir / "damaged.mzXML", &writer);
    FAIL() << "accepted";
  }
  catch (const Exception::ParseError&)
  {
  }
  EXPECT_FALSE(fs::exists(dir / "out.mzXML"));
  // The one entry allowed is damaged.mzXML, so a leftover under a temporary name would be caught
  // as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The peaks of a large profile scan are far more text than any other element may hold.
TEST(MzXMLFile, LargeScanIsReadWhole)
{
  ScratchDir dir;
  Experiment e;
  MSSpectrum<Peak1D> s;
  s.setMsLevel(1);
  s.setNativeID("scan=1");
  for (std::size_t i = 0; i < 600000; ++i) s.push_back(Peak1D(100.0 + double(i) * 1e-3, float(i % 997)));
  e.addSpectrum(s);
  MzXMLFile().store(dir / "large.mzXML", e);
  // Makes sure the file is as large as the test needs. 600000 pairs of two 8-byte values are
  // 9,600,000 bytes, or 12,800,000 base64 characters, just above 12 << 20 = 12,582,912.
  ASSERT_GT(fs::file_size(dir / "large.mzXML"), std::uintmax_t(12) << 20);
  const Experiment back = loadMzXML(dir / "large.mzXML");
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(back[0].size(), s.size());
  EXPECT_EQ(back[0][599999].getMZ(), s[599999].getMZ());
}

TEST(MzXMLFile, UnwritableTargetIsReported)
{
  EXPECT_THROW(MzXMLFile().store("/nonexistent-dir/x.mzXML", Experiment()), Exception::UnableToCreateFile);
}

namespace
{
  // One edit and the text its refusal must contain. A `from` of "CUT" is no text to look for but a
  // marker: the document is cut short instead.
  struct Damage
  {
    const char* name;
    const char* from; // the first occurrence in the converter's tiny.pwiz.1.1.mzXML
    const char* to;
    const char* message;
  };
}

class DamagedMzXML : public ::testing::TestWithParam<Damage>
{
};

// Each damage is refused with a ParseError naming the file and, where there is one, the scan.
TEST_P(DamagedMzXML, IsRefusedNamingFileAndScan)
{
  ScratchDir dir;
  std::string doc = slurp(data("mzxml/tiny.pwiz.1.1.mzXML"));
  const Damage& d = GetParam();
  // strcmp compares the characters; == would compare two pointers. The 30 characters kept from the
  // match on are 9 of `m/z-int">` and 21 of base64, so the cut falls inside the peaks of scan 20.
  if (std::strcmp(d.from, "CUT") == 0)
  {
    // In the middle of the second scan's peaks.
    doc.resize(doc.find("m/z-int\">", doc.find("<scan num=\"20\"")) + 30);
  }
  else
  {
    const std::size_t at = doc.find(d.from);
    // An edit whose text is not in the test file must fail here. Otherwise the document would go
    // undamaged into the check below.
    ASSERT_NE(at, std::string::npos);
    doc.replace(at, std::strlen(d.from), d.to);
  }
  const std::string path = dir / "damaged.mzXML";
  spit(path, doc);
  Recorder recorder;
  try
  {
    MzXMLFile().transform(path, &recorder);
    FAIL() << "accepted";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_THAT(e.what(), HasSubstr("damaged.mzXML"));
    EXPECT_THAT(e.what(), HasSubstr(d.message));
  }
}

// BadBase64 keeps the length but uses a character outside the alphabet, while BadLength drops one,
// so the length is no longer a multiple of four. Truncated has only scan 19 complete when the text
// ends, hence "1 of 4". The names go to GoogleTest unchanged, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
  Cases, DamagedMzXML,
  ::testing::Values(Damage{"BadBase64", "AAAAAAAAAABALgAA", "AAAAAAAAAABAL*AA", "scan 'scan=19': peaks do not decode"},
                    Damage{"BadLength", "AAAAAAAAAABALgAA", "AAAAAAAAAABALgA", "scan 'scan=19': peaks do not decode"},
                    Damage{"CountTooHigh", "peaksCount=\"15\"", "peaksCount=\"16\"", "peaksCount is 16 but the peaks hold 15 pairs"},
                    Damage{"CountTooLow", "peaksCount=\"15\"", "peaksCount=\"14\"", "peaksCount is 14 but the peaks hold 15"},
                    Damage{"HugeCount", "peaksCount=\"15\"", "peaksCount=\"999999999999999\"", "peaksCount is 999999999999999"},
                    Damage{"NegativeCount", "peaksCount=\"15\"", "peaksCount=\"-1\"", "not negative"},
                    Damage{"NotZlib", "compressionType=\"none\"", "compressionType=\"zlib\"", "scan 'scan=19': peaks do not decode"},
                    Damage{"OtherCompression", "compressionType=\"none\"", "compressionType=\"bzip2\"", "'bzip2'"},
                    Damage{"LittleEndian", "byteOrder=\"network\"", "byteOrder=\"little\"", "'little' is not 'network'"},
                    Damage{"BadTime", "retentionTime=\"PT353.43S\"", "retentionTime=\"353.43\"", "retentionTime is not a duration"},
                    Damage{"BadPrecursor", "445.33999999999997</precursorMz>", "4x5</precursorMz>", "precursorMz is not a number"},
                    Damage{"Truncated", "CUT", "", "ends early: it ends inside 'peaks' after 1 of 4 scans"}),
  [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// A zlib stream that inflates past what the count allows stops at the bound.
TEST(MzXMLFile, InflateIsBoundedByTheCount)
{
  ScratchDir dir;
  std::string doc = nestedDocument();
  // One pair declared, a megabyte of zeros behind it.
  const std::string bomb = run("/usr/bin/python3 -c \"import zlib,base64; print(base64.b64encode(zlib.compress(bytes(1<<20))).decode())\"");
  // run returns an empty string when Python is missing or fails, and without data the test could
  // not show the bound at work.
  ASSERT_FALSE(bomb.empty());
  // A count of 1 at 64 bits allows 2 * 8 = 16 bytes, while the stream inflates to 1 << 20 =
  // 1,048,576. The last character of the output, the newline from print, is left off.
  doc = "<mzXML><msRun><scan num=\"1\" msLevel=\"1\" peaksCount=\"1\"><peaks precision=\"64\" byteOrder=\"network\" "
        "compressionType=\"zlib\">" + bomb.substr(0, bomb.size() - 1) + "</peaks></scan></msRun></mzXML>";
  spit(dir / "bomb.mzXML", doc);
  Experiment e;
  try
  {
    MzXMLFile().load(dir / "bomb.mzXML", e);
    FAIL() << "accepted";
  }
  catch (const Exception::ParseError& err)
  {
    // The overrun is reported as peaks that do not decode, in the same words as bad base64, and
    // names the scan.
    EXPECT_THAT(err.what(), HasSubstr("scan 'scan=1': peaks do not decode"));
  }
}
