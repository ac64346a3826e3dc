#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include "DataAccessTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

using namespace Varnel;
using namespace Varnel::Test;
namespace fs = std::filesystem;

namespace
{
  double sum(const IndexedMzMLFile::RawArray& a) { return std::accumulate(a.begin(), a.end(), 0.0); }
}

// Reference figures: spectra, chromatograms and peaks of the first spectrum from python3-pymzml
// (small.mzML, three_test_scans.mzML: `pymzml.run.Reader`, summing `spectrum.i`) and from
// `msconvert --text` (tiny.pwiz.1.1.mzML, whose arrays it prints decoded). The two msconvert
// rewrites of small.mzML must give small.mzML's figures (numpress within its error); the plain one
// has no index and is served by a rebuilt one.
TEST(IndexedMzMLFile, RealFilesMatchAnIndependentReader)
{
  struct Case
  {
    const char* file;
    bool indexed;
    std::size_t spectra, chromatograms, first_peaks;
    double first_mz, tic, tolerance;
  } cases[] = {
    {"tiny.pwiz.1.1.mzML", true, 4, 2, 15, 0.0, 350.0, 0.0},
    {"small.mzML", true, 48, 1, 19913, 200.00018816645024, 599882349.6656905, 1e-9},
    {"three_test_scans.mzML", true, 3, 2, 27826, 346.521240234375, 21912932730.042107, 1e-9},
    {"small.32bit_noindex.mzML", false, 48, 1, 19913, 200.00018816645024, 599882349.6656905, 1e-6},
    {"small.numpress_zlib.mzML", true, 48, 1, 19913, 200.00018816645024, 599882349.6656905, 1e-3},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.file);
    QuietLog warnings;
    IndexedMzMLFile f;
    f.openFile(mzml(c.file));
    ASSERT_TRUE(f.getParsingSuccess());
    EXPECT_EQ(f.hasValidIndex(), c.indexed);
    EXPECT_EQ(warnings.lines.size(), c.indexed ? 0u : 1u);
    ASSERT_EQ(f.getNrSpectra(), c.spectra);
    EXPECT_EQ(f.getNrChromatograms(), c.chromatograms);

    double tic = 0;
    for (int i = 0; i < static_cast<int>(f.getNrSpectra()); ++i)
    {
      IndexedMzMLFile::RawRecordPtr r = f.getSpectrumById(i);
      ASSERT_GE(r->arrays.size(), 2u);
      ASSERT_EQ(r->arrays[0]->size(), r->arrays[1]->size());
      if (i == 0)
      {
        EXPECT_EQ(r->arrays[0]->size(), c.first_peaks);
        EXPECT_NEAR(r->arrays[0]->front(), c.first_mz, 1e-4);
      }
      tic += sum(*r->arrays[1]);
    }
    EXPECT_NEAR(tic, c.tic, c.tic * c.tolerance);
    for (int i = 0; i < static_cast<int>(f.getNrChromatograms()); ++i) EXPECT_NO_THROW(f.getChromatogramById(i));
  }
}

TEST(IndexedMzMLFile, ReadsArraysOfSpectraAndChromatograms)
{
  IndexedMzMLFile f;
  f.openFile(mzml("tiny.pwiz.1.1.mzML"));
  ASSERT_TRUE(f.getParsingSuccess());
  // scan=20: m/z 0, 2, 4, ... and intensities 20, 18, ... (msconvert --text)
  IndexedMzMLFile::RawRecordPtr s = f.getSpectrumById(1);
  EXPECT_EQ(f.getSpectrumNativeId(1), "scan=20");
  ASSERT_EQ(s->arrays[0]->size(), 10u);
  EXPECT_EQ((*s->arrays[0])[2], 4.0);
  EXPECT_EQ((*s->arrays[1])[0], 20.0);
  // scan=21 has no peaks.
  EXPECT_TRUE(f.getSpectrumById(2)->arrays[0]->empty());
  // The chromatogram "sic": times 0..9, intensities 10..1.
  IndexedMzMLFile::RawRecordPtr c = f.getChromatogramById(1);
  EXPECT_EQ(f.getChromatogramNativeId(1), "sic");
  ASSERT_EQ(c->arrays[0]->size(), 10u);
  EXPECT_EQ((*c->arrays[0])[9], 9.0);
  EXPECT_EQ((*c->arrays[1])[0], 10.0);
}

