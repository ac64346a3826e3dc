/*
 * Writes small indexed mzML documents with Helper::writeFooter_ and proves the footer from the
 * finished bytes: offsets are looked up in the text, and the checksum is compared with that of the
 * system's sha1sum. A body is streamed first while element offsets are collected from tellp or
 * from match positions, then the footer gets those lists and closes the document.
 * ChecksumStreamBuf sits between the stream and its destination to count and hash what passes, and
 * has tests of its own for totals and failures. The last tests cover the containers for ids and
 * offsets. Some tests run external programs and write into the binary directory.
 */
#include <varnel/FORMAT/HANDLERS/ChecksumStreamBuf.h>
#include <varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/metadata/PeakFileOptions.h>
#include <varnel/core/xml/XMLHandler.h>

#include <gtest/gtest.h>

#include "common/Sha1Sum.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include <unistd.h>

using namespace Varnel;
using Helper = Internal::MzMLHandlerHelper;

namespace
{
  // Binary mode keeps the bytes as they are, which matters because offsets and checksums are
  // compared by position. A file that cannot be opened reads as an empty string.
  std::string readFile(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  /// SHA-1 by the system's sha1sum of the given bytes.
  std::string sha1sum(const std::string& bytes)
  {
    // Tests run in parallel: each call hashes a file of its own.
    std::string path = std::string(VARNEL_BINARY_DIR) + "/footer_prefix_XXXXXX";
    // mkstemp replaces the six X characters in place, so it needs a writable buffer, and
    // afterwards path holds the real name.
    const int fd = mkstemp(&path[0]);
    if (fd < 0)
    {
      // An empty result differs from the 40 digits a document carries, so the caller's comparison
      // fails instead of passing unnoticed.
      return "";
    }
    // The descriptor is not needed further: the file now exists under a unique name and is
    // reopened by that name.
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before sha1sum reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    std::string out(40, '\0');
    // sha1sum prints 40 hex digits followed by the file name, so reading just 40 characters leaves
    // the digest alone.
    FILE* p = popen(("sha1sum '" + path + "'").c_str(), "r");
    if (p == nullptr || std::fread(&out[0], 1, 40, p) != 40)
    {
      out.clear();
    }
    if (p != nullptr)
    {
      pclose(p);
    }
    std::remove(path.c_str());
    return out;
  }

  /// A small indexed document: spectra and chromatograms whose offsets are taken as the writer does.
  void writeDocument(std::ostream& os, const PeakFileOptions& options)
  {
    Helper::OffsetList spectra, chromatograms;
    os << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<indexedmzML>\n<mzML>\n\t<run id=\"r\">\n";
    os << "\t\t<spectrumList count=\"3\">\n";
    const char* ids[] = {"scan=1", "scan=2 <&> \"odd\"", "scan=3"};
    for (const char* id : ids)
    {
      os << "\t\t\t";
      // The position is taken after the indentation and before the '<', so it names the element's
      // first byte. The id is stored raw, while the attribute below is escaped; the footer has to
      // escape it again for idRef.
      spectra.emplace_back(id, std::int64_t(os.tellp()));
      // Three bodies of 70000 characters push the document past 210000 bytes, far more than the
      // 4096-byte buffer one of the tests uses.
      os << "<spectrum id=\"" << Internal::XMLHandler::writeXMLEscape(id) << "\">" << std::string(70000, 'x')
         << "</spectrum>\n";
    }
    os << "\t\t</spectrumList>\n\t\t<chromatogramList count=\"1\">\n\t\t\t";
    chromatograms.emplace_back("tic", std::int64_t(os.tellp()));
    os << "<chromatogram id=\"tic\"/>\n\t\t</chromatogramList>\n";
    // The run and mzML elements are still open here, because writeFooter_ writes their closing
    // tags itself.
    Helper::writeFooter_(os, options, spectra, chromatograms);
  }

  /// indexListOffset and fileChecksum of any indexed document.
  void checkIndexedDocumentPrefix(const std::string& doc)
  {
    // A fatal assertion in this helper returns from the helper only; the calling test carries on.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("<indexListOffset>([0-9]+)</indexListOffset>")));
    // Eleven characters include the space after the name, so an offset pointing at
    // "<indexListOffset>" would not match.
    EXPECT_EQ(doc.substr(std::stoull(m[1]), 11), "<indexList ");
    const std::string tag = "<fileChecksum>";
    const std::size_t pos = doc.find(tag);
    ASSERT_NE(pos, std::string::npos);
    // The hashed prefix runs through the opening fileChecksum tag itself; leaving the tag out
    // would give another digest.
    EXPECT_EQ(doc.substr(pos + tag.size(), 40), sha1sum(doc.substr(0, pos + tag.size())));
  }

  // Suits only what writeDocument produces: three spectra and one chromatogram, hence four
  // offsets, and the exact footer text around them.
  void checkIndexedDocument(const std::string& doc)
  {
    // Every offset points at the '<' of its element.
    std::regex offset_re("<offset idRef=\"([^\"]*)\">([0-9]+)</offset>");
    std::size_t offsets = 0;
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), offset_re); it != std::sregex_iterator(); ++it)
    {
      const std::size_t at = std::stoull((*it)[2]);
      ASSERT_LT(at, doc.size());
      const std::string element = doc.substr(at, 14);
      EXPECT_TRUE(element.rfind("<spectrum id=", 0) == 0 || element.rfind("<chromatogram", 0) == 0) << element;
      const std::string id_attr = doc.substr(at, doc.find('>', at) - at);
      // The start tag is cut at the next '>', which works for the odd id because its own '>' is
      // written as an entity. Both sides are compared in escaped form, so idRef and id must be
      // escaped alike. This also rejects an offset pointing at chromatogramList, which the prefix
      // check above would let through.
      EXPECT_NE(id_attr.find("id=\"" + std::string((*it)[1]) + "\""), std::string::npos) << id_attr;
      ++offsets;
    }
    EXPECT_EQ(offsets, 4u);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("<indexListOffset>([0-9]+)</indexListOffset>")));
    EXPECT_EQ(doc.substr(std::stoull(m[1]), 11), "<indexList ");

    const std::string tag = "<fileChecksum>";
    const std::size_t pos = doc.find(tag);
    ASSERT_NE(pos, std::string::npos);
    const std::string prefix = doc.substr(0, pos + tag.size());
    EXPECT_EQ(doc.substr(pos + tag.size(), 40), sha1sum(prefix));
    // Comparing the whole rest of the text shows that nothing follows the digest except the two
    // closing tags.
    EXPECT_EQ(doc.substr(pos + tag.size() + 40), "</fileChecksum>\n</indexedmzML>\n");
    EXPECT_NE(doc.find("\t</run>\n</mzML>\n<indexList count=\"2\">\n\t<index name=\"spectrum\">\n"), std::string::npos);
    EXPECT_NE(doc.find("idRef=\"scan=2 &lt;&amp;&gt; &quot;odd&quot;\""), std::string::npos);
  }
}

