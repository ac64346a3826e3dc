// The readers that look at a document's bytes without the parser (the array-text diverter under
// a load, the item count, the indexed reader's scan) see the same elements and ids as the parser,
// wherever the markup falls on the chunks they read.
#include "ReadTestSupport.h"

#include <varnel/FORMAT/HANDLERS/BinaryTextDiverter.h>
#include <varnel/FORMAT/IndexedMzMLFile.h>

#include <gtest/gtest.h>

using namespace Varnel;
using namespace ReadTest;

namespace
{
  // What the readers read at a time: the diverter 64 KiB, the count and the index scan 1 MiB.
  constexpr std::size_t kChunkBoundary = std::size_t(1) << 20;

  std::vector<std::string> loadedIds(const Experiment& exp)
  {
    std::vector<std::string> ids;
    for (const auto& s : exp.getSpectra()) ids.push_back(s.getNativeID());
    return ids;
  }

  std::vector<std::string> indexedIds(IndexedMzMLFile& file)
  {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < file.getNrSpectra(); ++i) ids.push_back(file.getSpectrumNativeId(int(i)));
    return ids;
  }
}

// Markup between two spectra that holds none, its opening laid across the readers' chunk
// boundary at each split: each reader finds the two spectra the parser finds, with their peaks.
TEST(MarkupAgreement, MarkupAcrossChunksHidesNoSpectrum)
{
  const std::string ghost = "<spectrum index=\"9\" id=\"ghost\" defaultArrayLength=\"0\"/>";
  const std::pair<const char*, std::string> pieces[] = {
    {"comment", "<!--> " + ghost + " -->"},
    {"instruction", "<?ghost > " + ghost + " ?>"},
    {"name with two colons", "<x:y:spectrum index=\"9\" id=\"ghost\" defaultArrayLength=\"0\"/>"},
  };
  const std::string doc = document({spectrum5("s1"), spectrum5("s2")});
  const std::size_t second = doc.find("<spectrum index=\"0\" id=\"s2\"");
  ASSERT_NE(second, std::string::npos);
  LogRecorder quiet;
  for (const auto& [what, piece] : pieces)
  {
    for (std::size_t before = 0; before <= 9; ++before)
    {
      // A comment pads the document so that the piece's '<' lies `before` bytes ahead of the boundary.
      const std::size_t pad = kChunkBoundary - before - second - 8;
      const std::string text = doc.substr(0, second) + "<!--" + std::string(pad, 'x') + "-->\n" + piece + "\n" +
                               doc.substr(second);
      ASSERT_EQ(text.find(piece), kChunkBoundary - before);
      TempFile f(text);
      const std::string where = std::string(what) + ", " + std::to_string(before) + " bytes before the boundary";

      const Experiment exp = load(f.path);
      ASSERT_EQ(loadedIds(exp), (std::vector<std::string>{"s1", "s2"})) << where;
      for (const auto& s : exp.getSpectra()) EXPECT_EQ(s.size(), 5u) << where;

      std::uint64_t spectra = 0, chromatograms = 0;
      ASSERT_TRUE(Internal::BinaryTextDiverter::countItems(f.path, spectra, chromatograms)) << where;
      EXPECT_EQ(spectra, 2u) << where;

      IndexedMzMLFile indexed;
      indexed.openFile(f.path);
      ASSERT_TRUE(indexed.getParsingSuccess()) << where;
      EXPECT_EQ(indexedIds(indexed), loadedIds(exp)) << where;
    }
  }
}

// Ids with line ends, tabs and character references: the indexed reader gives them as the parser
// does, so an id taken from a load finds its spectrum.
TEST(MarkupAgreement, IdsAsTheParserReportsThem)
{
  const std::vector<std::string> written = {"a\tb", "c\nd\r\ne", "&#x41;&#0000000000066;", "&#10;x&amp;&lt;"};
  std::vector<std::string> spectra;
  for (const std::string& id : written) spectra.push_back(spectrum5(id));
  TempFile f(document(spectra));
  const std::vector<std::string> ids = loadedIds(load(f.path));
  ASSERT_EQ(ids, (std::vector<std::string>{"a b", "c d e", "AB", "\nx&<"}));

  LogRecorder quiet;
  IndexedMzMLFile indexed;
  indexed.openFile(f.path);
  ASSERT_TRUE(indexed.getParsingSuccess());
  EXPECT_EQ(indexedIds(indexed), ids);
  for (std::size_t i = 0; i < ids.size(); ++i)
  {
    EXPECT_EQ(indexed.findSpectrumByNativeId(ids[i]), int(i)) << ids[i];
    EXPECT_EQ(indexed.getSpectrumById(int(i))->arrays[0]->size(), 5u) << ids[i];
  }
}

