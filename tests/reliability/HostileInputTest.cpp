// Small files crafted to make a reader use memory or time out of proportion to their size, or to
// show indexed access something else than loading shows, and misuses of the input (a pipe, a file
// that changes while it is read). Each fixture is made here from the PSI example file. Every
// case ends in a library exception naming the file or in the intact data, with the memory held
// at once bounded (the allocation watch; not under AddressSanitizer).
#include "AllocationWatch.h"
#include "ReaderHarness.h"

#include <varnel/FORMAT/Base64.h>
#include <varnel/core/chemistry/AASequence.h>
#include <varnel/core/chemistry/EmpiricalFormula.h>
#include <varnel/core/format/ParamXMLFile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <thread>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  const Reader kAllReaders[] = {Reader::Load, Reader::Transform, Reader::Streaming, Reader::Indexed, Reader::OnDisc};
  const Reader kSaxReaders[] = {Reader::Load, Reader::Transform, Reader::Streaming};

  // Far above what reading the example file takes, far below what the crafted files took.
  constexpr std::size_t kHeldBound = std::size_t(64) << 20;

  const std::string& tiny()
  {
    static const std::string text = slurp(sharedMzML("tiny.pwiz.1.1.mzML"));
    return text;
  }

  const std::vector<ReadSpectrum>& reference()
  {
    static const std::vector<ReadSpectrum> spectra = readWith(Reader::Load, sharedMzML("tiny.pwiz.1.1.mzML")).spectra;
    return spectra;
  }

  /// The example as plain mzML: no index, only the mzML element.
  std::string plainTiny()
  {
    const std::string& t = tiny();
    const std::size_t begin = t.find("<mzML"), end = t.find("</mzML>") + 7;
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + t.substr(begin, end - begin) + "\n";
  }

  /// Text of the element that starts with `start` (through its end tag `</name>`).
  std::string elementText(const std::string& text, const std::string& start, const std::string& name)
  {
    const std::size_t begin = text.find(start);
    EXPECT_NE(begin, std::string::npos) << start;
    const std::size_t end = text.find("</" + name + ">", begin) + name.size() + 3;
    return text.substr(begin, end - begin);
  }

  /// Reads `content` with `reader`, checks that failures name the file, that what came out is the
  /// intact file's, and that the memory held at once stayed bounded.
  ReadResult readHostile(Reader reader, const std::string& content, const std::vector<ReadSpectrum>& intact)
  {
    ScratchFile file(content);
    AllocationWatch::reset();
    ReadResult r = readWith(reader, file.path());
    if (AllocationWatch::available()) { EXPECT_LT(AllocationWatch::peak(), kHeldBound); }
    expectFailuresNameFile(r, file.path());
    expectSubsetOf(r, intact);
    return r;
  }

  /// zlib data of `size` zero bytes, compressed a piece at a time (the zeros are never held).
  std::string deflatedZeros(std::size_t size)
  {
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
    const std::string zeros(std::size_t(1) << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    for (std::size_t left = size;;)
    {
      const std::size_t piece = std::min(left, zeros.size());
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      zs.avail_in = uInt(piece);
      left -= piece;
      const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      do
      {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof(buffer);
        rc = deflate(&zs, flush);
        out.append(buffer, sizeof(buffer) - zs.avail_out);
      } while (zs.avail_out == 0);
      if (rc == Z_STREAM_END) break;
    }
    deflateEnd(&zs);
    return out;
  }
}

// A zlib array declared as one value that inflates to 256 MB: inflation stops at what the length
// allows and the reader names the mismatch.
TEST(HostileInput, CompressedArrayInflatesOnlyAsFarAsItsLength)
{
  String text;
  const std::string packed = deflatedZeros(std::size_t(256) << 20);
  Base64::encodeBase64(packed.data(), packed.size(), text);
  std::string content = tiny();
  const std::string first = elementText(content, "<binaryDataArray encodedLength=\"160\"", "binaryDataArray");
  std::string bomb = replaced(first, "MS:1000576\" name=\"no compression\"", "MS:1000574\" name=\"zlib compression\"");
  bomb.replace(bomb.find("<binary>") + 8, bomb.find("</binary>") - bomb.find("<binary>") - 8, text);
  content = replaced(content, first, bomb);
  content = replaced(content, "id=\"scan=19\" defaultArrayLength=\"15\"", "id=\"scan=19\" defaultArrayLength=\"1\"");
  for (Reader reader : kAllReaders)
  {
    SCOPED_TRACE(readerName(reader));
    ReadResult r = readHostile(reader, content, reference());
    if (reader == Reader::Indexed || reader == Reader::OnDisc) continue; // refused per spectrum
    EXPECT_NE(r.failure.find("declared length"), std::string::npos) << r.failure;
  }
}