TEST(Footer, IndexedFileThroughTheChecksumBufferHasTrueOffsetsAndChecksum)
{
  PeakFileOptions options;
  options.setWriteIndex(true);
  const std::string path = std::string(VARNEL_BINARY_DIR) + "/footer_indexed.mzML";
  {
    // The inner block closes the file before it is read back. Declaration order matters too: the
    // stream goes first, then the checksum buffer, and the file buffer they write to goes last.
    std::ofstream file(path, std::ios::binary);
    Internal::ChecksumStreamBuf checksum(file.rdbuf(), 4096); // small buffer: many drains
    std::ostream os(&checksum);
    writeDocument(os, options);
    // Bytes may still sit in the buffer; flushing pushes them to the file so that a failed write
    // shows in good().
    os.flush();
    ASSERT_TRUE(os.good());
    EXPECT_EQ(checksum.bytesWritten(), std::uint64_t(os.tellp()));
  }
  checkIndexedDocument(readFile(path));
}

TEST(Footer, StringStreamsAreHashedFromTheirText)
{
  PeakFileOptions options;
  options.setWriteIndex(true);
  // No checksum buffer is involved here, yet the footer must satisfy the same checks.
  std::ostringstream os;
  writeDocument(os, options);
  checkIndexedDocument(os.str());
}

TEST(Footer, WithoutIndexOnlyTheDocumentEnds)
{
  PeakFileOptions options;
  options.setWriteIndex(false);
  std::ostringstream os;
  // An offset is passed although the index is switched off, to show that it leaves no trace in the
  // output.
  Helper::writeFooter_(os, options, {{"a", 1}}, {});
  EXPECT_EQ(os.str(), "\t</run>\n</mzML>\n");
}

