// The real files of the tests gzip-compressed, by the gzip program and by msconvert --gzip, read
// as the plain files are by every reader; written .mzML.gz files checked by xmllint and msconvert.
#include "reliability/ExperimentDiff.h"
#include "reliability/ReaderHarness.h"

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/system/GzipReader.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  // The comparison helper and the broken-compression test both walk this array, so a reader added
  // here is covered by both at once.
  const Reader kReaders[] = {Reader::Load, Reader::Transform, Reader::Streaming, Reader::Indexed, Reader::OnDisc};

  // Makes one shell word of a string: a single quote inside it closes the quoting, adds an escaped
  // quote and opens the quoting again, so it's becomes 'it'\''s'.
  std::string quote(const std::string& s) { return "'" + std::regex_replace(s, std::regex("'"), "'\\''") + "'"; }

  // Gives the exit status of a shell command, or -1 when it did not exit normally, for instance
  // when a signal ended it. The parentheses keep a redirection inside the command working: only
  // output not already sent elsewhere goes to /dev/null.
  int run(const std::string& command)
  {
    const int rc = std::system(("( " + command + " ) >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  /// The compressed fixtures live in the build tree, made once per run.
  const fs::path& fixtures()
  {
    // The lambda runs on the first call only, so later calls keep the files already made. The
    // process id keeps test processes running side by side apart, and remove_all clears what an
    // earlier process with the same id may have left.
    static const fs::path dir = [] {
      fs::path d = fs::path(VARNEL_BINARY_DIR) / "tests" / ("gzip_fixtures_" + std::to_string(::getpid()));
      fs::remove_all(d);
      fs::create_directories(d);
      return d;
    }();
    return dir;
  }

  struct CleanFixtures : ::testing::Environment
  {
    void TearDown() override { fs::remove_all(fixtures()); }
  };
  // GoogleTest takes ownership of the environment, hence no delete. The variable exists only so
  // that the registration runs during static initialisation, before the tests start.
  const auto* const kClean = ::testing::AddGlobalTestEnvironment(new CleanFixtures);

  std::string replaceAll(std::string s, const std::string& from, const std::string& to)
  {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would never
    // end.
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
  }

  /// What the plain and the compressed file gave must agree, the file names aside.
  void expectSameOutcome(const std::string& plain, const std::string& gz)
  {
    for (Reader reader : kReaders)
    {
      SCOPED_TRACE(readerName(reader));
      const ReadResult a = readWith(reader, plain), b = readWith(reader, gz);
      // Messages may name the file that was read, so the compressed name is turned into the plain
      // one before comparing.
      EXPECT_EQ(a.failure, replaceAll(b.failure, gz, plain));
      EXPECT_EQ(a.opened, b.opened);
      EXPECT_EQ(a.chromatograms, b.chromatograms);
      // This has to be an ASSERT: the loop below indexes both vectors by the size of the first.
      ASSERT_EQ(a.spectra.size(), b.spectra.size());
      for (std::size_t i = 0; i < a.spectra.size(); ++i)
      {
        EXPECT_EQ(a.spectra[i].id, b.spectra[i].id);
        // Comparing inside EXPECT_TRUE keeps a failure from printing whole peak arrays; the
        // spectrum id is enough to find it.
        EXPECT_TRUE(a.spectra[i].mz == b.spectra[i].mz) << a.spectra[i].id;
        EXPECT_TRUE(a.spectra[i].intensity == b.spectra[i].intensity) << a.spectra[i].id;
      }
      ASSERT_EQ(a.warnings.size(), b.warnings.size());
      for (std::size_t i = 0; i < a.warnings.size(); ++i) EXPECT_EQ(a.warnings[i], replaceAll(b.warnings[i], gz, plain));
    }
    // The whole experiment, metadata included.
    MzMLFile::MapType x, y;
    // Only the plain file may throw here. The compressed one is loaded outside the try, so if it
    // alone fails, the exception escapes and fails the test.
    try
    {
      MzMLFile().load(plain, x);
    }
    catch (const Exception::BaseException&)
    {
      return; // refused alike, as checked above
    }
    MzMLFile().load(gz, y);
    EXPECT_EQ(ExperimentDiff()(x, y), std::vector<std::string>());
    IndexedMzMLFile i, j;
    i.openFile(plain);
    j.openFile(gz);
    // The two need only agree: an input without an index should give false for both.
    EXPECT_EQ(i.hasValidIndex(), j.hasValidIndex());
  }
}

class GzipOfRealFile : public ::testing::TestWithParam<const char*>
{
};

TEST_P(GzipOfRealFile, ReadsAsThePlainFile)
{
  const std::string plain = sharedMzML(GetParam());
  const std::string gz = (fixtures() / (std::string(GetParam()) + ".gz")).string();
  ASSERT_EQ(run("gzip -c " + quote(plain) + " > " + quote(gz)), 0);
  ASSERT_TRUE(GzipReader::isGzip(gz));
  expectSameOutcome(plain, gz);
  // Several members, as parallel compressors write them, and a name that does not tell.
  const std::string text = slurp(plain);
  // The name ends in .parts, so the readers have to recognise the compression by content.
  const std::string parts = (fixtures() / (std::string(GetParam()) + ".parts")).string();
  const std::string part = parts + ".tmp";
  // Creates the file empty, since the loop below only appends to it.
  std::ofstream(parts, std::ios::binary | std::ios::trunc);
  // Cuts the text every 1 MiB, wherever that falls, even inside a tag. A file of 2.5 MiB becomes
  // three members of 1, 1 and 0.5 MiB.
  for (std::size_t at = 0; at < text.size(); at += 1 << 20)
  {
    // The temporary stream is closed at the end of the statement, so gzip sees the whole piece.
    std::ofstream(part, std::ios::binary | std::ios::trunc) << text.substr(at, 1 << 20);
    ASSERT_EQ(run("gzip -c " + quote(part) + " >> " + quote(parts)), 0);
  }
  expectSameOutcome(plain, parts);
}

INSTANTIATE_TEST_SUITE_P(Data, GzipOfRealFile,
                         ::testing::Values("tiny.pwiz.1.1.mzML", "small.mzML", "three_test_scans.mzML",
                                           "small.32bit_noindex.mzML", "small.numpress_zlib.mzML", "1min.mzML"));

// msconvert writes its own rewrite plain and --gzip; the two must read alike. (It cannot rewrite
// small.mzML and three_test_scans.mzML completely: their 64-bit integer arrays.)
class MsconvertGzip : public ::testing::TestWithParam<const char*>
{
};

TEST_P(MsconvertGzip, ReadsAsItsPlainOutput)
{
  const std::string name = std::string(GetParam()) + ".msconvert";
  const fs::path dir = fixtures();
  const std::string input = sharedMzML(std::string(GetParam()) + ".mzML");
  // Both runs get the same --outfile and differ only in --gzip; the results are then looked up as
  // the name plus .mzML and plus .mzML.gz.
  ASSERT_EQ(run("msconvert " + quote(input) + " --mzML -o " + quote(dir.string()) + " --outfile " + quote(name)), 0);
  ASSERT_EQ(run("msconvert " + quote(input) + " --mzML --gzip -o " + quote(dir.string()) + " --outfile " + quote(name)), 0);
  const std::string plain = (dir / (name + ".mzML")).string(), gz = (dir / (name + ".mzML.gz")).string();
  ASSERT_TRUE(GzipReader::isGzip(gz));
  expectSameOutcome(plain, gz);
}

// GoogleTest does not allow dots in parameter names, so tiny.pwiz.1.1 is shown as tiny_pwiz_1_1.
INSTANTIATE_TEST_SUITE_P(Data, MsconvertGzip,
                         ::testing::Values("tiny.pwiz.1.1", "small.32bit_noindex", "small.numpress_zlib"),
                         [](const auto& info) { return replaceAll(info.param, ".", "_"); });

namespace
{
  // Checks that every offset of the index points at its element and that fileChecksum is the
  // SHA-1 of everything before its own text, in the uncompressed document `doc`.
  void expectCorrectIndex(const std::string& doc)
  {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("<indexListOffset>(\\d+)</indexListOffset>")));
    const std::size_t list = std::stoull(m[1]);
    // Must stop the check here, because compare throws when its start lies beyond the end of the
    // document.
    ASSERT_LT(list, doc.size());
    EXPECT_EQ(doc.compare(list, 10, "<indexList"), 0);
    const std::regex entry("<offset idRef=\"([^\"]*)\">(\\d+)</offset>");
    int entries = 0;
    for (auto it = std::sregex_iterator(doc.begin() + long(list), doc.end(), entry); it != std::sregex_iterator();
         ++it, ++entries)
    {
      // The first 400 bytes at the offset are taken to hold the element's start tag with its id.
      // An offset beyond the document makes substr throw, which fails the test too.
      const std::string head = doc.substr(std::stoull((*it)[2]), 400);
      // rfind with position 0 tests for a prefix. The space after the name keeps an offset that
      // points at <spectrumList from passing.
      EXPECT_TRUE(head.rfind("<spectrum ", 0) == 0 || head.rfind("<chromatogram ", 0) == 0) << head.substr(0, 40);
      EXPECT_NE(head.find("id=\"" + (*it)[1].str() + "\""), std::string::npos) << (*it)[1];
    }
    // Without this, an index with no entries would pass, as the loop would have checked nothing.
    EXPECT_GT(entries, 0);
    const std::string open = "<fileChecksum>";
    const std::size_t sum = doc.rfind(open);
    ASSERT_NE(sum, std::string::npos);
    const fs::path prefix = fixtures() / "prefix.bin";
    // The hashed part includes the opening tag itself and stops right before the first digit of
    // the checksum.
    std::ofstream(prefix, std::ios::binary | std::ios::trunc) << doc.substr(0, sum + open.size());
    const fs::path digest = fixtures() / "prefix.sha1";
    ASSERT_EQ(std::system(("sha1sum " + quote(prefix.string()) + " > " + quote(digest.string())).c_str()), 0);
    // sha1sum prints 40 hex digits and then the file name, so both sides are cut to the digits.
    EXPECT_EQ(doc.substr(sum + open.size(), 40), slurp(digest.string()).substr(0, 40));
  }

  /// Decompresses `gz` with gunzip and checks the document with xmllint, msconvert and the index.
  void expectValidCompressedOutput(const std::string& gz, bool indexed)
  {
    ASSERT_TRUE(GzipReader::isGzip(gz));
    // Drops the three characters of .gz or .GZ, so stored.mzML.gz is unpacked to stored.mzML
    // beside it.
    const std::string plain = gz.substr(0, gz.size() - 3);
    ASSERT_EQ(run("gunzip -c " + quote(gz) + " > " + quote(plain)), 0);
    const std::string schema =
      std::string(VARNEL_TEST_DATA_DIR) + (indexed ? "/schema/mzML1.1.0_idx.xsd" : "/schema/mzML1.1.0.xsd");
    EXPECT_EQ(run("xmllint --noout --schema " + quote(schema) + " " + quote(plain)), 0);
    // Only msconvert's exit status counts, as proof that it can read the compressed file itself;
    // its text output is deleted right away.
    const fs::path out = fixtures() / "msconvert_check";
    EXPECT_EQ(run("msconvert " + quote(gz) + " --text -o " + quote(out.string())), 0);
    fs::remove_all(out);
    if (indexed) expectCorrectIndex(slurp(plain));
    // Read back, compressed and not, the same.
    expectSameOutcome(plain, gz);
  }
}