TEST(IndexedMzMLFile, UnopenedOrUnreadableFilesAndBadIdsRaise)
{
  IndexedMzMLFile none;
  EXPECT_FALSE(none.getParsingSuccess());
  EXPECT_EQ(none.getNrSpectra(), 0u);
  EXPECT_THROW(none.getSpectrumById(0), Exception::IllegalArgument);

  Scratch empty("");
  Scratch not_mzml("<html><spectrum id=\"x\"></spectrum></html>");
  for (const std::string& path : {std::string("/nonexistent/file.mzML"), empty.path, not_mzml.path})
  {
    IndexedMzMLFile f;
    f.openFile(path);
    EXPECT_FALSE(f.getParsingSuccess()) << path;
    EXPECT_THROW(f.getSpectrumById(0), Exception::IllegalArgument);
  }

  IndexedMzMLFile f;
  f.openFile(mzml("tiny.pwiz.1.1.mzML"));
  EXPECT_THROW(f.getSpectrumById(4), Exception::IndexOverflow);
  EXPECT_THROW(f.getSpectrumById(-1), Exception::IndexOverflow);
  EXPECT_THROW(f.getChromatogramById(2), Exception::IndexOverflow);
}

namespace
{
  std::string replaced(std::string s, const std::string& from, const std::string& to)
  {
    std::size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
  }
}

// A wrong index must never lead to a wrong spectrum: it is rebuilt, and the spectra come out
// as from the intact file.
TEST(IndexedMzMLFile, WrongIndexIsRebuilt)
{
  const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  struct Case
  {
    const char* what;
    std::string content;
  } cases[] = {
    {"offset into the middle of an element", replaced(tiny, ">10424</offset>", ">10430</offset>")},
    {"offset of another spectrum", replaced(tiny, ">10424</offset>", ">15411</offset>")},
    {"offset past the end", replaced(tiny, ">16940</offset>", ">99999999</offset>")},
    {"indexListOffset past the end", replaced(tiny, ">24498</indexListOffset>", ">924498</indexListOffset>")},
    {"indexListOffset not at the list", replaced(tiny, ">24498</indexListOffset>", ">24400</indexListOffset>")},
    {"more spectra listed than present",
     replaced(tiny, "</index>", "<offset idRef=\"scan=22\">17000</offset>\n</index>")},
    {"index without its footer", tiny.substr(0, tiny.find("  <indexList"))},
    {"fewer spectra listed than present", replaced(tiny, "<offset idRef=\"scan=21\">15411</offset>", "")},
  };
  IndexedMzMLFile ref;
  ref.openFile(mzml("tiny.pwiz.1.1.mzML"));
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Scratch file(c.content);
    QuietLog warnings;
    IndexedMzMLFile f;
    f.openFile(file.path);
    ASSERT_TRUE(f.getParsingSuccess());
    ASSERT_EQ(f.getNrSpectra(), 4u);
    ASSERT_EQ(f.getNrChromatograms(), 2u);
    // An offset that is only found wrong when it is used rebuilds the index then.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(*f.getSpectrumById(i)->arrays[1], *ref.getSpectrumById(i)->arrays[1]);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(*f.getChromatogramById(i)->arrays[1], *ref.getChromatogramById(i)->arrays[1]);
    EXPECT_FALSE(f.hasValidIndex());
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_NE(warnings.lines[0].find(file.path), std::string::npos);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.getSpectrumNativeId(i), ref.getSpectrumNativeId(i));
  }
}

