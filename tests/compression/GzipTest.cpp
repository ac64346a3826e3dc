// The gzip reader, the random-access reader and the compressing stream buffer, against files
// made by the gzip program and by zlib itself.
#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/GzipOutputBuffer.h>
#include <varnel/core/system/GzipRandomAccess.h>
#include <varnel/core/system/GzipReader.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

using namespace Varnel;

namespace
{
  // A file that cannot be opened gives an empty string, not an error, so callers see a missing
  // file as empty content.
  std::string slurp(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Replaces the whole file. The temporary stream is closed when the statement ends, so the bytes
  // can be read back at once.
  void spit(const std::string& path, const std::string& bytes)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Owns a fresh directory in /tmp and deletes it with everything in it, so files made through
  // sibling need no cleaning up. The path itself is only a name until a test writes to it.
  class Scratch
  {
  public:
    explicit Scratch(const std::string& name)
    {
      // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
      // and not a pointer to a literal.
      char dir[] = "/tmp/varnel_gzip_XXXXXX";
      dir_ = ::mkdtemp(dir);
      path_ = dir_ + "/" + name;
    }
    ~Scratch() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string sibling(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_, path_;
  };

  /// Text much like an mzML file (markup between long base64 runs) with some stretches of random
  /// bytes, which deflate stores as they are, so that both kinds of block boundaries occur.
  std::string sampleText(std::size_t size, unsigned seed)
  {
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A fixed seed makes the text repeatable: the same size and seed give the same bytes in every
    // run.
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size);
    while (s.size() < size)
    {
      s += "<spectrum index=\"" + std::to_string(s.size()) + "\" id=\"scan=" + std::to_string(rng() % 9999) + "\">\n<binary>";
      const std::size_t run = 2000 + rng() % 30000;
      for (std::size_t i = 0; i < run; ++i) s += b64[rng() % 64];
      s += "</binary>\n";
      // About one record in eight is followed by 70000 random bytes. That is more than the 65535 a
      // stored deflate block can hold, so such a stretch cannot fit into a single one.
      if (rng() % 8 == 0)
      {
        for (std::size_t i = 0; i < 70000; ++i) s += char(rng());
      }
    }
    // The last record usually runs past the wanted size and is cut, so the text may end in the
    // middle of a tag.
    s.resize(size);
    return s;
  }

  std::string gzipByProgram(const std::string& plain, const Scratch& scratch, const std::string& name,
                            const std::string& flags = "-6")
  {
    const std::string file = scratch.sibling(name);
    spit(file, plain);
    // gzip replaces the file by one with .gz added. The -n flag leaves name and time out of the
    // header, so the result depends on the content and level alone, and -f overwrites without
    // asking.
    EXPECT_EQ(std::system(("gzip -f -n " + flags + " '" + file + "'").c_str()), 0);
    return slurp(file + ".gz");
  }

  std::string gzipByBuffer(const std::string& plain, int level = 6)
  {
    std::ostringstream out;
    GzipOutputBuffer buf(out, level);
    std::ostream s(&buf);
    // In pieces of all sizes, as a writer gives them.
    std::size_t p = 0, step = 1;
    // The piece sizes run 1, 8, 57, 400, 2801, 19608, 137257, 160782 and so on, never 0 and at
    // most 400009. The last piece is cut to what is left; an empty text skips the loop and gives a
    // member without data.
    while (p < plain.size())
    {
      const std::size_t n = std::min(step, plain.size() - p);
      // A single byte goes through put, so the path for one character is exercised as well as the
      // one for blocks.
      if (n == 1) s.put(plain[p]);
      else s.write(plain.data() + p, std::streamsize(n));
      p += n;
      step = step * 7 % 400009 + 1;
    }
    // finish has to come before the string is taken, since it completes the compressed stream.
    EXPECT_TRUE(buf.finish());
    EXPECT_EQ(buf.uncompressedSize(), plain.size());
    return out.str();
  }

  std::string readAll(const std::string& path)
  {
    GzipReader reader(path);
    // Reads in pieces of 64 KiB until read returns 0, which marks the end. The position must then
    // equal the number of uncompressed bytes delivered.
    std::string out, chunk(65536, '\0');
    while (std::size_t n = reader.read(&chunk[0], chunk.size())) out.append(chunk, 0, n);
    EXPECT_EQ(reader.position(), out.size());
    return out;
  }

  /// The message of the ParseError that reading `path` whole raises ("" when none).
  std::string readFailure(const std::string& path)
  {
    // Only a ParseError becomes a message; another kind of exception escapes and fails the calling
    // test.
    try
    {
      readAll(path);
    }
    catch (const Exception::ParseError& e)
    {
      return e.what();
    }
    return "";
  }
}

TEST(Gzip, MagicBytesDecideNotTheName)
{
  Scratch s("plain.mzML.gz");
  spit(s.path(), "<?xml version=\"1.0\"?><mzML/>");
  EXPECT_FALSE(GzipReader::isGzip(s.path()));
  const std::string packed = gzipByBuffer("<mzML/>");
  spit(s.sibling("packed.mzML"), packed);
  EXPECT_TRUE(GzipReader::isGzip(s.sibling("packed.mzML")));
  EXPECT_TRUE(GzipReader::hasMagic(packed.data(), packed.size()));
  // One byte is too short to hold the two magic bytes, even though it matches the first.
  EXPECT_FALSE(GzipReader::hasMagic(packed.data(), 1));
  EXPECT_FALSE(GzipReader::isGzip(s.sibling("missing")));
  // A pipe is not peeked at (that would take its first bytes away).
  ASSERT_EQ(::mkfifo(s.sibling("fifo").c_str(), 0600), 0);
  // The pipe has no writer, so an ordinary open for reading would block here; the call has to
  // answer without waiting.
  EXPECT_FALSE(GzipReader::isGzip(s.sibling("fifo")));
}

TEST(Gzip, ReadsWhatGzipAndTheBufferWrote)
{
  Scratch s("x");
  const std::string plain = sampleText(3 << 20, 1);
  for (const std::string& packed : {gzipByProgram(plain, s, "a", "-1"), gzipByProgram(plain, s, "b", "-9"),
                                    gzipByBuffer(plain, 1), gzipByBuffer(plain, 6), gzipByBuffer("")})
  {
    spit(s.path(), packed);
    const std::string back = readAll(s.path());
    // The last input is the compressed empty text, well under 100 bytes. The size condition lets
    // only that one read back as empty, so a large file that yields nothing still fails.
    EXPECT_TRUE(back == plain || (back.empty() && packed.size() < 100)) << back.size();
  }
}

TEST(Gzip, ConcatenatedMembersAndZeroPaddingReadAsOne)
{
  Scratch s("x");
  const std::string a = sampleText(500000, 2), b = sampleText(70000, 3);
  // The empty member in the middle checks that a member without data is not taken for the end of
  // the file; the 512 zero bytes at the end must add nothing and raise no error.
  spit(s.path(), gzipByProgram(a, s, "a") + gzipByBuffer("") + gzipByBuffer(b) + std::string(512, '\0'));
  EXPECT_EQ(readAll(s.path()), a + b);
}

TEST(Gzip, BrokenStreamsAreParseErrorsNamingTheFile)
{
  Scratch s("broken.mzML.gz");
  const std::string packed = gzipByBuffer(sampleText(400000, 4));
  std::string flipped = packed;
  flipped[packed.size() / 2] = char(flipped[packed.size() / 2] ^ 0x55);
  std::string bad_crc = packed;
  // The trailer is eight bytes, the CRC-32 first and then the length, so the sixth byte from the
  // end belongs to the checksum.
  bad_crc[packed.size() - 6] = char(bad_crc[packed.size() - 6] ^ 1);
  std::string bad_method = packed;
  // The third header byte names the compression method; gzip uses 8 for deflate, so 9 has to be
  // refused.
  bad_method[2] = 9;
  const struct
  {
    const char* what;
    std::string bytes;
  } cases[] = {
    {"truncated in the data", packed.substr(0, packed.size() / 3)},
    {"truncated in the trailer", packed.substr(0, packed.size() - 3)},
    {"only the magic", packed.substr(0, 2)},
    {"flipped bits", flipped},
    {"wrong checksum", bad_crc},
    {"unknown method", bad_method},
    {"garbage after the member", packed + "<mzML/>"},
    {"a second member cut short", packed + packed.substr(0, 30)},
  };
  for (const auto& c : cases)
  {
    spit(s.path(), c.bytes);
    // When no error is raised the message is empty, and the three searches below fail and show
    // which case it was.
    const std::string message = readFailure(s.path());
    EXPECT_NE(message.find("gzip compression"), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find("broken"), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find(s.path()), std::string::npos) << c.what << ": " << message;
  }
}

TEST(Gzip, MissingFileIsFileNotFound)
{
  EXPECT_THROW(GzipReader("/nonexistent/varnel.mzML.gz"), Exception::FileNotFound);
  EXPECT_THROW(GzipRandomAccess("/nonexistent/varnel.mzML.gz"), Exception::FileNotFound);
  // A directory exists but cannot be read as a file, so it gets a different exception from a
  // missing path.
  EXPECT_THROW(GzipReader("/tmp"), Exception::FileNotReadable);
}

TEST(GzipRandomAccess, ReadsAtAnyOffsetFromTheNearestRestartPoint)
{
  Scratch s("x");
  const std::string a = sampleText(6 << 20, 5), b = sampleText(1500000, 6);
  const struct
  {
    const char* what;
    std::string packed;
    std::string plain;
  } files[] = {
    {"gzip -6", gzipByProgram(a, s, "a"), a},
    {"gzip -1", gzipByProgram(a, s, "b", "-1"), a},
    {"members", gzipByBuffer(b) + gzipByProgram(a, s, "c") + gzipByBuffer(b.substr(0, 100000)),
     b + a + b.substr(0, 100000)},
  };
  for (const auto& f : files)
  {
    SCOPED_TRACE(f.what);
    spit(s.path(), f.packed);
    // The second argument is the spacing of the restart points, here 256 KiB, small enough for
    // these files to get many.
    GzipRandomAccess file(s.path(), 256 << 10);
    std::mt19937 rng(7);
    std::string buf;
    // The first read lies far into the file: the pass goes there first.
    for (int i = 0; i < 60; ++i)
    {
      // Offsets reach up to 999 bytes past the end, so reads that should return nothing can occur
      // too.
      const std::uint64_t at = i == 0 ? f.plain.size() - 5000 : rng() % (f.plain.size() + 1000);
      const std::size_t n = 1 + rng() % 200000;
      buf.assign(n, '\0');
      const std::size_t got = file.read(at, &buf[0], n);
      // A read is cut at the end of the text and gives 0 from there on: 5000 bytes before the end,
      // a request for 7000 returns 5000.
      const std::size_t expected = at >= f.plain.size() ? 0 : std::min<std::size_t>(n, f.plain.size() - at);
      ASSERT_EQ(got, expected) << "at " << at;
      // The offset is limited to the size because compare throws on a larger start; got is 0 in
      // that case, so two empty ranges are compared.
      ASSERT_TRUE(buf.compare(0, got, f.plain, std::size_t(std::min<std::uint64_t>(at, f.plain.size())), got) == 0)
        << "at " << at;
    }
    EXPECT_TRUE(file.complete());
    EXPECT_EQ(file.size(), f.plain.size());
    // About one point per spacing, each holding a window of at most 32 KiB.
    EXPECT_GE(file.restartPoints(), f.plain.size() / (512 << 10));
    // For the 6 MiB text the two bounds allow 12 to 24 points. The limit of 33 KiB per point below
    // leaves 1 KiB beyond the window.
    EXPECT_LE(file.restartPoints(), f.plain.size() / (256 << 10));
    EXPECT_LE(file.restartBytes(), file.restartPoints() * (33 << 10));
  }
}

TEST(GzipRandomAccess, SequentialReadsGoOnWithoutRestarting)
{
  Scratch s("x");
  const std::string plain = sampleText(4 << 20, 8);
  spit(s.path(), gzipByBuffer(plain));
  GzipRandomAccess file(s.path());
  // Asking for the size first takes the pass to the end, so the reads below have to begin again at
  // the start. They are 1024 reads of 4096 bytes each.
  EXPECT_EQ(file.size(), plain.size());
  std::string back, buf(4096, '\0');
  for (std::uint64_t at = 0; at < plain.size(); at += buf.size())
  {
    back.append(buf, 0, file.read(at, &buf[0], buf.size()));
  }
  EXPECT_TRUE(back == plain);
}

TEST(GzipRandomAccess, DamageAheadIsFoundWhenThePassGetsThere)
{
  Scratch s("damaged.mzML.gz");
  const std::string packed = gzipByBuffer(sampleText(2 << 20, 9));
  spit(s.path(), packed.substr(0, packed.size() * 3 / 4));
  GzipRandomAccess file(s.path());
  char c[16];
  // The cut at three quarters is far ahead of these 16 bytes, so opening the file and reading its
  // start must still succeed.
  EXPECT_EQ(file.read(0, c, sizeof c), sizeof c);
  try
  {
    file.size();
    // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
    FAIL() << "a truncated stream was read to its end";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_NE(std::string(e.what()).find("gzip compression of '" + s.path() + "' is broken"), std::string::npos)
      << e.what();
  }
}

namespace
{
  /// A stream buffer that accepts `room` bytes and then fails, as a full disc does.
  class FullDisc : public std::streambuf
  {
  public:
    explicit FullDisc(std::size_t room) : room_(room) {}

