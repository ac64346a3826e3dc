// Gzip files written in independent pieces with a table of them, and restart points saved beside
// a gzip file written elsewhere: other gzip readers read them as one stream, random access starts
// at a piece or a saved point, and a damaged table or sidecar is ignored or refused, never
// believed into wrong text.
#include "format_read/ReadTestSupport.h"

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/system/GzipMembers.h>
#include <varnel/core/system/GzipOutputBuffer.h>
#include <varnel/core/system/GzipRandomAccess.h>
#include <varnel/core/system/GzipReader.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Varnel;

namespace
{
  // Opened in binary so that gzip bytes come back unchanged. A file that cannot be opened gives an
  // empty string, not an error.
  std::string slurp(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The temporary stream is destroyed at the end of the statement, so the bytes are on file before
  // a shell command or a reader opens the path.
  void spit(const std::string& path, const std::string& bytes)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // The raw status of the shell: the tests only ask whether it is 0, which is how gzip -t, cmp and
  // the Python check report agreement.
  int run(const std::string& command) { return std::system(command.c_str()); }

  // A directory of its own for each test, deleted with all it holds. It is declared before the
  // readers of its files, so it is destroyed after them.
  class Scratch
  {
  public:
    Scratch()
    {
      // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
      // and not a pointer to a literal.
      char dir[] = "/tmp/varnel_pieces_XXXXXX";
      dir_ = ::mkdtemp(dir);
    }
    ~Scratch() { run("rm -rf '" + dir_ + "'"); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
  };

  /// Threads for the pool (and so for the gzip writer and reader) while alive.
  struct Threads
  {
    // The thread count belongs to WorkerPool, not to this object. The destructor sets 0 rather
    // than the count found before, so guards must follow one another and not be nested.
    explicit Threads(unsigned n) { WorkerPool::setThreadCount(n); }
    ~Threads() { WorkerPool::setThreadCount(0); }
  };

  /// Lines the library logs while alive.
  struct Warnings
  {
    std::vector<std::string> lines;
    Log::Sink previous;
    // The sink holds this object's address, so it must stay where it was made until the destructor
    // puts the previous sink back. Messages of every level are kept, not warnings alone.
    Warnings() { previous = Log::setSink([this](Log::Level, const std::string& m) { lines.push_back(m); }); }
    ~Warnings() { Log::setSink(previous); }
  };

  /// Markup between long base64 runs, with stretches of random bytes now and then.
  std::string sampleText(std::size_t size, unsigned seed)
  {
    // The same size and seed give the same text on each call, so a test can compress it twice and
    // compare the bytes.
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size)
    {
      s += "<spectrum index=\"" + std::to_string(s.size()) + "\">\n<binary>";
      // Each run is 2000 to 31999 characters long. Drawn from 64 symbols they carry six bits each,
      // so deflate shrinks them by about a quarter at best.
      for (std::size_t i = 0, n = 2000 + rng() % 30000; i < n; ++i) s += b64[rng() % 64];
      s += "</binary>\n";
      if (rng() % 8 == 0)
        for (std::size_t i = 0; i < 50000; ++i) s += char(rng());
    }
    // The loop overshoots, so the text is cut to the exact size asked for, possibly in the middle
    // of a tag.
    s.resize(size);
    return s;
  }

  // Compresses through the library's stream buffer in memory. The count of pieces is read after
  // finish(), when the last one has been written.
  std::string compress(const std::string& plain, std::size_t* pieces = nullptr)
  {
    std::ostringstream out;
    GzipOutputBuffer buf(out);
    std::ostream s(&buf);
    // The write sizes go 1, 6, 31, 156, 781 and so on, wrapping below 300008, so the borders
    // between writes have nothing to do with those between pieces. The added 1 keeps a step from
    // being 0, which would loop forever.
    for (std::size_t at = 0, step = 1; at < plain.size(); at += step, step = step * 5 % 300007 + 1)
      s.write(plain.data() + at, std::streamsize(std::min(step, plain.size() - at)));
    s.flush(); // a flush hands on what is done; it cuts no piece
    // This has to come before out.str(), or the end of the compressed data would be absent from
    // the result.
    EXPECT_TRUE(buf.finish());
    if (pieces) *pieces = buf.pieces();
    return out.str();
  }

  // Reads in chunks of 100000 until a read returns 0, and checks that the reader's position counts
  // the plain bytes handed out, not the compressed ones.
  std::string readAll(const std::string& path)
  {
    GzipReader reader(path);
    std::string out, chunk(100000, '\0');
    while (std::size_t n = reader.read(&chunk[0], chunk.size())) out.append(chunk, 0, n);
    EXPECT_EQ(reader.position(), out.size());
    return out;
  }

  /// Random reads of `gz` (on four threads at once) each the same as `plain` at that offset.
  void expectRandomReadsMatch(GzipRandomAccess& gz, const std::string& plain, unsigned seed)
  {
    std::vector<std::thread> readers;
    // One slot for each thread, so the threads count their mismatches without a lock. The slots
    // are read only after the joins.
    std::vector<int> wrong(4, 0);
    for (unsigned t = 0; t < 4; ++t)
    {
      readers.emplace_back([&, t] {
        // Each thread has its own generator, seeded with seed + t, so the four read different
        // places of the one shared object and a failure can be repeated.
        std::mt19937_64 rng(seed + t);
        std::string got;
        for (int k = 0; k < 60; ++k)
        {
          // Offsets go up to 9 past the end of the text, so a few reads may start at or beyond it,
          // where nothing may be returned.
          const std::uint64_t at = rng() % (plain.size() + 10);
          got.assign(std::size_t(1 + rng() % 400000), '\0');
          got.resize(gz.read(at, &got[0], got.size()));
          // A read may return less than asked for, as long as the bytes match and it is not empty
          // before the end. The offset is clamped because substr throws when it starts past the
          // end.
          if (got != plain.substr(std::size_t(std::min<std::uint64_t>(at, plain.size())), got.size()) ||
              (at < plain.size() && got.empty()))
          {
            ++wrong[t];
          }
        }
      });
    }
    for (std::thread& r : readers) r.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
  }

  void flipByte(const std::string& path, std::size_t at)
  {
    std::string bytes = slurp(path);
    // XOR with a value other than 0 changes the byte whatever it was, so the damage is certain.
    bytes[at] = char(bytes[at] ^ 0x5a);
    spit(path, bytes);
  }
}

TEST(GzipPieces, OtherReadersReadTheWrittenPiecesAsOneStream)
{
  Scratch s;
  const std::string plain = sampleText(3500000, 1);
  std::size_t pieces = 0;
  const std::string packed = compress(plain, &pieces);
  EXPECT_GE(pieces, 10u);
  // The same bytes on any number of threads.
  {
    // The first compression ran with the pool's own setting, this one runs on a single thread: how
    // the work is shared out must not show in the output.
    Threads one(1);
    EXPECT_EQ(compress(plain), packed);
  }
  spit(s.path("text"), plain);
  spit(s.path("text.gz"), packed);
  EXPECT_EQ(run("gzip -t '" + s.path("text.gz") + "'"), 0);
  EXPECT_EQ(run("zcat '" + s.path("text.gz") + "' | cmp -s - '" + s.path("text") + "'"), 0);
  // Python exits with the result of the comparison, so equal texts give False, which is status 0.
  EXPECT_EQ(run("/usr/bin/python3 -c \"import gzip,sys; sys.exit(gzip.open(sys.argv[1]).read() != "
                "open(sys.argv[2], 'rb').read())\" '" + s.path("text.gz") + "' '" + s.path("text") + "'"), 0);
  // An empty text is an ordinary empty member with its table.
  spit(s.path("empty.gz"), compress(""));
  EXPECT_EQ(run("gzip -t '" + s.path("empty.gz") + "'"), 0);
  EXPECT_EQ(readAll(s.path("empty.gz")), "");
}

TEST(GzipPieces, ReadersStartAtAPieceWithoutAPass)
{
  Scratch s;
  const std::string plain = sampleText(3000000, 2);
  spit(s.path("text.gz"), compress(plain));
  for (unsigned threads : {1u, 4u})
  {
    Threads t(threads);
    EXPECT_EQ(readAll(s.path("text.gz")), plain) << threads;
  }
  GzipRandomAccess gz(s.path("text.gz"));
  // These are asked before any read, so the answers can come only from opening the file.
  EXPECT_TRUE(gz.hasTable());
  EXPECT_TRUE(gz.complete()); // nothing inflated to know the size
  EXPECT_EQ(gz.size(), plain.size());
  expectRandomReadsMatch(gz, plain, 3);
}

TEST(GzipPieces, ADamagedTableIsIgnoredOrRefusedNeverBelieved)
{
  const std::string plain = sampleText(2000000, 4);
  std::size_t count = 0;
  const std::string packed = compress(plain, &count);
  // The table is the last thing in the file, so the search runs from the end. Compressed data
  // before it could hold the same bytes by chance.
  const std::size_t table_at = packed.rfind(std::string("\x1f\x8b\x08\x06", 4));
  ASSERT_NE(table_at, std::string::npos);
  // A table of other sizes, made as the writer makes one (so its own checks hold).
  auto withTable = [&](const std::function<void(std::vector<std::uint32_t>&, std::vector<std::uint32_t>&,
                                                std::vector<std::uint32_t>&)>& change) {
    // Three parallel lists with one entry for each piece: compressed length, plain length and CRC
    // of the plain bytes.
    std::vector<std::uint32_t> c, u, crc;
    std::size_t at = Internal::GzipMembers::kHeader;
    for (std::size_t i = 0; i < count; ++i)
    {
      // A piece ends with the four bytes that a zlib flush leaves; the last one is measured back
      // from the table instead. The length 4 is given because the marker starts with a zero byte,
      // where a plain C string would end.
      std::size_t next = i + 1 < count ? packed.find(std::string("\x00\x00\xff\xff", 4), at) + 4 : table_at - 10;
      c.push_back(std::uint32_t(next - at));
      // Piece i holds the plain bytes from i * kMember on. All are full but the last, which gets
      // what remains.
      const std::size_t length = std::min(GzipOutputBuffer::kMember, plain.size() - i * GzipOutputBuffer::kMember);
      u.push_back(std::uint32_t(length));
      crc.push_back(std::uint32_t(::crc32(0, reinterpret_cast<const unsigned char*>(plain.data()) + i * GzipOutputBuffer::kMember, unsigned(length))));
      at = next;
    }
    // The lists are changed before the table is built, so a false table is consistent in itself
    // and only the data can contradict it.
    change(c, u, crc);
    return packed.substr(0, table_at) + Internal::GzipMembers::table(c, u, crc);
  };
  struct Case
  {
    const char* what;
    std::string bytes;
    bool warns;  // the table is not used, with a warning
    bool refused; // the file as a whole is refused (a ParseError naming it)
  };
  // A false table in front of sound data costs a warning and the text is still read; damage to the
  // gzip stream itself is refused. Full pieces have equal lengths, so swapping two changes nothing
  // by itself: the 7 added and taken away makes them wrong while the total stays right. Moving 3
  // bytes between c[0] and c[1] keeps the compressed total in the same way.
  const std::vector<Case> cases = {
    {"intact, rebuilt as written", withTable([](auto&, auto&, auto&) {}), false, false},
    {"a byte of an entry flipped", [&] { std::string b = packed; b[table_at + 30] ^= 1; return b; }(), true, true},
    {"the last byte cut", packed.substr(0, packed.size() - 1), false, true},
    {"two lengths swapped", withTable([](auto&, auto& u, auto&) { std::swap(u[0], u[1]); u[0] += 7; u[1] -= 7; }), true, false},
    {"one length too long", withTable([](auto&, auto& u, auto&) { u[2] += 100; }), true, false},
    {"a piece far too large", withTable([](auto&, auto& u, auto&) { u.back() = 0x7fffffff; }), true, false},
    {"a wrong piece CRC", withTable([](auto&, auto&, auto& crc) { crc[1] ^= 1; }), true, false},
    {"pieces cut elsewhere", withTable([](auto& c, auto&, auto&) { c[0] -= 3; c[1] += 3; }), true, false},
    {"compressed data damaged", [&] { std::string b = packed; b[packed.size() / 3] ^= 0x10; return b; }(), false, true},
  };
  Scratch s;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string path = s.path("case.gz");
    spit(path, c.bytes);
    // Set up before the file is opened, so that messages from the constructor are caught too.
    Warnings warnings;
    bool refused = false;
    try
    {
      GzipRandomAccess gz(path);
      // Only a case that neither warns nor is refused demands a table here.
      EXPECT_EQ(gz.hasTable(), !c.warns && !c.refused ? true : gz.hasTable());
      if (gz.size() != plain.size()) ADD_FAILURE() << "size " << gz.size();
      std::string all(plain.size(), '\0');
      // The whole text is read on this thread first, where the catch below can take a refusal. An
      // exception leaving one of the threads of expectRandomReadsMatch would end the process.
      all.resize(gz.read(0, &all[0], all.size()));
      EXPECT_TRUE(all == plain);
      expectRandomReadsMatch(gz, plain, 5);
    }
    catch (const Exception::ParseError& e)
    {
      refused = true;
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(refused, c.refused);
    bool warned = false;
    for (const std::string& w : warnings.lines) warned = warned || w.find("table") != std::string::npos;
    // Checked in both directions: a case that should be silent fails if a message speaks of the
    // table.
    EXPECT_EQ(warned, c.warns);
    // The whole-stream reader agrees: the same text or the same refusal.
    Threads t(4);
    try
    {
      EXPECT_TRUE(readAll(path) == plain);
      EXPECT_FALSE(c.refused);
    }
    catch (const Exception::ParseError&)
    {
      EXPECT_TRUE(c.refused);
    }
  }
}

TEST(GzipSidecar, SavedRestartPointsServeLaterOpensUntilTheFileChanges)
{
  Scratch s;
  const std::string plain = sampleText(3000000, 6);
  spit(s.path("text"), plain);
  // The file comes from the gzip tool, so it has no table of pieces, and -k keeps the plain text
  // beside it.
  ASSERT_EQ(run("gzip -6 -k '" + s.path("text") + "'"), 0);
  const std::string gz = s.path("text.gz"), sidecar = GzipRandomAccess::sidecarName(gz);
  EXPECT_EQ(sidecar, gz + ".gzi");
  std::size_t points = 0;
  {
    GzipRandomAccess first(gz, 128 << 10);
    EXPECT_FALSE(first.indexed());
    // The points are counted after saving, for comparison with what a later open finds in the
    // sidecar.
    first.saveRestartPoints();
    points = first.restartPoints();
    EXPECT_GT(points, 10u);
  }
  {
    Warnings warnings;
    // A new object that shares nothing with the first but the files, so its points and the known
    // size come from the sidecar.
    GzipRandomAccess later(gz);
    EXPECT_TRUE(later.indexed());
    EXPECT_FALSE(later.hasTable());
    EXPECT_TRUE(later.complete());
    EXPECT_EQ(later.restartPoints(), points);
    EXPECT_EQ(later.size(), plain.size());
    expectRandomReadsMatch(later, plain, 7);
    EXPECT_TRUE(warnings.lines.empty());
  }
  const std::string saved = slurp(sidecar);
  struct Case
  {
    const char* what;
    std::function<void()> spoil;
  };
  // Touching sets the modification time to 12345 seconds after the epoch and leaves the bytes
  // alone, so a change of time is enough to reject the sidecar. The other cases alter the sidecar
  // itself.
  const std::vector<Case> cases = {
    {"the file touched since", [&] { struct timespec t[2] = {{0, UTIME_NOW}, {12345, 0}}; ::utimensat(AT_FDCWD, gz.c_str(), t, 0); }},
    {"a byte flipped", [&] { flipByte(sidecar, saved.size() / 2); }},
    {"cut short", [&] { spit(sidecar, saved.substr(0, saved.size() - 100)); }},
    {"another version", [&] { std::string b = saved; b[11] = '9'; spit(sidecar, b); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // The good sidecar is put back first, so the damage of one case is not carried into the
    // sidecar of the next.
    spit(sidecar, saved);
    c.spoil();
    Warnings warnings;
    GzipRandomAccess gzip(gz);
    EXPECT_FALSE(gzip.indexed());
    // This one stops the test, because the next line reads the first message. The sidecar is given
    // up with a single warning that names it, and the reads below must still be right.
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_NE(warnings.lines[0].find(sidecar), std::string::npos) << warnings.lines[0];
    expectRandomReadsMatch(gzip, plain, 8);
  }
}

TEST(GzipPieces, OnDiscSpectraOfACompressedFileAreThoseOfThePlainFile)
{
  Scratch s;
  MzMLFile::MapType exp;
  {
    Warnings quiet;
    MzMLFile().load(std::string(VARNEL_TEST_DATA_DIR) + "/mzml/small.mzML", exp);
  }
  const std::string plain = s.path("small.mzML"), ours = s.path("small.mzML.gz"), theirs = s.path("gzip.mzML.gz");
  MzMLFile file;
  file.getOptions().setWriteIndex(true);
  file.store(plain, exp);
  file.store(ours, exp);
  // Same bytes as the plain file but packed by the gzip tool, so random access has to rest on the
  // sidecar saved next, while the file stored by the library brings its table.
  ASSERT_EQ(run("gzip -c '" + plain + "' > '" + theirs + "'"), 0);
  GzipRandomAccess(theirs).saveRestartPoints();
  EXPECT_TRUE(GzipRandomAccess(ours).hasTable());
  OnDiscMSExperiment reference;
  ASSERT_TRUE(reference.openFile(plain));
  for (const std::string& gz : {ours, theirs})
  {
    SCOPED_TRACE(gz);
    Warnings warnings;
    OnDiscMSExperiment compressed;
    ASSERT_TRUE(compressed.openFile(gz));
    ASSERT_EQ(compressed.getNrSpectra(), reference.getNrSpectra());
    // The seed is fixed inside the loop, so both files are asked for the same 40 spectra, in an
    // order that jumps back and forth.
    std::mt19937 rng(9);
    for (int k = 0; k < 40; ++k)
    {
      const std::uint64_t i = rng() % reference.getNrSpectra();
      const auto a = reference.getSpectrum(i), b = compressed.getSpectrum(i);
      EXPECT_EQ(a.getNativeID(), b.getNativeID());
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t p = 0; p < a.size(); ++p)
      {
        // Compared exactly, without a tolerance: all the files hold the same written document.
        if (a[p].getMZ() != b[p].getMZ() || a[p].getIntensity() != b[p].getIntensity()) ADD_FAILURE() << i << " peak " << p;
      }
    }
    for (const std::string& w : warnings.lines) ADD_FAILURE() << w;
  }
}

TEST(GzipPieces, ACompressedFileThatCanBeReadAtAnyOffsetLoadsInPiecesAsThePlainFile)
{
  Scratch s;
  MzMLFile::MapType original;
  {
    Warnings quiet;
    MzMLFile().load(std::string(VARNEL_TEST_DATA_DIR) + "/mzml/small.mzML", original);
  }
  const std::string plain = s.path("small.mzML"), ours = s.path("small.mzML.gz"), sidecar = s.path("side.mzML.gz"),
                    bare = s.path("bare.mzML.gz");
  MzMLFile writer;
  writer.getOptions().setWriteIndex(true);
  writer.store(plain, original);
  writer.store(ours, original);
  // The copy is made before restart points are saved, so the two files have the same bytes and
  // only one has a sidecar.
  ASSERT_EQ(run("gzip -c '" + plain + "' > '" + sidecar + "' && cp '" + sidecar + "' '" + bare + "'"), 0);
  GzipRandomAccess(sidecar).saveRestartPoints();

  // Cut at every spectrum, so that the pieces are many.
  auto load = [](const std::string& path, unsigned threads, std::uint64_t& pieces) {
    Threads pool(threads);
    MzMLFile::setParallelRangeSize(1);
    // parallelRanges() is a running total, so the pieces of one load are the difference between
    // the values after and before it.
    const std::uint64_t before = MzMLFile::parallelRanges();
    MzMLFile::MapType exp;
    Warnings warnings;
    MzMLFile().load(path, exp);
    MzMLFile::setParallelRangeSize(0);
    pieces = MzMLFile::parallelRanges() - before;
    for (const std::string& w : warnings.lines) ADD_FAILURE() << path << ": " << w;
    return exp;
  };
  std::uint64_t pieces = 0;
  const MzMLFile::MapType reference = load(plain, 4, pieces);
  // Without this the comparisons below could pass although nothing had been loaded in pieces.
  ASSERT_GT(pieces, 0u);
  ASSERT_GT(reference.size(), 0u);
  const struct
  {
    std::string path;
    bool in_pieces;
  } cases[] = {{ours, true}, {sidecar, true}, {bare, false}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.path);
    const MzMLFile::MapType four = load(c.path, 4, pieces);
    // The bare file has neither table nor sidecar, so it is read in one pass even on four threads.
    // With one thread, none of the three is split.
    EXPECT_EQ(pieces > 0, c.in_pieces);
    const MzMLFile::MapType one = load(c.path, 1, pieces);
    EXPECT_EQ(pieces, 0u);
    // The same but for the file it was loaded from.
    MzMLFile::MapType expected = reference;
    expected.setLoadedFilePath(four.getLoadedFilePath());
    expected.setLoadedFileType(four.getLoadedFilePath());
    EXPECT_EQ(four.size(), reference.size());
    EXPECT_TRUE(four == expected);
    EXPECT_TRUE(four == one);
  }

  // A stream of it too: the consumer is handed what one pass hands it.
  auto transform = [&](unsigned threads, std::uint64_t& pieces) {
    Threads pool(threads);
    MzMLFile::setParallelRangeSize(1);
    const std::uint64_t before = MzMLFile::parallelRanges();
    ReadTest::RecordingConsumer consumer;
    Warnings warnings;
    MzMLFile().transform(ours, &consumer);
    MzMLFile::setParallelRangeSize(0);
    pieces = MzMLFile::parallelRanges() - before;
    return consumer;
  };
  const ReadTest::RecordingConsumer four = transform(4, pieces);
  EXPECT_GT(pieces, 0u);
  const ReadTest::RecordingConsumer one = transform(1, pieces);
  EXPECT_EQ(four.calls, one.calls);
  EXPECT_EQ(four.spectra.size(), reference.size());
  EXPECT_TRUE(four.spectra == one.spectra);
  EXPECT_TRUE(four.chromatograms == one.chromatograms);

  // Damaged compression within: refused as the whole-stream reader refuses it (whose reason
  // depends on whether it checks pieces on the workers), never read into wrong text.
  std::string damaged = slurp(ours);
  // Flips one bit in the middle of the file, away from the table at its end.
  damaged[damaged.size() / 2] ^= 0x10;
  const std::string broken = s.path("broken.mzML.gz");
  spit(broken, damaged);
  std::vector<std::string> errors;
  for (unsigned threads : {1u, 4u})
  {
    Threads pool(threads);
    MzMLFile::MapType exp;
    Warnings warnings;
    try
    {
      MzMLFile().load(broken, exp);
      // Reached only if the load did not throw. It records the failure and lets the other thread
      // count run.
      ADD_FAILURE() << "loaded on " << threads;
    }
    catch (const Exception::ParseError& e)
    {
      errors.push_back(e.what());
    }
  }
  // One message from each thread count shows that both were refused.
  ASSERT_EQ(errors.size(), 2u);
  for (const std::string& e : errors)
    EXPECT_NE(e.find("The gzip compression of '" + broken + "' is broken"), std::string::npos) << e;
}