// One 100,000-character internal entity referenced 9,000 times would expand to 900 MB.
TEST(HostileInput, LongInternalEntitiesAreRefused)
{
  std::string content = plainTiny();
  content.insert(content.find("<mzML"), "<!DOCTYPE mzML [ <!ENTITY big \"" + std::string(100000, 'x') + "\"> ]>\n");
  std::string refs;
  for (int i = 0; i < 9000; ++i) refs += "&big;";
  content = replaced(content, "value=\"spectrum with no data\"", "value=\"" + refs + "\"");
  for (Reader reader : kAllReaders)
  {
    SCOPED_TRACE(readerName(reader));
    ReadResult r = readHostile(reader, content, reference());
    if (reader == Reader::Indexed) continue; // expands no entities
    EXPECT_NE(r.failure.find("entities longer than 1024 characters are refused"), std::string::npos) << r.failure;
  }
  // Short entities still expand.
  std::string small = plainTiny();
  small.insert(small.find("<mzML"), "<!DOCTYPE mzML [ <!ENTITY title \"short title\"> ]>\n");
  small = replaced(small, "value=\"spectrum with no data\"", "value=\"&title;&title;\"");
  ScratchFile file(small);
  MzMLFile f;
  MzMLFile::MapType exp;
  LogCatcher quiet;
  f.load(file.path(), exp);
  bool seen = false;
  for (const auto& s : exp) seen = seen || (s.metaValueExists("example") && s.getMetaValue("example").toString() == "short titleshort title");
  EXPECT_TRUE(seen);
}

// A valid file: one group with a 1 MB title, referenced by 500 spectra. Each spectrum reports the
// title; the text is held once, not once per spectrum (500 MB before).
TEST(HostileInput, SharedParameterGroupIsHeldOnce)
{
  const std::string title(std::size_t(1) << 20, 't');
  std::string content = plainTiny();
  content = replaced(content, "<referenceableParamGroupList count=\"2\">",
                     "<referenceableParamGroupList count=\"3\"><referenceableParamGroup id=\"big\"><cvParam cvRef=\"MS\" "
                     "accession=\"MS:1000796\" name=\"spectrum title\" value=\"" + title +
                       "\"/></referenceableParamGroup>");
  const std::size_t list = content.find("<spectrumList");
  const std::size_t end = content.find("</spectrumList>") + 15;
  std::string spectra = "<spectrumList count=\"500\" defaultDataProcessingRef=\"pwiz_processing\">";
  for (int i = 0; i < 500; ++i)
  {
    spectra += "<spectrum index=\"" + std::to_string(i) + "\" id=\"s=" + std::to_string(i) +
               "\" defaultArrayLength=\"0\"><referenceableParamGroupRef ref=\"big\"/></spectrum>";
  }
  content.replace(list, end - list, spectra + "</spectrumList>");
  ScratchFile file(content);
  for (bool on_disc : {false, true})
  {
    SCOPED_TRACE(on_disc ? "on disc" : "load");
    LogCatcher quiet;
    AllocationWatch::reset();
    MzMLFile::MapType exp;
    OnDiscMSExperiment<> disc;
    if (on_disc)
    {
      ASSERT_TRUE(disc.openFile(file.path()));
      ASSERT_EQ(disc.getNrSpectra(), 500u);
      EXPECT_EQ(disc.getSpectrum(499).getMetaValue("spectrum title").toString(), title);
    }
    else
    {
      MzMLFile().load(file.path(), exp);
      ASSERT_EQ(exp.size(), 500u);
      for (const auto& s : exp) ASSERT_EQ(s.getMetaValue("spectrum title").toString().size(), title.size());
      EXPECT_EQ(exp[123].getMetaValue("spectrum title").toString(), title);
    }
    if (AllocationWatch::available()) { EXPECT_LT(AllocationWatch::peak(), kHeldBound); }
  }
}