// Opening reads no offset: a wrong one is noticed by the first read that uses it, and the items
// read before it came from the file's own index.
TEST(IndexedMzMLFile, OffsetsAreCheckedWhenFirstUsed)
{
  const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  IndexedMzMLFile ref;
  ref.openFile(mzml("tiny.pwiz.1.1.mzML"));
  // The third spectrum's offset points into the second spectrum.
  Scratch file(replaced(tiny, ">15411</offset>", ">10430</offset>"));
  QuietLog warnings;
  IndexedMzMLFile f;
  f.openFile(file.path);
  ASSERT_TRUE(f.getParsingSuccess());
  EXPECT_TRUE(f.hasValidIndex());
  EXPECT_TRUE(warnings.lines.empty());
  EXPECT_EQ(*f.getSpectrumById(1)->arrays[0], *ref.getSpectrumById(1)->arrays[0]);
  EXPECT_EQ(*f.getChromatogramById(0)->arrays[0], *ref.getChromatogramById(0)->arrays[0]);
  EXPECT_TRUE(f.hasValidIndex());
  EXPECT_TRUE(warnings.lines.empty());
  EXPECT_EQ(*f.getSpectrumById(2)->arrays[0], *ref.getSpectrumById(2)->arrays[0]);
  EXPECT_FALSE(f.hasValidIndex());
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_NE(warnings.lines[0].find("rebuilt"), std::string::npos);
  // Once rebuilt, nothing is rebuilt again.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*f.getSpectrumById(i)->arrays[1], *ref.getSpectrumById(i)->arrays[1]);
  EXPECT_EQ(warnings.lines.size(), 1u);
}

// Cutting the file anywhere gives either the right arrays or an exception, never other data.
TEST(IndexedMzMLFile, TruncatedFilesNeverGiveWrongData)
{
  const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  IndexedMzMLFile ref;
  ref.openFile(mzml("tiny.pwiz.1.1.mzML"));
  for (std::size_t cut = 0; cut < tiny.size(); cut += 211)
  {
    SCOPED_TRACE(cut);
    Scratch file(tiny.substr(0, cut));
    QuietLog quiet;
    IndexedMzMLFile f;
    // A file cut before the end of its lists is refused, as a SAX reader refuses it.
    try
    {
      f.openFile(file.path);
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_LT(cut, tiny.find("</mzML>"));
      EXPECT_NE(std::string(e.what()).find(file.path), std::string::npos);
      continue;
    }
    for (int i = 0; i < static_cast<int>(f.getNrSpectra()); ++i)
    {
      const String& id = f.getSpectrumNativeId(i);
      int r = 0;
      while (r < 4 && ref.getSpectrumNativeId(r) != id) ++r;
      ASSERT_LT(r, 4) << id;
      try
      {
        IndexedMzMLFile::RawRecordPtr got = f.getSpectrumById(i);
        EXPECT_EQ(*got->arrays[0], *ref.getSpectrumById(r)->arrays[0]);
        EXPECT_EQ(*got->arrays[1], *ref.getSpectrumById(r)->arrays[1]);
      }
      catch (const Exception::BaseException&)
      {
      }
    }
  }
}