TEST(GzipOutput, StoreWritesGzipWhenTheNameEndsInGz)
{
  MzMLFile::MapType exp;
  MzMLFile().load(sharedMzML("small.mzML"), exp);
  for (bool indexed : {true, false})
  {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    MzMLFile file;
    file.getOptions().setWriteIndex(indexed);
    // The upper-case .GZ in the second round checks that the case of the ending does not matter.
    const std::string gz = (fixtures() / (indexed ? "stored.mzML.gz" : "stored_plain.mzML.GZ")).string();
    file.store(gz, exp);
    expectValidCompressedOutput(gz, indexed);
    IndexedMzMLFile index;
    index.openFile(gz);
    // A written index must be found through the compression, and none may be reported when none
    // was written.
    EXPECT_EQ(index.hasValidIndex(), indexed);
  }
  // Without .gz in the name, nothing changes.
  const std::string plain = (fixtures() / "stored.mzML").string();
  MzMLFile().store(plain, exp);
  EXPECT_FALSE(GzipReader::isGzip(plain));
}

TEST(GzipOutput, WritingConsumerWritesGzip)
{
  const std::string gz = (fixtures() / "consumed.mzML.gz").string();
  {
    PlainMSDataWritingConsumer consumer(gz);
    // The options are a copy, so the change takes effect only through setOptions, here before the
    // first spectrum is sent.
    PeakFileOptions options = consumer.getOptions();
    options.setWriteIndex(true);
    consumer.setOptions(options);
    MzMLFile().transform(sharedMzML("tiny.pwiz.1.1.mzML"), &consumer);
    // The file is closed, and the consumer gone at the end of the block, before other programs
    // read the output.
    consumer.close();
  }
  expectValidCompressedOutput(gz, true);
  EXPECT_EQ(readWith(Reader::Indexed, gz).spectra.size(), 4u);
}