// Markup that costs time out of proportion to its size: 200,000 attributes on one element, and
// an unterminated comment of 64 MB in a file without an index. Both end, cleanly.
TEST(HostileInput, ManyAttributesAndUnterminatedMarkupEnd)
{
  std::string attributes;
  for (int i = 0; i < 200000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  const std::string many = replaced(tiny(), "<spectrum index=\"1\" id=\"scan=20\" defaultArrayLength=\"10\">",
                                    "<spectrum index=\"1\" id=\"scan=20\" defaultArrayLength=\"10\"" + attributes + ">");
  for (Reader reader : kAllReaders)
  {
    SCOPED_TRACE(readerName(reader));
    readHostile(reader, many, reference());
  }
  std::string open_comment = plainTiny();
  open_comment = replaced(open_comment, "<chromatogramList", "<!-- " + std::string(std::size_t(64) << 20, '-') + "<chromatogramList");
  ReadResult r = readHostile(Reader::Indexed, open_comment, reference());
  EXPECT_NE(r.failure.find("Cannot rebuild the index"), std::string::npos) << r.failure;
}

// A named pipe as input: refused with a message, without waiting for a writer.
TEST(HostileInput, NamedPipesAreRefused)
{
  const std::string path = (std::filesystem::temp_directory_path() / ("varnel_fifo_" + std::to_string(::getpid()))).string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  for (Reader reader : kAllReaders)
  {
    SCOPED_TRACE(readerName(reader));
    ReadResult r = readWith(reader, path);
    EXPECT_NE(r.failure.find("not a regular file"), std::string::npos) << r.failure;
    EXPECT_NE(r.failure.find(path), std::string::npos) << r.failure;
  }
  std::filesystem::remove(path);
}

namespace
{
  /// The example with its index rewritten: `edit` changes the text, then every offset is
  /// recomputed from where the named elements now are (`point` may move one).
  std::string reindexed(std::string text, const std::function<void(std::string&)>& edit,
                        const std::function<std::size_t(const std::string&, const std::string&, std::size_t)>& point = {})
  {
    edit(text);
    const std::size_t list = text.find("<indexList");
    std::size_t p = list;
    while ((p = text.find("<offset idRef=\"", p)) != std::string::npos)
    {
      const std::size_t id_begin = p + 15, id_end = text.find('"', id_begin);
      const std::string id = text.substr(id_begin, id_end - id_begin);
      const bool spectrum = text.rfind("<index name=\"spectrum\"", p) > text.rfind("<index name=\"chromatogram\"", p) ||
                            text.rfind("<index name=\"chromatogram\"", p) == std::string::npos;
      std::size_t at = text.find((spectrum ? "<spectrum index=\"" : "<chromatogram index=\""));
      while (at < list && text.compare(text.find("id=\"", at) + 4, id.size() + 1, id + "\"") != 0)
        at = text.find(spectrum ? "<spectrum index=\"" : "<chromatogram index=\"", at + 1);
      if (point) at = point(text, id, at);
      const std::size_t value = text.find('>', p) + 1, value_end = text.find('<', value);
      text.replace(value, value_end - value, std::to_string(at));
      p = value;
    }
    const std::size_t offset = text.find("<indexListOffset>") + 17;
    text.replace(offset, text.find('<', offset) - offset, std::to_string(text.find("<indexList")));
    return text;
  }
}

// Damage that indexed access used to hide: an index that leaves a chromatogram out, a flipped
// byte in an offset tag, a damaged quote, and spectra forged inside a comment, a CDATA section
// or the document type declaration. Indexed access serves the intact data or raises.
TEST(HostileInput, IndexedAccessSeesWhatLoadSees)
{
  const std::string& t = tiny();
  const std::string second_chrom_entry = t.substr(t.find("<offset idRef=\"sic\""), t.find("</offset>", t.find("<offset idRef=\"sic\"")) + 9 - t.find("<offset idRef=\"sic\""));
  const std::string spectrum_two = elementText(t, "<spectrum index=\"2\"", "spectrum");
  const std::string forged = replaced(spectrum_two, "id=\"scan=21\"", "id=\"scan=20\"");
  struct Case
  {
    const char* what;
    std::string content;
  } cases[] = {
    {"index without the second chromatogram", replaced(t, second_chrom_entry, "")},
    {"flipped byte in a chromatogram offset tag",
     replaced(t, "<offset idRef=\"sic\"", "<offseu idRef=\"sic\"")},
    {"damaged quote in a spectrum", replaced(t, "name=\"ms level\" value=\"2\"", "name=\"ms level\" value=2\"")},
    {"index pointing into a comment",
     reindexed(t,
               [&](std::string& x) {
                 x.insert(x.find("<spectrum index=\"1\""), "<!-- " + forged + " -->\n");
               },
               [](const std::string& x, const std::string& id, std::size_t at) {
                 return id == "scan=20" ? x.find("<spectrum", x.find("<!-- ")) : at;
               })},
    {"spectrum in a CDATA section", replaced(plainTiny(), "<spectrum index=\"1\"", "<![CDATA[" + replaced(forged, "scan=20", "scan=forged") + "]]><spectrum index=\"1\"")},
    {"spectrum in the document type declaration",
     [&] {
       std::string x = plainTiny();
       std::string entity = replaced(forged, "scan=20", "scan=forged");
       for (char& c : entity) if (c == '"') c = '\'';
       x.insert(x.find("<mzML"), "<!DOCTYPE mzML [ <!ENTITY a \"<mzML>\"> <!ENTITY b \"<mzML>" + entity + "\"> ]>\n");
       return x;
     }()},
  };
  for (const Case& c : cases)
  {
    for (Reader reader : {Reader::Indexed, Reader::OnDisc})
    {
      SCOPED_TRACE(std::string(c.what) + ", " + readerName(reader));
      ReadResult r = readHostile(reader, c.content, reference());
      if (r.failure.empty() && r.item_failures.empty())
      {
        EXPECT_EQ(r.spectra.size(), 4u);
        EXPECT_EQ(r.chromatograms, 2u);
      }
    }
  }
}

namespace
{
  class CountingConsumer : public Interfaces::IMSDataConsumer<MzMLFile::MapType>
  {
  public:
    std::function<void()> on_expected_size;
    std::uint64_t expected = 0, consumed = 0;
    void consumeSpectrum(SpectrumType&) override { ++consumed; }
    void consumeChromatogram(ChromatogramType&) override {}
    void setExpectedSize(std::uint64_t spectra, std::uint64_t) override
    {
      expected = spectra;
      if (on_expected_size) on_expected_size();
    }
    void setExperimentalSettings(const ExperimentalSettings&) override {}
  };

  /// UTF-16, little-endian, without a byte-order mark (ASCII text only).
  std::string utf16le(const std::string& ascii)
  {
    std::string out;
    for (char c : ascii)
    {
      out += c;
      out += '\0';
    }
    return out;
  }
}

// The counting pass of transform agrees with the reading pass: a UTF-16 document without a
// byte-order mark is counted as the parser reads it.
TEST(HostileInput, TransformCountsUtf16WithoutByteOrderMark)
{
  std::string text = plainTiny();
  text = replaced(text, "encoding=\"ISO-8859-1\"", "encoding=\"UTF-16\"");
  ScratchFile file(utf16le(text));
  LogCatcher quiet;
  CountingConsumer consumer;
  MzMLFile().transform(file.path(), &consumer);
  EXPECT_EQ(consumer.consumed, 4u);
  EXPECT_EQ(consumer.expected, consumer.consumed);
}

// A file that changes between the counting pass and the reading pass is reported.
TEST(HostileInput, TransformNoticesAFileThatChangesBetweenItsPasses)
{
  const std::string text = plainTiny();
  const std::string without_one = replaced(text, elementText(text, "<spectrum index=\"3\"", "spectrum"), "");
  const std::string same_count = replaced(text, "<spectrumList", "\n\n<spectrumList");
  for (const std::string* changed : {&without_one, &same_count})
  {
    ScratchFile file(text);
    CountingConsumer consumer;
    consumer.on_expected_size = [&] { std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << *changed; };
    LogCatcher quiet;
    try
    {
      MzMLFile().transform(file.path(), &consumer);
      ADD_FAILURE() << "the change went unnoticed";
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_NE(std::string(e.what()).find("changed while it was read"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(file.path()), std::string::npos) << e.what();
    }
  }
  // Unchanged, nothing is reported.
  ScratchFile file(text);
  CountingConsumer consumer;
  LogCatcher quiet;
  MzMLFile().transform(file.path(), &consumer);
  EXPECT_EQ(consumer.consumed, 4u);
}

// Atom counts beyond 32 bits give the right mass; beyond 2^53 they are refused.
TEST(HostileInput, AtomCountsNeverWrapAround)
{
  const double carbon = EmpiricalFormula("C").getMonoWeight();
  EXPECT_DOUBLE_EQ(EmpiricalFormula("C2147483647C1").getMonoWeight(), 2147483648.0 * carbon);
  EXPECT_DOUBLE_EQ(EmpiricalFormula("C4000000000").getMonoWeight(), 4e9 * carbon);
  EmpiricalFormula sum("H2000000000");
  sum += EmpiricalFormula("H2000000000");
  EXPECT_EQ(sum.getCount("H"), 4000000000LL);
  EXPECT_GT(sum.getMonoWeight(), 0.0);
  EXPECT_EQ(sum.toString(), "H4000000000");
  for (const char* refused : {"C99999999999999999999", "C9007199254740993", "C9007199254740992C1", "H-9007199254740993"})
  {
    SCOPED_TRACE(refused);
    EXPECT_THROW(EmpiricalFormula{refused}, Exception::ParseError);
  }
  // A long peptide: the mass grows with its length and stays exact per residue.
  const std::size_t n = 1000000;
  const AASequence one = AASequence::fromString("G");
  const AASequence many = AASequence::fromString(std::string(n, 'G'));
  const double residue = one.getMonoWeight(Residue::Internal);
  EXPECT_NEAR(many.getMonoWeight(Residue::Internal), double(n) * residue, 1e-6 * double(n) * residue);
}

namespace
{
  /// A parameter file of `entries` entries in one section, `depth` sections deep.
  std::string paramFile(int entries, int depth)
  {
    std::string text = "<?xml version=\"1.0\"?>\n<varnel-parameters format=\"1\">";
    for (int d = 0; d < depth; ++d) text += "<section name=\"s" + std::to_string(d) + "\">";
    for (int e = 0; e < entries; ++e) text += "<entry name=\"e" + std::to_string(e) + "\" type=\"int\" value=\"1\"/>";
    for (int d = 0; d < depth; ++d) text += "</section>";
    return text + "</varnel-parameters>\n";
  }

  /// The most bytes held at once while loading `content` (0 without the allocation watch).
  std::size_t paramLoadPeak(const std::string& content, Param& p)
  {
    ScratchFile file(content, ".ini");
    AllocationWatch::reset();
    ParamXMLFile().load(file.path(), p);
    return AllocationWatch::available() ? AllocationWatch::peak() : 0;
  }
}

// Parameter files with many entries in one section or deeply nested sections: reading costs in
// proportion to the file (four times the file, at most about four times the memory; 80,000
// entries took half a minute when each one searched its section), and nesting past the limit is refused.
TEST(HostileInput, ParameterFilesReadInProportionToTheirSize)
{
  for (auto [entries, depth] : {std::pair<int, int>{20000, 0}, {1, 250}})
  {
    SCOPED_TRACE(std::to_string(entries) + " entries, " + std::to_string(depth) + " deep");
    Param small, large;
    const std::size_t one = paramLoadPeak(paramFile(entries, depth), small);
    const std::size_t four = paramLoadPeak(paramFile(4 * entries, 4 * depth), large);
    EXPECT_EQ(small.size(), std::size_t(entries));
    EXPECT_EQ(large.size(), std::size_t(4 * entries));
    if (AllocationWatch::available()) { EXPECT_LT(four, 6 * one); }
  }
  // The deepest file read survives a round trip; one level more is refused, naming the file.
  Param deepest;
  paramLoadPeak(paramFile(1, 1000), deepest);
  String key;
  for (int d = 0; d < 1000; ++d) key += "s" + std::to_string(d) + ":";
  EXPECT_EQ(deepest.getValue(key + "e0").toInt(), 1);
  ScratchFile stored("", ".ini");
  ParamXMLFile().store(stored.path(), deepest);
  Param again;
  ParamXMLFile().load(stored.path(), again);
  EXPECT_EQ(again, deepest);

  ScratchFile deeper(paramFile(1, 1001), ".ini");
  Param kept;
  kept.setValue("kept", 1);
  try
  {
    ParamXMLFile().load(deeper.path(), kept);
    ADD_FAILURE() << "1001 levels accepted";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_EQ(e.getExpression(), deeper.path());
    EXPECT_NE(std::string(e.what()).find("deeper than 1000"), std::string::npos) << e.what();
  }
  EXPECT_EQ(kept.size(), 1u);
}