  protected:
    // The bytes are dropped and only counted. With room for 1000, a write of 1500 returns 1000 and
    // the next returns 0; an ostream takes such a short count as failure.
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
      const std::streamsize ok = std::min<std::streamsize>(n, std::streamsize(room_));
      room_ -= std::size_t(ok);
      return ok;
    }
    // No put area is set, so single characters arrive here and use up room the same way. The null
    // pointer is harmless because xsputn does not look at the data.
    int_type overflow(int_type c) override { return xsputn(nullptr, 1) == 1 ? c : traits_type::eof(); }

  private:
    std::size_t room_;
  };
}

TEST(GzipOutputBuffer, AFailingTargetFailsTheStream)
{
  FullDisc disc(1000);
  std::ostream target(&disc);
  GzipOutputBuffer buf(target, 6);
  std::ostream out(&buf);
  // 2 MiB of mostly random characters cannot shrink to 1000 bytes, so the target is sure to run
  // out of room.
  const std::string text = sampleText(2 << 20, 10);
  out.write(text.data(), std::streamsize(text.size()));
  out.flush();
  // Checked only after the flush, since buffering may delay the failure past the write. finish
  // must report it as well, not just the stream state.
  EXPECT_FALSE(out.good());
  EXPECT_FALSE(buf.finish());
}
