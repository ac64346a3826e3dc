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