namespace
{
  // The document inside an indexedmzML wrapper whose index gives the offset of each spectrum
  // start tag with an id of `ids`, as a writer of indexed files would.
  std::string withIndex(const std::string& doc, const std::vector<std::string>& ids)
  {
    const std::size_t body = doc.find("<mzML");
    std::string text = doc.substr(0, body) + "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n" + doc.substr(body);
    std::string index = "<indexList count=\"1\">\n<index name=\"spectrum\">\n";
    for (const std::string& id : ids)
    {
      const std::size_t at = text.rfind('<', text.find(" id=\"" + id + "\""));
      index += "<offset idRef=\"" + id + "\">" + std::to_string(at) + "</offset>\n";
    }
    index += "</index>\n</indexList>\n";
    const std::size_t list = text.size();
    return text + index + "<indexListOffset>" + std::to_string(list) + "</indexListOffset>\n</indexedmzML>\n";
  }

  struct Agreement
  {
    std::vector<std::string> ids;
    std::vector<std::size_t> sizes;
  };

  Agreement loaded(const std::string& path)
  {
    Agreement a;
    const Experiment exp = load(path);
    for (const auto& s : exp.getSpectra())
    {
      a.ids.push_back(s.getNativeID());
      a.sizes.push_back(s.size());
    }
    return a;
  }

  // What the indexed reader gives: ids, and peaks read from the offsets.
  Agreement onDisc(IndexedMzMLFile& file)
  {
    Agreement a;
    a.ids = indexedIds(file);
    for (std::size_t i = 0; i < file.getNrSpectra(); ++i) a.sizes.push_back(file.getSpectrumById(int(i))->arrays[0]->size());
    return a;
  }
}

// Elements of other namespaces are passed over by the parser's reader, whatever their name; mzML
// elements count under any prefix bound to the mzML namespace. The indexed reader sees the same
// spectra, whether it rebuilds the index or checks the file's own.
TEST(MarkupAgreement, ElementsCountByTheirNamespace)
{
  const std::string mzml = "http://psi.hupo.org/ms/mzml";
  std::string prefixed = spectrum5("p");
  for (std::size_t at = prefixed.find('<'); at != std::string::npos; at = prefixed.find('<', at + 1))
    prefixed.insert(at + (prefixed[at + 1] == '/' ? 2 : 1), "m:");
  prefixed.insert(prefixed.find(' '), " xmlns:m=\"" + mzml + "\"");
  std::string referenced = prefixed;
  referenced.replace(referenced.find("mzml\""), 4, "&#109;zml");
  referenced.replace(referenced.find("\"p\""), 3, "\"r\"");
  std::string emptied = spectrum5("e");
  emptied.insert(emptied.find(' '), " xmlns=\"\"");
  std::string inner = spectrum5("i");
  inner.insert(inner.find("<binaryDataArrayList"), "<spectrum xmlns=\"urn:other\" id=\"nested\"><x/></spectrum>\n");
  const struct
  {
    const char* what;
    std::string between; // markup between the spectra s1 and s2
    std::vector<std::string> listed; // the spectra the file's own index gives
  } cases[] = {
    {"prefix of another namespace", "<o:spectrum xmlns:o=\"urn:other\" id=\"x\" defaultArrayLength=\"0\"/>\n", {"s1", "x", "s2"}},
    {"default namespace redeclared", "<spectrum xmlns=\"urn:other\" id=\"y\" defaultArrayLength=\"0\"></spectrum>\n", {"s1", "y", "s2"}},
    {"inside an element of another namespace",
     "<o:w xmlns:o=\"urn:other\" xmlns=\"urn:other\"><spectrum id=\"z\" defaultArrayLength=\"0\"/></o:w>\n", {"s1", "s2"}},
    {"unbound prefix", "<q:spectrum id=\"u\" defaultArrayLength=\"0\"/>\n", {"s1", "u", "s2"}},
    {"mzML under a prefix of its own", prefixed, {"s1", "p", "s2"}},
    {"namespace named with a character reference", referenced, {"s1", "r", "s2"}},
    {"default namespace emptied", emptied, {"s1", "e", "s2"}},
    {"another namespace's spectrum inside a spectrum", inner, {"s1", "i", "s2"}},
  };
  LogRecorder quiet;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string doc = document({spectrum5("s1"), c.between + spectrum5("s2")});
    TempFile plain(doc);
    const Agreement expected = loaded(plain.path);
    ASSERT_GE(expected.ids.size(), 2u);
    for (std::size_t n : expected.sizes) EXPECT_EQ(n, 5u);

    IndexedMzMLFile rebuilt;
    rebuilt.openFile(plain.path);
    ASSERT_TRUE(rebuilt.getParsingSuccess());
    const Agreement got = onDisc(rebuilt);
    EXPECT_EQ(got.ids, expected.ids);
    EXPECT_EQ(got.sizes, expected.sizes);

    // An index that lists an element of another namespace is not believed.
    TempFile indexed(withIndex(doc, c.listed));
    ASSERT_EQ(loaded(indexed.path).ids, expected.ids);
    IndexedMzMLFile checked;
    checked.openFile(indexed.path);
    ASSERT_TRUE(checked.getParsingSuccess());
    const Agreement from_index = onDisc(checked);
    EXPECT_EQ(from_index.ids, expected.ids);
    EXPECT_EQ(from_index.sizes, expected.sizes);
  }
}