TEST(Footer, AStreamThatCannotBeHashedIsRefusedBeforeWriting)
{
  PeakFileOptions options;
  options.setWriteIndex(true);
  const std::string path = std::string(VARNEL_BINARY_DIR) + "/footer_plain.mzML";
  std::ofstream file(path, std::ios::binary);
  EXPECT_THROW(Helper::writeFooter_(file, options, {}, {}), Exception::IllegalArgument);
  // Closing first pushes out whatever the stream might still hold, so a partly written footer
  // would show up in the file.
  file.close();
  EXPECT_EQ(readFile(path), "");
}

TEST(ChecksumStreamBuf, CountsHashesAndPassesEverythingOn)
{
  std::stringbuf destination;
  Internal::ChecksumStreamBuf checksum(&destination, 8);
  std::ostream os(&checksum);
  os << "abc";
  // Three bytes still fit the 8-byte buffer, so both the position and the digest must take in
  // bytes that may not have been passed on yet.
  EXPECT_EQ(os.tellp(), 3);
  EXPECT_EQ(checksum.hexDigest(), "a9993e364706816aba3e25717850c26c9cd0d89d"); // SHA-1("abc")
  const std::string big(100000, 'q');
  os.write(big.data(), std::streamsize(big.size())); // larger than the buffer: straight through
  os << 'z' << 42;
  os.flush();
  const std::string all = "abc" + big + "z42";
  EXPECT_EQ(destination.str(), all);
  EXPECT_EQ(os.tellp(), std::streamoff(all.size()));
  // The digest was already asked for after "abc"; this one must cover all 100006 bytes, so asking
  // early may not end the hash.
  EXPECT_EQ(checksum.hexDigest(),
            Testing::sha1sum(all));
  os.seekp(0);
  EXPECT_TRUE(os.fail()); // no seeking back: offsets would lie
}

TEST(ChecksumStreamBuf, AFailingDestinationFailsTheStream)
{
  std::ofstream closed; // never opened: refuses every byte
  Internal::ChecksumStreamBuf checksum(closed.rdbuf(), 16);
  std::ostream os(&checksum);
  // A hundred bytes overflow the 16-byte buffer, so the destination is tried while writing and not
  // just at the flush.
  os << std::string(100, 'x');
  os.flush();
  EXPECT_FALSE(os.good());
}

namespace
{
  // Captures standard output only; a command that also wants its error messages here must redirect
  // them with 2>&1. If the command cannot be started, the text is empty.
  std::string output(const std::string& command)
  {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r"))
    {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
      {
        text.append(buf, n);
      }
      pclose(p);
    }
    return text;
  }

  // Returns the status of std::system, where 0 means success. A program the shell cannot find
  // gives a non-zero status as well.
  int run(const std::string& command)
  {
    return std::system((command + " >/dev/null 2>&1").c_str());
  }
}

