// A gzip-compressed input is read as a stream by info and validate: the same report as for its
// plain text, and neither its whole text in memory nor a copy of it on a disc.
#include "CliTestSupport.h"

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <zlib.h>

using namespace Varnel::CliTest;

namespace
{
  /// Writes `pieces` to a gzip file, each `repeat` times.
  void gzipTo(const std::string& path, const std::vector<std::pair<std::string, std::size_t>>& pieces)
  {
    gzFile out = gzopen(path.c_str(), "wb6");
    ASSERT_NE(out, nullptr);
    for (const auto& [text, repeat] : pieces)
      for (std::size_t i = 0; i < repeat; ++i)
        ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(out), Z_OK);
  }

  std::string replaceAll(std::string text, const std::string& from, const std::string& to)
  {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
  }
}

TEST(CompressedInput, InfoAndValidateSayWhatTheyDoForThePlainText)
{
  Sandbox box;
  // Real files, and documents whose pieces straddle the windows the inflated text is read in:
  // a start tag of 3 MiB, a comment of 2 MiB, white space around the index, wrong offsets and a
  // wrong checksum.
  const std::string small = slurp(mzml("small.mzML"));
  const std::string plain = slurp(fixture("base_plain.mzML"));
  const std::string indexed = slurp(fixture("base.mzML"));
  std::vector<std::pair<std::string, std::string>> documents = {
    {"small", small},
    {"numpress", slurp(mzml("small.numpress_zlib.mzML"))},
    {"three", slurp(mzml("three_test_scans.mzML"))},
    {"plain", plain},
    {"long tag", replaceAll(indexed, "<run id=\"ru_0\"", "<run id=\"ru_0\" note=\"" + std::string(3 << 20, 'x') + "\"")},
    {"long comment", replaceAll(indexed, "<run ", "<!--" + std::string(2 << 20, '-').replace(0, 1, " ") + " --><run ")},
    {"index after white space", replaceAll(indexed, "<indexList ", std::string((1 << 20) + 17, ' ') + "<indexList ")},
    {"wrong checksum", replaceAll(indexed, "<fileChecksum>", "<fileChecksum>00")},
  };
  for (std::size_t shift : {std::size_t(1), std::size_t(1 << 19), std::size_t((1 << 20) - 3)})
    documents.push_back({"small shifted " + std::to_string(shift),
                         replaceAll(small, "<mzML ", "<!-- " + std::string(shift, 'a') + " --><mzML ")});
  for (const auto& [what, text] : documents)
  {
    SCOPED_TRACE(what);
    spit(box.path("doc.mzML"), text);
    gzipTo(box.path("doc.mzML.gz"), {{text, 1}});
    for (const std::vector<std::string>& command : {std::vector<std::string>{"info", "--json"}, {"validate"}})
    {
      std::vector<std::string> args = command;
      args.push_back("doc.mzML");
      const Outcome a = box.run(args);
      args.back() = "doc.mzML.gz";
      const Outcome b = box.run(args);
      EXPECT_EQ(a.status, b.status) << b.err;
      EXPECT_EQ(replaceAll(a.out, "doc.mzML", "doc.mzML.gz"), b.out) << command[0];
      EXPECT_EQ(a.err, b.err) << command[0];
    }
  }
}

TEST(CompressedInput, AWhitespaceBombNeitherFillsADiscNorTheMemory)
{
  Sandbox box;
  // 512 MiB of white space between two elements, compressed to under a megabyte: far past the
  // text an element may hold, so refused, and found so as the text streams in, with nothing
  // inflated to the disc and no more than a window of it in memory.
  const std::string doc = slurp(fixture("base_plain.mzML"));
  const std::size_t at = doc.find("<run ");
  const std::string space(1 << 20, ' ');
  gzipTo(box.path("bomb.mzML.gz"), {{doc.substr(0, at), 1}, {space, 512}, {doc.substr(at), 1}});
  ASSERT_LT(fs::file_size(box.path("bomb.mzML.gz")), std::uintmax_t(1) << 20);
  fs::create_directories(box.dir / "tmp");

  for (const char* command : {"info", "validate"})
  {
    const Outcome refused = box.run({"TMPDIR=" + (box.dir / "tmp").string(), varnel(), command, "bomb.mzML.gz"}, "env");
    EXPECT_NE(refused.status, 0) << command;
    EXPECT_TRUE(contains(refused.err, "bomb.mzML.gz") && contains(refused.err, "limit of 8 MiB")) << refused.err;
  }
  EXPECT_TRUE(fs::is_empty(box.dir / "tmp"));

  // The largest of the children this test waited for: a window of the text, not all of it.
  // (Under AddressSanitizer the shadow memory and the quarantine of freed blocks are no
  // measure of what the command holds.)
#if !defined(__SANITIZE_ADDRESS__)
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256L << 10) << "peak resident set in KiB";
#endif
}