TEST(GzipOutput, AFullDiscIsReportedAndLeavesNothing)
{
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  MzMLFile::MapType exp;
  MzMLFile().load(sharedMzML("tiny.pwiz.1.1.mzML"), exp);
  // /dev/full does not end in .gz; a link to it does.
  const fs::path link = fixtures() / "full.mzML.gz";
  // Writing to /dev/full fails with "no space left on device", so the error path runs without a
  // disc being filled.
  fs::create_symlink("/dev/full", link);
  EXPECT_THROW(MzMLFile().store(link.string(), exp), Exception::UnableToCreateFile);
  // Removes the link, not the device behind it, and does not throw if the link is already gone.
  fs::remove(link);
}

// Damaged compression is reported as such, naming the file, by every reader.
TEST(GzipInput, BrokenCompressionIsAClearParseError)
{
  const std::string gz = (fixtures() / "tiny.mzML.gz").string();
  ASSERT_EQ(run("gzip -c " + quote(sharedMzML("tiny.pwiz.1.1.mzML")) + " > " + quote(gz)), 0);
  const std::string packed = slurp(gz);
  std::string flipped = packed;
  flipped[packed.size() - 5] = char(flipped[packed.size() - 5] ^ 0x20); // the length in the trailer
  const struct
  {
    // The second case cuts only the last two bytes, so the compressed data is still whole and just
    // the length at the end of the trailer is incomplete.
    const char* what;
    std::string bytes;
  } cases[] = {{"truncated", packed.substr(0, packed.size() / 2)},
               {"truncated trailer", packed.substr(0, packed.size() - 2)},
               {"wrong length", flipped}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    ScratchFile file(c.bytes, ".mzML.gz");
    const std::string expected = "The gzip compression of '" + file.path() + "' is broken";
    for (Reader reader : kReaders)
    {
      SCOPED_TRACE(readerName(reader));
      const ReadResult r = readWith(reader, file.path());
      // Readers report the damage in different places, so the failure, the opening error and the
      // warnings are joined and searched together.
      std::string said = r.failure + "\n" + r.open_error;
      for (const std::string& w : r.warnings) said += "\n" + w;
      EXPECT_NE(said.find(expected), std::string::npos) << said;
      // The indexed reader has to refuse the file on opening, while the others have to fail with a
      // message.
      if (reader == Reader::Indexed) { EXPECT_FALSE(r.opened); }
      else { EXPECT_FALSE(r.failure.empty()); }
    }
  }
}