TEST(IndexedMzMLFile, CorruptArraysRaiseParseError)
{
  const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  // The first spectrum's m/z array of 15 64-bit values.
  const std::string first_mz = "AAAAAAAAAAAAAAAAAADwPwAAAAAAAABAAAAAAAAACEAAAAAAAAAQQAAAAAAAABRAAAAAAAAAGEAAAAAAAAAcQAAAAAAAACBAAAAAAAAAIkAAAAAAAAAkQAAAAAAAACZAAAAAAAAAKEAAAAAAAAAqQAAAAAAAACxA";
  ASSERT_NE(tiny.find(first_mz), std::string::npos);
  struct Case
  {
    const char* what;
    std::string content;
  } cases[] = {
    // Same length, so the index stays right and the fault is met when the spectrum is read.
    {"character outside base64", replaced(tiny, first_mz, "!" + first_mz.substr(1))},
    {"array shorter than declared", replaced(tiny, first_mz, std::string(first_mz.size() - 12, 'A') + "AAAAAAAAAA==")},
    {"declared length too large", replaced(tiny, "defaultArrayLength=\"15\"", "defaultArrayLength=\"99\"")},
    {"zlib named but data plain",
     replaced(tiny, "accession=\"MS:1000576\"", "accession=\"MS:1000574\"")},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Scratch file(c.content);
    IndexedMzMLFile f;
    f.openFile(file.path);
    ASSERT_TRUE(f.getParsingSuccess());
    try
    {
      f.getSpectrumById(0);
      ADD_FAILURE() << "no exception";
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_NE(std::string(e.what()).find(file.path), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(f.getSpectrumById(1));
  }
}

// Precision and compression named only through referenceable parameter groups, intensities
// listed before positions, and no index: the positions still come first.
TEST(IndexedMzMLFile, ArrayTermsFromParamGroups)
{
  QuietLog warnings;
  IndexedMzMLFile f;
  f.openFile(std::string(VARNEL_TEST_FIXTURES_DIR) + "/indexed/param_groups.mzML");
  ASSERT_TRUE(f.getParsingSuccess());
  ASSERT_EQ(f.getNrSpectra(), 1u);
  IndexedMzMLFile::RawRecordPtr r = f.getSpectrumById(0);
  EXPECT_EQ(*r->arrays[0], (IndexedMzMLFile::RawArray{100.5, 200.25, 300.125}));
  EXPECT_EQ(*r->arrays[1], (IndexedMzMLFile::RawArray{10.0, 20.0, 30.0}));
}

namespace
{
  // tiny.pwiz.1.1.mzML (ISO-8859-1) as UTF-16, little endian with a byte-order mark or big endian
  // without, its declaration naming the new encoding.
  std::string utf16(bool little_endian)
  {
    std::string text = slurp(mzml("tiny.pwiz.1.1.mzML"));
    const std::string latin1 = "encoding=\"ISO-8859-1\"";
    text.replace(text.find(latin1), latin1.size(), "encoding=\"UTF-16\"");
    std::string out = little_endian ? std::string("\xFF\xFE") : std::string();
    for (char c : text)
    {
      const char unit[2] = {little_endian ? c : '\0', little_endian ? '\0' : c};
      out.append(unit, 2);
    }
    return out;
  }
}

// The loader reads UTF-16; random access works on the bytes of an ASCII-compatible encoding and
// says so instead of calling the file "not mzML".
TEST(IndexedMzMLFile, Utf16IsRefusedSayingWhy)
{
  for (bool little_endian : {true, false})
  {
    SCOPED_TRACE(little_endian ? "UTF-16LE with BOM" : "UTF-16BE");
    Scratch file(utf16(little_endian));
    MSExperiment<> loaded;
    QuietLog quiet;
    MzMLFile().load(file.path, loaded);
    EXPECT_EQ(loaded.getNrSpectra(), 4u);

    IndexedMzMLFile f;
    f.openFile(file.path);
    EXPECT_FALSE(f.getParsingSuccess());
    EXPECT_NE(f.getParsingError().find("UTF-16"), std::string::npos) << f.getParsingError();
    OnDiscMSExperiment<> disc;
    EXPECT_FALSE(disc.openFile(file.path, true));
    EXPECT_EQ(disc.getParsingError(), f.getParsingError());
  }
  // Other failures keep their own reasons.
  Scratch text("plain text, no XML\n");
  IndexedMzMLFile f;
  f.openFile(text.path);
  EXPECT_EQ(f.getParsingError(), "not an mzML file");
  f.openFile(mzml("tiny.pwiz.1.1.mzML"));
  EXPECT_TRUE(f.getParsingError().empty());
}

// Index entries in every form a writer may give them: the id and offset come out as a parser
// reads them, and an entry that does not fit its element is still found wrong when used.
TEST(IndexedMzMLFile, IndexEntriesReadInEveryForm)
{
  const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML")); // declared ISO-8859-1
  const std::string entry = "<offset idRef=\"scan=20\">10424</offset>";
  struct Case
  {
    const char* what;
    std::string written;
    std::string id;    // of spectrum 1, as the index gives it
    bool valid_open;   // the index is taken at opening
    bool valid_used;   // and still after spectrum 1 is read
  } cases[] = {
    {"plain", entry, "scan=20", true, true},
    {"single quotes", "<offset idRef='scan=20'>10424</offset>", "scan=20", true, true},
    {"extra attribute after", "<offset idRef=\"scan=20\" x=\"y\">10424</offset>", "scan=20", true, true},
    {"extra attribute before", "<offset x=\"y\" idRef=\"scan=20\">10424</offset>", "scan=20", true, true},
    {"white space in the tag", "<offset\n  idRef = \"scan=20\"\t>10424</offset>", "scan=20", true, true},
    {"prefixed name", "<i:offset idRef=\"scan=20\">10424</i:offset>", "scan=20", true, true},
    {"blanks around the offset", "<offset idRef=\"scan=20\">\n 10424 \t</offset>", "scan=20", true, true},
    {"leading zeros", "<offset idRef=\"scan=20\">0000010424</offset>", "scan=20", true, true},
    {"comment after the offset", "<offset idRef=\"scan=20\">10424<!-- x --></offset>", "scan=20", true, true},
    {"character reference", "<offset idRef=\"scan&#x3D;20\">10424</offset>", "scan=20", true, true},
    {"entity", "<offset idRef=\"scan=20&amp;\">10424</offset>", "scan=20&", true, false},
    {"unknown entity stays", "<offset idRef=\"scan=20&x;\">10424</offset>", "scan=20&x;", true, false},
    {"tab and line end", "<offset idRef=\"scan=\t20\r\n\">10424</offset>", "scan= 20 ", true, false},
    {"quote in single quotes", "<offset idRef='scan=\"20'>10424</offset>", "scan=\"20", true, false},
    {"'>' in the id", "<offset idRef=\"scan=20>\">10424</offset>", "scan=20>", true, false},
    {"Latin-1 byte", "<offset idRef=\"scan=20\xE9\">10424</offset>", "scan=20\xC3\xA9", true, false},
    {"empty id", "<offset idRef=\"\">10424</offset>", "", true, false},
    {"20 digits", "<offset idRef=\"scan=20\">00000000000000010424</offset>", "scan=20", false, false},
    {"no digits", "<offset idRef=\"scan=20\"></offset>", "scan=20", false, false},
    {"sign", "<offset idRef=\"scan=20\">+10424</offset>", "scan=20", false, false},
    {"no idRef", "<offset id=\"scan=20\">10424</offset>", "scan=20", false, false},
    {"empty element", "<offset idRef=\"scan=20\"/>", "scan=20", false, false},
    {"end tag missing", "<offset idRef=\"scan=20\">10424", "scan=20", true, true},
  };
  IndexedMzMLFile ref;
  ref.openFile(mzml("tiny.pwiz.1.1.mzML"));
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Scratch file(replaced(tiny, entry, c.written));
    QuietLog warnings;
    IndexedMzMLFile f;
    f.openFile(file.path);
    ASSERT_TRUE(f.getParsingSuccess());
    EXPECT_EQ(f.hasValidIndex(), c.valid_open);
    ASSERT_EQ(f.getNrSpectra(), 4u);
    EXPECT_EQ(f.getSpectrumNativeId(1), c.valid_open ? c.id : "scan=20");
    EXPECT_EQ(f.getSpectrumOffset(1), 10424u);
    for (int i : {0, 2, 3}) EXPECT_EQ(f.getSpectrumNativeId(i), ref.getSpectrumNativeId(i));
    EXPECT_EQ(*f.getSpectrumById(1)->arrays[1], *ref.getSpectrumById(1)->arrays[1]);
    EXPECT_EQ(f.hasValidIndex(), c.valid_used);
    EXPECT_EQ(warnings.lines.size(), c.valid_used ? 0u : 1u);
  }
}

namespace
{
  // An indexed mzML document of `n` spectra without arrays, whose index writes entry i in form
  // i % 4 (plain, single quotes, extra attribute, character reference), after a header and
  // before a chromatogram list that are each more than one small read away. `ids` gets the ids.
  std::string manySpectra(int n, std::vector<std::string>& ids, std::vector<std::uint64_t>& offsets)
  {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n"
                      "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n<!-- " +
                      std::string(50000, 'h') + " -->\n<run id=\"r\">\n<spectrumList count=\"" + std::to_string(n) +
                      "\">\n";
    ids.clear();
    offsets.clear();
    for (int i = 0; i < n; ++i)
    {
      ids.push_back("controllerType=0 controllerNumber=1 scan=" + std::to_string(i + 1));
      offsets.push_back(doc.size());
      doc += "<spectrum index=\"" + std::to_string(i) + "\" id=\"" + ids.back() + "\" defaultArrayLength=\"0\">";
      if (i + 1 == n) doc += "<userParam name=\"pad\" value=\"" + std::string(70000, 'p') + "\"/>";
      doc += "</spectrum>\n";
    }
    doc += "</spectrumList>\n<chromatogramList count=\"1\">\n";
    const std::uint64_t tic = doc.size();
    doc += "<chromatogram index=\"0\" id=\"TIC\" defaultArrayLength=\"0\"></chromatogram>\n"
           "</chromatogramList>\n</run>\n</mzML>\n";
    const std::uint64_t list = doc.size();
    doc += "<indexList count=\"2\">\n<index name=\"spectrum\">\n";
    for (int i = 0; i < n; ++i)
    {
      const std::string offset = std::to_string(offsets[static_cast<std::size_t>(i)]);
      std::string id = ids[static_cast<std::size_t>(i)];
      switch (i % 4)
      {
        case 0: doc += "<offset idRef=\"" + id + "\">" + offset + "</offset>\n"; break;
        case 1: doc += "<offset idRef='" + id + "'>" + offset + "</offset>\n"; break;
        case 2: doc += "<offset idRef=\"" + id + "\" n=\"" + std::to_string(i) + "\">" + offset + "</offset>\n"; break;
        default: doc += "<offset idRef=\"" + id.replace(id.find('='), 1, "&#61;") + "\">" + offset + "</offset>\n";
      }
    }
    doc += "</index>\n<index name=\"chromatogram\">\n<offset idRef=\"TIC\">" + std::to_string(tic) +
           "</offset>\n</index>\n</indexList>\n<indexListOffset>" + std::to_string(list) +
           "</indexListOffset>\n</indexedmzML>\n";
    return doc;
  }
}

// An index, a header and a last spectrum longer than a read at a time: entries of all forms,
// wherever a read ends, come out as written.
TEST(IndexedMzMLFile, LongIndexOfMixedEntries)
{
  std::vector<std::string> ids;
  std::vector<std::uint64_t> offsets;
  Scratch file(manySpectra(5000, ids, offsets));
  QuietLog warnings;
  IndexedMzMLFile f;
  f.openFile(file.path);
  ASSERT_TRUE(f.getParsingSuccess());
  EXPECT_TRUE(f.hasValidIndex());
  ASSERT_EQ(f.getNrSpectra(), ids.size());
  EXPECT_EQ(f.getNrChromatograms(), 1u);
  for (int i = 0; i < static_cast<int>(ids.size()); ++i)
  {
    ASSERT_EQ(f.getSpectrumNativeId(i), ids[static_cast<std::size_t>(i)]);
    ASSERT_EQ(f.getSpectrumOffset(i), offsets[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(f.findSpectrumByNativeId(ids[3333]), 3333);
  for (int i : {0, 3333, 4999}) EXPECT_TRUE(f.getSpectrumById(i)->arrays[0]->empty());
  EXPECT_TRUE(f.getChromatogramById(0)->arrays[0]->empty());
  EXPECT_TRUE(f.hasValidIndex());
  EXPECT_TRUE(warnings.lines.empty());
}

// Markup of one spectrum that does not parse whole: an error on every path, naming the spectrum
// and the line of the file, never the spectrum served with what was read before the fault.
TEST(IndexedMzMLFile, ItemsWhoseMarkupDoesNotParseAreErrors)
{
  QuietLog quiet; // the insertion moves offsets: the index is rebuilt
  const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  const std::size_t item = tiny.find("<spectrum index=\"1\" id=\"scan=20\"");
  ASSERT_NE(item, std::string::npos);
  const auto blanked = [](const std::string& text) { return std::string(text.size(), ' '); };
  const std::string preset = "<cvParam cvRef=\"MS\" accession=\"MS:1000616\" name=\"preset scan configuration\" value=\"4\"/>";
  const std::string stray = "</scanWindowList>";
  struct Case
  {
    const char* what;
    std::string from, to; // the first `from` in spectrum scan=20 becomes `to`
    std::string fault;    // the end tag that does not match, found after the change
  } cases[] = {
    {"stray end tag", preset, stray + blanked(preset.substr(stray.size())), stray},
    {"start tag of the scan list deleted", "<scanList count=\"1\">", blanked("<scanList count=\"1\">"), "</scanList>"},
    {"start tag of the precursor list deleted", "<precursorList count=\"1\">", blanked("<precursorList count=\"1\">"),
     "</precursorList>"},
    {"end tag of the scan doubled", "</scan>", "</scan></scan>", "</scan></scan>"},
  };
  for (const Case& c : cases)
  {
    for (const bool gz : {false, true})
    {
      SCOPED_TRACE(std::string(c.what) + (gz ? ", gzip" : ""));
      std::string mutant = tiny;
      const std::size_t at = mutant.find(c.from, item);
      ASSERT_NE(at, std::string::npos);
      mutant.replace(at, c.from.size(), c.to);
      std::size_t fault = mutant.find(c.fault, item);
      if (c.fault == "</scan></scan>") fault += 7;
      const std::string line = "line " + std::to_string(1 + std::count(mutant.begin(), mutant.begin() + long(fault), '\n'));
      Scratch plain(mutant);
      std::string path = plain.path;
      Scratch packed;
      if (gz)
      {
        ASSERT_EQ(std::system(("gzip -c -n '" + plain.path + "' > '" + packed.path + "'").c_str()), 0);
        path = packed.path;
      }

      const auto refused = [&](const std::function<void()>& read, const char* how) {
        try
        {
          read();
          ADD_FAILURE() << how << ": no error";
        }
        catch (const Exception::ParseError& e)
        {
          const std::string m = e.what();
          EXPECT_NE(m.find("scan=20"), std::string::npos) << how << ": " << m;
          EXPECT_NE(m.find(line), std::string::npos) << how << ": " << m << " (wanted " << line << ")";
        }
      };
      IndexedMzMLFile f;
      f.openFile(path);
      ASSERT_TRUE(f.getParsingSuccess());
      refused([&] { f.getSpectrumById(1); }, "raw record");
      refused([&] { f.getSpectrumDocument(1); }, "item document");
      EXPECT_EQ(f.getSpectrumById(0)->arrays[0]->size(), 15u); // the others are still served
      OnDiscMSExperiment<> exp;
      exp.openFile(path, true);
      refused([&] { exp.readSpectrum(1); }, "on disc");
      MSExperiment<> loaded;
      EXPECT_THROW(MzMLFile().load(path, loaded), Exception::ParseError);
    }
  }
}

// A spectrum list whose count is wrong (and so its index): whole items in a document whose tags
// nest are served with a warning, as a load reads them; with an item hidden by damaged markup
// the count is believed and the file refused, plain or compressed, for the same cause.
TEST(IndexedMzMLFile, WrongListCountIsServedWhenTheMarkupNests)
{
  const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  const std::string wrong_count = replaced(tiny, "<spectrumList count=\"4\"", "<spectrumList count=\"2918\"");
  const auto gz = [](const Scratch& plain, const Scratch& packed) {
    EXPECT_EQ(std::system(("gzip -c -n '" + plain.path + "' > '" + packed.path + "'").c_str()), 0);
  };
  {
    Scratch plain(wrong_count), packed;
    gz(plain, packed);
    for (const std::string& path : {plain.path, packed.path})
    {
      SCOPED_TRACE(path);
      QuietLog log;
      IndexedMzMLFile f;
      f.openFile(path);
      ASSERT_TRUE(f.getParsingSuccess());
      EXPECT_EQ(f.getNrSpectra(), 4u);
      EXPECT_EQ(f.getSpectrumById(3)->arrays[0]->size(), 15u);
      const auto counts = std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& l) {
        return l.find("declares 2918 and holds 4") != std::string::npos;
      });
      EXPECT_EQ(counts, 1) << ::testing::PrintToString(log.lines);
      OnDiscMSExperiment<> exp;
      EXPECT_TRUE(exp.openFile(path));
      EXPECT_EQ(exp.getSpectrum(1).getNativeID(), "scan=20");
      EXPECT_EQ(exp.getMetaData()->getNrSpectra(), 4u);
    }
    QuietLog log;
    MSExperiment<> loaded;
    MzMLFile().load(plain.path, loaded);
    EXPECT_EQ(loaded.getNrSpectra(), 4u);
    const auto counts = std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& l) {
      return l.find("declares 2918 and holds 4") != std::string::npos;
    });
    EXPECT_EQ(counts, 1) << ::testing::PrintToString(log.lines);
  }

  // A spectrum's start tag damaged: the scan does not see it, and its end tag matches nothing.
  std::string hidden = wrong_count;
  const std::size_t tag = hidden.find("<spectrum index=\"2\"");
  hidden.replace(tag, 9, "<spectrun");
  const std::string line = "line " + std::to_string(1 + std::count(hidden.begin(), hidden.begin() + long(hidden.find("</spectrum>", tag)), '\n'));
  Scratch plain(hidden), packed;
  gz(plain, packed);
  std::string causes[2];
  for (int k = 0; k < 2; ++k)
  {
    const std::string& path = k == 0 ? plain.path : packed.path;
    SCOPED_TRACE(path);
    QuietLog log;
    IndexedMzMLFile f;
    try
    {
      f.openFile(path);
      ADD_FAILURE() << "opened";
    }
    catch (const Exception::ParseError& e)
    {
      causes[k] = e.getMessage();
      EXPECT_NE(causes[k].find("found 3 of the 2918 spectra"), std::string::npos) << causes[k];
      EXPECT_NE(causes[k].find(line), std::string::npos) << causes[k] << " (wanted " << line << ")";
    }
    EXPECT_FALSE(f.getParsingSuccess());
    OnDiscMSExperiment<> exp;
    EXPECT_THROW(exp.openFile(path, true), Exception::ParseError);
  }
  for (std::size_t p; (p = causes[1].find(packed.path)) != std::string::npos;)
    causes[1].replace(p, packed.path.size(), plain.path);
  EXPECT_EQ(causes[1], causes[0]);
}

// small.mzML gives its chromatogram's times in minutes: raw records give seconds, as a load does.
TEST(IndexedMzMLFile, ChromatogramTimesInSeconds)
{
  QuietLog quiet;
  MSExperiment<> loaded;
  MzMLFile().load(mzml("small.mzML"), loaded);
  IndexedMzMLFile f;
  f.openFile(mzml("small.mzML"));
  ASSERT_EQ(f.getNrChromatograms(), loaded.getNrChromatograms());
  ASSERT_GT(f.getNrChromatograms(), 0u);
  for (std::size_t i = 0; i < f.getNrChromatograms(); ++i)
  {
    const MSChromatogram<ChromatogramPeak>& c = loaded.getChromatogram(i);
    const IndexedMzMLFile::RawRecordPtr record = f.getChromatogramById(int(i));
    const IndexedMzMLFile::RawArray& times = *record->arrays[0];
    ASSERT_EQ(times.size(), c.size());
    for (std::size_t k = 0; k < c.size(); ++k) ASSERT_EQ(times[k], c[k].getRT()) << k;
  }
}
