// What one document may make a reader hold. Small compressed files that unpack into one huge
// attribute value, comment, CDATA section, text or array text are refused by every reader, each
// in a child process whose peak memory is measured; so are NUL bytes after the document. A file
// whose arrays honestly inflate to millions of peaks streams within a bounded amount of memory.
#include "ReaderHarness.h"
#include "common/MemoryBound.h"

#include <varnel/containers/IMSDataConsumer.h>
#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  constexpr std::size_t kMiB = std::size_t(1) << 20;

  struct ChildOutcome
  {
    bool exited = false;   // normally, by itself
    std::string failure;   // what the child's work reported (empty: it read the file)
    long peak_rss_kb = 0;
  };

  /// Runs `work` in a child process (its result sent back through a pipe) and measures the
  /// child's peak resident memory. The parent holds nothing large while it waits.
  ChildOutcome inChild(const std::function<std::string()>& work)
  {
    ChildOutcome outcome;
    int fds[2];
    if (::pipe(fds) != 0) return outcome;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
      ::close(fds[0]);
      std::string result;
      try
      {
        result = work();
      }
      catch (const std::exception& e)
      {
        result = std::string("unexpected exception: ") + e.what();
      }
      const char* p = result.data();
      std::size_t left = result.size();
      while (left > 0)
      {
        const ssize_t n = ::write(fds[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= std::size_t(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) outcome.failure.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    struct rusage usage = {};
    if (::wait4(pid, &status, 0, &usage) == pid)
    {
      outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      outcome.peak_rss_kb = usage.ru_maxrss;
    }
    return outcome;
  }

  /// Writes `before`, `filler` repeated to `bytes`, and `after`, into the PSI example at `anchor`,
  /// gzip-compressed (or plain), without ever holding the filler whole.
  std::string writeBomb(const std::string& path, const std::string& anchor, const std::string& before,
                        const std::string& filler, std::size_t bytes, const std::string& after, bool compressed = true)
  {
    const std::string tiny = slurp(sharedMzML("tiny.pwiz.1.1.mzML"));
    const std::size_t at = tiny.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    std::string block; // whole fillers: the last block may go a little past `bytes`
    while (block.size() < kMiB) block += filler;
    std::FILE* plain = compressed ? nullptr : std::fopen(path.c_str(), "wb");
    gzFile gz = compressed ? gzopen(path.c_str(), "wb1") : nullptr;
    auto put = [&](const char* data, std::size_t size) {
      if (gz != nullptr)
        gzwrite(gz, data, unsigned(size));
      else
        std::fwrite(data, 1, size, plain);
    };
    put(tiny.data(), at);
    put(before.data(), before.size());
    for (std::size_t done = 0; done < bytes; done += block.size()) put(block.data(), block.size());
    put(after.data(), after.size());
    put(tiny.data() + at, tiny.size() - at);
    if (gz != nullptr) gzclose(gz);
    if (plain != nullptr) std::fclose(plain);
    return path;
  }

  std::string scratchPath(const std::string& name)
  {
    return (std::filesystem::temp_directory_path() / ("varnel_bounds_" + std::to_string(::getpid()) + "_" + name)).string();
  }

  struct Bomb
  {
    const char* name;
    const char* before;
    const char* filler;
    std::size_t bytes;
    const char* after;
    const char* refusal; // what the readers that parse say it is
    std::size_t binary_limit = 0; // a lower bound on array text than the default, when given
  };

  void PrintTo(const Bomb& bomb, std::ostream* os) { *os << bomb.name; }

  // Each inside the first spectrum, so that the readers of single items meet it too.
  const Bomb kBombs[] = {
    {"attribute", "<userParam name=\"bomb\" value=\"", "x", 64 * kMiB, "\"/>", "an attribute value goes past the limit of 8 MiB"},
    {"comment", "<!--", "x", 64 * kMiB, "-->", "a comment goes past the limit of 8 MiB"},
    {"cdata", "<![CDATA[", "x", 64 * kMiB, "]]>", "a CDATA section goes past the limit of 8 MiB"},
    {"text", "", "x", 64 * kMiB, "", "the text of an element goes past the limit of 8 MiB"},
    {"name", "<a", "b", 1 * kMiB, "/>", "an element or attribute name goes past the limit of 64 KiB"},
    {"attributes", "<userParam", " a=\"\"", 1 * kMiB, "/>", "more attributes than the limit of 1024"},
    {"nesting", "", "<a>", 1 * kMiB, "", "nest deeper than the limit of 1024 levels"},
    {"elements", "", "<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"1\"/>", 16 * kMiB, "",
     nullptr},
  };

  const char* const kAnchor = "<cvParam cvRef=\"MS\" accession=\"MS:1000580\"";
}

// Every reader refuses each bomb with a ParseError naming the file, the item and its limit (the
// readers of single items may refuse it by their own, coarser bound, or read the spectrum
// without the junk), within the memory bound. Many small elements are simply read. One test per
// bomb, so that they run side by side.
class Bombs : public ::testing::TestWithParam<Bomb>
{
};

TEST_P(Bombs, EveryReaderStaysWithinTheMemoryBound)
{
  const Bomb& bomb = GetParam();
  const std::string path =
    writeBomb(scratchPath(std::string(bomb.name) + ".mzML.gz"), kAnchor, bomb.before, bomb.filler, bomb.bytes, bomb.after);
  for (Reader reader : {Reader::Load, Reader::Transform, Reader::Streaming, Reader::Indexed, Reader::OnDisc})
  {
    SCOPED_TRACE(readerName(reader));
    const ChildOutcome outcome = inChild([&] {
      ReadResult r = readWith(reader, path);
      if (r.failure.empty() && !r.item_failures.empty()) r.failure = r.item_failures.front();
      if (r.failure.empty() && (!r.opened || r.spectra.size() != 4)) r.failure = "not read whole: " + r.open_error;
      return r.failure;
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_LT(outcome.peak_rss_kb, Varnel::Testing::kRssBoundKb);
    const bool parses = reader == Reader::Load || reader == Reader::Transform || reader == Reader::Streaming;
    if (bomb.refusal == nullptr)
    {
      EXPECT_EQ(outcome.failure, "");
    }
    else if (parses)
    {
      EXPECT_NE(outcome.failure.find(bomb.refusal), std::string::npos) << outcome.failure;
      EXPECT_NE(outcome.failure.find(path), std::string::npos) << outcome.failure;
    }
    else if (!outcome.failure.empty())
    {
      EXPECT_NE(outcome.failure.find("limit"), std::string::npos) << outcome.failure;
      EXPECT_NE(outcome.failure.find(path), std::string::npos) << outcome.failure;
    }
  }
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(BoundedReading, Bombs, ::testing::ValuesIn(kBombs),
                         [](const ::testing::TestParamInfo<Bomb>& info) { return std::string(info.param.name); });

// A plain file is read in pieces on several threads: a piece that meets the bomb fails, and the
// one pass that reads on from it refuses the file as a whole read would.
TEST(BoundedReading, BombInAPlainFileReadInPiecesIsRefused)
{
  const std::string path =
    writeBomb(scratchPath("comment.mzML"), kAnchor, "<!--", "x", 64 * kMiB, "-->", /*compressed=*/false);
  const ChildOutcome outcome = inChild([&] {
    MzMLFile::setParallelRangeSize(1); // every item a piece of its own
    return readWith(Reader::Load, path).failure;
  });
  ASSERT_TRUE(outcome.exited);
  EXPECT_LT(outcome.peak_rss_kb, Varnel::Testing::kRssBoundKb);
  EXPECT_NE(outcome.failure.find("a comment goes past the limit of 8 MiB"), std::string::npos) << outcome.failure;
  std::filesystem::remove(path);
}

// The text of one array is bounded by an option: over it, every reader that parses refuses the
// file and names the setting.
TEST(BoundedReading, ArrayTextPastTheOptionIsRefused)
{
  const std::string path = writeBomb(scratchPath("base64.mzML.gz"), "AAAAAAAAAAAAAAAAAADwPwAAAAAAAABA", "", "AAAA",
                                     64 * kMiB, "");
  PeakFileOptions options;
  options.setMaxBinaryTextSize(16 * kMiB);
  for (Reader reader : {Reader::Load, Reader::Transform, Reader::Streaming})
  {
    SCOPED_TRACE(readerName(reader));
    const ChildOutcome outcome = inChild([&] { return readWith(reader, path, options).failure; });
    ASSERT_TRUE(outcome.exited);
    EXPECT_LT(outcome.peak_rss_kb, Varnel::Testing::kRssBoundKb);
    EXPECT_NE(outcome.failure.find("the text of a binary data array goes past the limit of 16 MiB "
                                   "(PeakFileOptions::setMaxBinaryTextSize)"),
              std::string::npos)
      << outcome.failure;
  }
  // Under the default bound the same text is read (and fails to decode as the array it claims).
  const ChildOutcome outcome = inChild([&] { return readWith(Reader::Load, path).failure; });
  EXPECT_EQ(outcome.failure.find("limit"), std::string::npos) << outcome.failure;
  std::filesystem::remove(path);
}

// NUL bytes after the document, where the parser would stop reading as if at the end of the
// input: 4 KiB in a plain file, 64 MiB inside the gzip member.
TEST(BoundedReading, NulBytesAfterTheDocumentAreRefused)
{
  const std::string tiny = slurp(sharedMzML("tiny.pwiz.1.1.mzML"));
  const std::string plain = scratchPath("nul.mzML"), compressed = scratchPath("nul.mzML.gz");
  std::ofstream(plain, std::ios::binary) << tiny << std::string(4096, '\0');
  {
    // The member holds the document and then the NUL bytes.
    gzFile gz = gzopen(compressed.c_str(), "wb1");
    gzwrite(gz, tiny.data(), unsigned(tiny.size()));
    const std::string zeros(kMiB, '\0');
    for (int i = 0; i < 64; ++i) gzwrite(gz, zeros.data(), unsigned(zeros.size()));
    gzclose(gz);
  }
  for (const std::string& path : {plain, compressed})
  {
    for (Reader reader : {Reader::Load, Reader::Transform, Reader::Streaming})
    {
      SCOPED_TRACE(path + ", " + readerName(reader));
      const ReadResult r = readWith(reader, path);
      EXPECT_NE(r.failure.find("it holds a NUL character after the end of its document"), std::string::npos) << r.failure;
      EXPECT_NE(r.failure.find(path), std::string::npos) << r.failure;
    }
    std::filesystem::remove(path);
  }
}

// A long stray text under the limit is read; the warning about it quotes its start only.
TEST(BoundedReading, WarningsQuoteLongTextsShortened)
{
  std::string text = slurp(sharedMzML("tiny.pwiz.1.1.mzML"));
  text = replaced(text, kAnchor, std::string(2 * kMiB, 'x') + kAnchor);
  ScratchFile file(text);
  const ReadResult r = readWith(Reader::Load, file.path());
  EXPECT_EQ(r.failure, "");
  bool quoted = false;
  for (const std::string& line : r.warnings)
  {
    EXPECT_LT(line.size(), 4096u);
    quoted = quoted || line.find("xxxx... (") != std::string::npos;
  }
  EXPECT_TRUE(quoted);
}

namespace
{
  /// Counts what it is given and keeps nothing.
  class CountingConsumer : public Interfaces::IMSDataConsumer<MzMLFile::MapType>
  {
  public:
    void consumeSpectrum(SpectrumType& s) override
    {
      ++spectra;
      peaks += s.size();
    }
    void consumeChromatogram(ChromatogramType&) override {}
    void setExpectedSize(std::uint64_t, std::uint64_t) override {}
    void setExperimentalSettings(const ExperimentalSettings&) override {}
    std::size_t spectra = 0, peaks = 0;
  };

  constexpr std::size_t kHonestSpectra = 12;
  constexpr std::size_t kHonestPeaks = std::size_t(4) << 20;

  /// An indexed file of spectra whose zlib arrays inflate to millions of peaks each (about 3 MB
  /// on disc, some 1.3 GB decoded), written by the library one spectrum at a time.
  std::string writeHonestArrays(const std::string& path)
  {
    const ChildOutcome written = inChild([&] {
      PlainMSDataWritingConsumer writer(path);
      PeakFileOptions options;
      options.setCompression(true);
      options.setWriteIndex(true);
      writer.setOptions(options);
      writer.setExpectedSize(kHonestSpectra, 0);
      for (std::size_t i = 0; i < kHonestSpectra; ++i)
      {
        MSSpectrum<Peak1D> s;
        s.setNativeID("scan=" + std::to_string(i + 1));
        s.setMsLevel(1);
        s.setRetentionTime(double(i));
        s.resize(kHonestPeaks);
        for (Peak1D& p : s)
        {
          p.setMZ(500.0);
          p.setIntensity(1.0f);
        }
        writer.consumeSpectrum(s);
      }
      writer.close();
      return std::string();
    });
    EXPECT_TRUE(written.exited);
    EXPECT_EQ(written.failure, "");
    return path;
  }
}

// Streamed, the file is held at most about the pool's byte budget plus one spectrum at a time,
// whether it is read in one pass or in pieces; read on disc, one spectrum at a time.
TEST(BoundedReading, HonestArraysStreamWithinTheMemoryBound)
{
  const std::string path = writeHonestArrays(scratchPath("honest.mzML"));
  ASSERT_LT(std::filesystem::file_size(path), 16 * kMiB);
  struct Way
  {
    const char* name;
    std::function<void(CountingConsumer&)> read;
  };
  const Way ways[] = {
    {"transform", [&](CountingConsumer& c) { MzMLFile().transform(path, &c); }},
    {"transform in pieces",
     [&](CountingConsumer& c) {
       MzMLFile::setParallelRangeSize(64 << 10);
       MzMLFile().transform(path, &c);
     }},
    {"on disc",
     [&](CountingConsumer& c) {
       OnDiscMSExperiment<> exp;
       if (!exp.openFile(path)) return;
       for (std::uint64_t i = 0; i < exp.getNrSpectra(); ++i)
       {
         MSSpectrum<Peak1D> s = exp.getSpectrum(i);
         c.consumeSpectrum(s);
       }
     }},
  };
  for (const Way& way : ways)
  {
    SCOPED_TRACE(way.name);
    const ChildOutcome outcome = inChild([&] {
      CountingConsumer consumer;
      try
      {
        way.read(consumer);
      }
      catch (const Exception::BaseException& e)
      {
        return std::string(e.what());
      }
      if (consumer.spectra != kHonestSpectra || consumer.peaks != kHonestSpectra * kHonestPeaks)
        return "read " + std::to_string(consumer.spectra) + " spectra, " + std::to_string(consumer.peaks) + " peaks";
      return std::string();
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_LT(outcome.peak_rss_kb, Varnel::Testing::kRssBoundKb);
  }
  std::filesystem::remove(path);
}

// The pool is flushed by bytes as well as by count. With a budget of one byte a stream gets each
// spectrum with arrays as soon as it ends (one without any waits for the next), so the spectra
// before one whose array does not decode have been handed on when reading fails; with the
// default budget they wait in the pool and are not.
TEST(BoundedReading, DataPoolFlushesByDecodedBytes)
{
  std::string text = slurp(sharedMzML("tiny.pwiz.1.1.mzML"));
  const std::size_t last = text.find("<spectrum index=\"3\"");
  const std::size_t binary = text.find("<binary>", last);
  ASSERT_NE(binary, std::string::npos);
  text.insert(binary + 8, "AAA"); // no longer a whole number of base64 quads
  ScratchFile file(text);
  struct Ids : CountingConsumer
  {
    std::vector<std::string> ids;
    void consumeSpectrum(SpectrumType& s) override { ids.push_back(s.getNativeID()); }
  };
  for (const auto& [budget, handed_on] :
       {std::pair<std::size_t, std::size_t>{1, 2}, std::pair<std::size_t, std::size_t>{std::size_t(256) << 20, 0}})
  {
    SCOPED_TRACE(budget);
    MzMLFile reader;
    reader.getOptions().setMaxDataPoolBytes(budget);
    Ids consumer;
    LogCatcher quiet;
    EXPECT_THROW(reader.transform(file.path(), &consumer), Exception::ParseError);
    const std::vector<std::string> first{"scan=19", "scan=20"};
    EXPECT_EQ(consumer.ids, std::vector<std::string>(first.begin(), first.begin() + std::ptrdiff_t(handed_on)));
  }
}