// Markup just before a spectrum that a valid file may hold there: the file's own index is kept,
// with no warning.
TEST(MarkupAgreement, MarkupBeforeAnEntryKeepsTheIndex)
{
  const std::pair<const char*, std::string> pieces[] = {
    {"comment with '<'", "<!-- a < b -->"},
    {"comment with a start tag", "<!-- <spectrum id=\"s1\"> -->"},
    {"comment longer than a look back", "<!-- < " + std::string(100000, 'c') + " -->"},
    {"instruction with '<'", "<?note a<b ?>"},
  };
  for (const auto& [what, piece] : pieces)
  {
    SCOPED_TRACE(what);
    std::string doc = document({spectrum5("s1"), spectrum5("s2")});
    doc.insert(doc.find("<spectrum index=\"0\" id=\"s2\""), piece + "\n");
    TempFile f(withIndex(doc, {"s1", "s2"}));
    const Agreement expected = loaded(f.path);
    LogRecorder log;
    IndexedMzMLFile indexed;
    indexed.openFile(f.path);
    ASSERT_TRUE(indexed.getParsingSuccess());
    const Agreement got = onDisc(indexed);
    EXPECT_EQ(got.ids, expected.ids);
    EXPECT_EQ(got.sizes, expected.sizes);
    EXPECT_TRUE(indexed.hasValidIndex());
    EXPECT_EQ(log.count("rebuilt"), 0) << log.all();
  }
}

// A UTF-8 byte-order mark before the XML declaration: the declared encoding still decides how
// ids are read, as the parser reads them.
TEST(MarkupAgreement, DeclarationAfterAByteOrderMark)
{
  const std::string bom = "\xEF\xBB\xBF";
  std::string latin1 = document({spectrum5("caf\xE9"), spectrum5("s2")});
  latin1.replace(0, latin1.find("?>") + 2, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  LogRecorder quiet;
  for (const std::string& text : {bom + latin1, bom + withIndex(latin1, {"caf\xE9", "s2"})})
  {
    TempFile f(text);
    const Agreement expected = loaded(f.path);
    ASSERT_EQ(expected.ids, (std::vector<std::string>{"caf\xC3\xA9", "s2"}));
    IndexedMzMLFile indexed;
    indexed.openFile(f.path);
    ASSERT_TRUE(indexed.getParsingSuccess());
    EXPECT_EQ(onDisc(indexed).ids, expected.ids);
    EXPECT_EQ(indexed.findSpectrumByNativeId(expected.ids[0]), 0);
  }

  // A wide encoding named after the mark is refused, saying so, as without it.
  std::string wide = bom + document({spectrum5("s1")});
  wide.replace(3, wide.find("?>") + 2 - 3, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
  TempFile f(wide);
  IndexedMzMLFile indexed;
  indexed.openFile(f.path);
  EXPECT_FALSE(indexed.getParsingSuccess());
  EXPECT_NE(indexed.getParsingError().find("UTF-16"), std::string::npos) << indexed.getParsingError();
}