// The PSI example file, re-indexed through writeFooter_: the schema and two independent readers
// (which seek through the index) must accept the result.
TEST(Footer, ReindexedPsiExampleIsAcceptedByIndependentReaders)
{
  const std::string source = readFile(VARNEL_TEST_DATA_DIR "/mzml/tiny.pwiz.1.1.mzML");
  const std::size_t run_end = source.find("    </run>");
  ASSERT_NE(run_end, std::string::npos);
  // The body stops before the closing run tag, since writeFooter_ supplies that tag and what
  // follows it.
  const std::string body = source.substr(0, run_end);

  // Offsets of the elements, found in the text as a writer would record them.
  Helper::OffsetList spectra, chromatograms;
  // The space after the name keeps spectrumList and chromatogramList out, and [^>] keeps the
  // search for the id inside one start tag.
  std::regex element("<(spectrum|chromatogram) [^>]*?id=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), element); it != std::sregex_iterator(); ++it)
  {
    auto& list = (*it)[1] == "spectrum" ? spectra : chromatograms;
    // The position in body equals the position in the new file, because body is the first thing
    // written to it.
    list.emplace_back((*it)[2].str(), std::int64_t(it->position(0)));
  }
  ASSERT_EQ(spectra.size(), 4u);
  ASSERT_EQ(chromatograms.size(), 2u);

  const std::string path = std::string(VARNEL_BINARY_DIR) + "/footer_reindexed.mzML";
  {
    std::ofstream file(path, std::ios::binary);
    Internal::ChecksumStreamBuf checksum(file.rdbuf());
    std::ostream os(&checksum);
    os << body;
    PeakFileOptions options;
    options.setWriteIndex(true);
    Helper::writeFooter_(os, options, spectra, chromatograms);
    os.flush();
    ASSERT_TRUE(os.good());
  }
  // The stricter check does not fit here: this document has six offsets and ids of its own.
  checkIndexedDocumentPrefix(readFile(path));

  // The only schema complaints are the Windows paths of the example's sourceFile locations,
  // which the original file has as well.
  const std::string report = output("xmllint --noout --schema " VARNEL_TEST_DATA_DIR
                                    "/schema/mzML1.1.0_idx.xsd '" + path + "' 2>&1");
  std::istringstream lines(report);
  std::size_t errors = 0;
  for (std::string line; std::getline(lines, line);)
  {
    if (line.find("validity error") != std::string::npos)
    {
      ++errors;
      EXPECT_NE(line.find("'location': 'file://"), std::string::npos) << line;
    }
  }
  // An exact count also fails the test when xmllint delivers no report at all.
  EXPECT_EQ(errors, 3u) << report;
  const std::string out = std::string(VARNEL_BINARY_DIR) + "/footer_msconvert";
  EXPECT_EQ(run("msconvert --mzML -o '" + out + "' '" + path + "'"), 0);
  // pymzml fetches a spectrum by id through the offsets of the index.
  EXPECT_EQ(run("/usr/bin/python3 -c \"import pymzml,sys; r=pymzml.run.Reader(sys.argv[1]); "
                "s=r[sys.argv[2]]; sys.exit(0 if str(s.ID) == '20' and len(s.mz) > 0 else 1)\" '" + path +
                "' scan=20"),
            0);
}

// The ids of the index are kept as shared prefix and rest: every id comes back whole, across
// the full ones kept every 16th, for ids alike, unlike, empty, long and not ASCII.
TEST(OffsetList, GivesBackEveryIdAndOffset)
{
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back("controllerType=0 controllerNumber=1 scan=" + std::to_string(1000 + i));
  // The six unusual ids land at positions 17 to 22, so the long shared prefix breaks off and has
  // to be picked up again at position 23.
  ids.insert(ids.begin() + 17, {"", "scan=1", "scan=1", std::string(300, 'x'), "sample=1 period=\xc3\xa9", "s"});
  Helper::OffsetList list;
  // Multiples of 7 give each of the 46 entries its own offset, from 0 to 315, so a shifted entry
  // is noticed.
  for (std::size_t i = 0; i < ids.size(); ++i) list.emplace_back(ids[i], static_cast<std::int64_t>(7 * i));
  ASSERT_EQ(list.size(), ids.size());
  std::size_t i = 0;
  for (const auto& [id, offset] : list)
  {
    EXPECT_EQ(id, ids[i]) << i;
    EXPECT_EQ(offset, static_cast<std::int64_t>(7 * i));
    // Access by position must agree with the running iteration, including between the entries kept
    // in full.
    EXPECT_EQ(list[i].first, ids[i]);
    ++i;
  }
  EXPECT_EQ(i, ids.size());
}

// Referable ids: what was inserted is found (also after the table grew), what was not is not.
TEST(IdSet, FindsWhatWasWrittenOnly)
{
  Helper::IdSet set;
  EXPECT_FALSE(set.count("scan=1"));
  for (int i = 0; i < 5000; ++i) set.insert("scan=" + std::to_string(i));
  set.insert("");
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(set.count("scan=" + std::to_string(i))) << i;
  EXPECT_TRUE(set.count(""));
  // These ids share their beginning and length with inserted ones, so a lookup that compared just
  // a part of the text would be caught.
  for (int i = 5000; i < 10000; ++i) EXPECT_FALSE(set.count("scan=" + std::to_string(i))) << i;
  // Matching goes by text and not by number: "scan=01" is not "scan=1".
  EXPECT_FALSE(set.count("scan=01"));
  set.clear();
  EXPECT_FALSE(set.count("scan=1"));
}
