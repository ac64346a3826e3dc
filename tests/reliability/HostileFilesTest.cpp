// Damaged and hostile variants of a small real file (the PSI example, 4 spectra and 2
// chromatograms), each read by every reader of the library. Whatever the damage, reading ends
// in a library exception that names the file, or in a result whose spectra are the intact file's;
// never in a crash, a hang, a foreign exception or an allocation out of proportion to the input.
#include "AllocationWatch.h"
#include "ReaderHarness.h"

#include <varnel/core/system/GzipOutputBuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  const Reader kReaders[] = {Reader::Load, Reader::Transform, Reader::Streaming, Reader::Indexed, Reader::OnDisc};

  // Far more than any reader needs for a file of a few hundred kilobytes (the vocabularies the
  // handler loads included), far less than a length taken from a hostile count would ask for.
  constexpr std::size_t kAllocationBound = std::size_t(96) << 20;

  const std::string& tiny()
  {
    static const std::string text = slurp(sharedMzML("tiny.pwiz.1.1.mzML"));
    return text;
  }

  const std::vector<ReadSpectrum>& reference(Reader r)
  {
    static std::map<Reader, std::vector<ReadSpectrum>> cache;
    auto it = cache.find(r);
    if (it == cache.end())
    {
      ReadResult intact = readWith(r, sharedMzML("tiny.pwiz.1.1.mzML"));
      EXPECT_TRUE(intact.failure.empty()) << intact.failure;
      EXPECT_EQ(intact.spectra.size(), 4u);
      it = cache.emplace(r, intact.spectra).first;
    }
    return it->second;
  }

  /// Reads `content` with `reader` and checks the invariants every damaged file must keep.
  ReadResult readDamaged(Reader reader, const std::string& content, const PeakFileOptions& options = {})
  {
    ScratchFile file(content);
    AllocationWatch::reset();
    ReadResult r = readWith(reader, file.path(), options);
    if (AllocationWatch::available()) { EXPECT_LT(AllocationWatch::largest(), kAllocationBound); }
    expectFailuresNameFile(r, file.path());
    return r;
  }

  std::string readerParamName(const ::testing::TestParamInfo<Reader>& info)
  {
    switch (info.param)
    {
      case Reader::Load: return "load";
      case Reader::Transform: return "transform";
      case Reader::Streaming: return "streaming";
      case Reader::Indexed: return "indexed";
      default: return "on_disc";
    }
  }

  const std::string kFirstMz =
    "AAAAAAAAAAAAAAAAAADwPwAAAAAAAABAAAAAAAAACEAAAAAAAAAQQAAAAAAAABRAAAAAAAAAGEAAAAAAAAAcQAAAAAAAACBAAAAAAAAAIkAA"
    "AAAAAAAkQAAAAAAAACZAAAAAAAAAKEAAAAAAAAAqQAAAAAAAACxA";
}

// Cut before every tag and in the middle of every third one: the document is never complete, and
// every SAX reader refuses it. What came out before the failure, and whatever the indexed reader
// can still serve, must be the intact file's data. One test per reader, so they run side by side.
class TruncatedFile : public ::testing::TestWithParam<Reader>
{
};

TEST_P(TruncatedFile, AtEveryStructuralBoundary)
{
  const Reader reader = GetParam();
  const std::string& text = tiny();
  std::vector<std::size_t> cuts;
  int tag = 0;
  for (std::size_t p = text.find('<'); p != std::string::npos; p = text.find('<', p + 1), ++tag)
  {
    cuts.push_back(p);
    const std::size_t close = text.find('>', p);
    if (tag % 3 == 0 && close != std::string::npos) cuts.push_back(p + (close - p) / 2);
  }
  std::size_t partial = 0;
  for (std::size_t cut : cuts)
  {
    SCOPED_TRACE(std::string(readerName(reader)) + " cut at " + std::to_string(cut));
    ReadResult r = readDamaged(reader, text.substr(0, cut));
    // On disc, as indexed, a file whose mzML element is whole serves its items: only the SAX
    // readers see the wrapper's end.
    const bool mzml_whole = cut >= text.find("</mzML>") + 7;
    if (reader != Reader::Indexed && !(reader == Reader::OnDisc && mzml_whole)) { EXPECT_FALSE(r.failure.empty()); }
    expectSubsetOf(r, reference(reader));
    partial += !r.spectra.empty();
    if (::testing::Test::HasFailure()) return;
  }
  // Streaming serves what precedes the cut. Indexed access refuses a file whose lists do not
  // end, as the SAX readers do, and reads those cut in the index in full.
  if (reader == Reader::Streaming) { EXPECT_GT(partial, cuts.size() / 4); }
  if (reader == Reader::Indexed)
  {
    const std::size_t lists_end = text.find("</mzML>");
    for (std::size_t cut : cuts)
    {
      if (cut >= lists_end) continue;
      SCOPED_TRACE("indexed, cut at " + std::to_string(cut));
      ScratchFile file(text.substr(0, cut));
      ReadResult r = readWith(reader, file.path());
      if (cut > text.find("<mzML")) { EXPECT_NE(r.failure.find("Cannot rebuild the index"), std::string::npos) << r.failure; }
      else { EXPECT_TRUE(!r.failure.empty() || !r.opened) << r.failure; }
      EXPECT_TRUE(r.spectra.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, TruncatedFile, ::testing::ValuesIn(kReaders), readerParamName);

// Counts and lengths that no file of this size can hold, negative ones and ones past 64 bits.
TEST(HostileFiles, ImpossibleCountsAndLengths)
{
  const std::string& t = tiny();
  const std::string first_spectrum = "<spectrum index=\"0\" id=\"scan=19\" defaultArrayLength=\"15\">";
  const std::string first_chrom = "id=\"tic\" defaultArrayLength=\"15\"";
  const std::string first_array = "<binaryDataArray encodedLength=\"160\"";
  auto spectrumLength = [&](const std::string& v) {
    return replaced(t, first_spectrum, "<spectrum index=\"0\" id=\"scan=19\" defaultArrayLength=\"" + v + "\">");
  };
  auto chromLength = [&](const std::string& v) {
    return replaced(t, first_chrom, "id=\"tic\" defaultArrayLength=\"" + v + "\"");
  };
  auto arrayLength = [&](const std::string& v) {
    return replaced(t, first_array, first_array + " arrayLength=\"" + v + "\"");
  };
  auto listCount = [&](const char* list, const std::string& v) {
    return replaced(t, std::string("<") + list + " count=\"" + (list[0] == 's' ? "4" : "2") + "\"",
                    std::string("<") + list + " count=\"" + v + "\"");
  };
  struct Case
  {
    const char* what;
    std::string content;
    bool negative; // a negative length: the SAX readers must refuse the file
  } cases[] = {
    {"spectrumList count 2^31", listCount("spectrumList", "2147483648"), false},
    {"spectrumList count 2^31-1", listCount("spectrumList", "2147483647"), false},
    {"spectrumList count 2^64", listCount("spectrumList", "18446744073709551616"), false},
    {"spectrumList count -1", listCount("spectrumList", "-1"), true},
    {"spectrumList count not a number", listCount("spectrumList", "many"), false},
    {"chromatogramList count 2^31", listCount("chromatogramList", "2147483648"), false},
    {"chromatogramList count -1", listCount("chromatogramList", "-1"), true},
    {"defaultArrayLength 2^31", spectrumLength("2147483648"), false},
    {"defaultArrayLength 2^32-1", spectrumLength("4294967295"), false},
    {"defaultArrayLength 2^64-1", spectrumLength("18446744073709551615"), false},
    {"defaultArrayLength -1", spectrumLength("-1"), true},
    {"defaultArrayLength larger than the data", spectrumLength("1000000"), false},
    {"defaultArrayLength one more than the data", spectrumLength("16"), false},
    {"chromatogram defaultArrayLength 2^31-1", chromLength("2147483647"), false},
    {"chromatogram defaultArrayLength larger than the data", chromLength("1000000"), false},
    {"chromatogram defaultArrayLength -1", chromLength("-1"), true},
    {"arrayLength 2^31", arrayLength("2147483648"), false},
    {"arrayLength -1", arrayLength("-1"), true},
    {"arrayLength larger than the data", arrayLength("1000"), false},
    {"encodedLength -1", replaced(t, first_array, "<binaryDataArray encodedLength=\"-1\""), false},
    {"encodedLength 2^63", replaced(t, first_array, "<binaryDataArray encodedLength=\"9223372036854775808\""), false},
    {"selectedIonList count 2^31", replaced(t, "<selectedIonList count=\"1\"", "<selectedIonList count=\"2147483648\""),
     false},
    {"scanList count -1", replaced(t, "<scanList count=\"1\"", "<scanList count=\"-1\""), false},
    {"indexList count -1", replaced(t, "<indexList count=\"2\"", "<indexList count=\"-1\""), false},
    {"index offset -1", replaced(t, ">10424</offset>", ">-1</offset>"), false},
    {"index offset 2^64", replaced(t, ">10424</offset>", ">18446744073709551616</offset>"), false},
    {"index offset inside an element", replaced(t, ">10424</offset>", ">10431</offset>"), false},
    {"index offset past the end", replaced(t, ">16940</offset>", ">2147483648</offset>"), false},
    {"indexListOffset -1", replaced(t, ">24498</indexListOffset>", ">-1</indexListOffset>"), false},
    {"indexListOffset 2^63", replaced(t, ">24498</indexListOffset>", ">9223372036854775807</indexListOffset>"), false},
  };
  for (Reader reader : kReaders)
  {
    for (const Case& c : cases)
    {
      SCOPED_TRACE(std::string(readerName(reader)) + ": " + c.what);
      ReadResult r = readDamaged(reader, c.content);
      if (c.negative && reader == Reader::OnDisc)
      {
        // Items are read one by one, each when asked for: a negative length fails that item; the
        // lists' counts are not read at all (each item's document counts one).
        const bool list_count = std::string(c.what).find("List count") != std::string::npos;
        if (!list_count) { EXPECT_FALSE(r.failure.empty() && r.item_failures.empty()); }
      }
      else if (c.negative && reader != Reader::Indexed) { EXPECT_FALSE(r.failure.empty()); }
      expectSubsetOf(r, reference(reader));
    }
  }
}

// Damage that leaves every spectrum's own data intact: reading must give the whole file's
// spectra (with warnings where the readers notice), or fail cleanly.
TEST(HostileFiles, DamageAroundIntactSpectraKeepsThem)
{
  const std::string& t = tiny();
  const std::string second_spectrum = "<spectrum index=\"1\" id=\"scan=20\" defaultArrayLength=\"10\">";
  std::string deep_open, deep_close;
  for (int i = 0; i < 20000; ++i)
  {
    deep_open += "<unknownElement level=\"" + std::to_string(i % 10) + "\">";
    deep_close += "</unknownElement>";
  }
  const std::string huge(8u << 20, 'v');
  struct Case
  {
    const char* what;
    std::string content;
    bool must_read; // every reader must succeed and give all four spectra
  } cases[] = {
    {"fileChecksum that does not match",
     replaced(t, "8a908dc1c5c31c43adca79dbe1a5b72e76686cb4", "0000000000000000000000000000000000000000"), true},
    {"fileChecksum that is not hexadecimal", replaced(t, "8a908dc1c5c31c43adca79dbe1a5b72e76686cb4", "<![CDATA[zz]]>"),
     true},
    {"20000 nested unknown elements in a spectrum",
     replaced(t, second_spectrum, second_spectrum + deep_open + deep_close), false},
    {"8 MB attribute value", replaced(t, "value=\"spectrum with no data\"", "value=\"" + huge + "\""), true},
    {"8 MB attribute value on the spectrum element",
     replaced(t, second_spectrum, "<spectrum index=\"1\" id=\"scan=20\" defaultArrayLength=\"10\" junk=\"" + huge + "\">"),
     false},
    {"8 MB of white space in binary text", replaced(t, kFirstMz, kFirstMz.substr(0, 40) + std::string(8u << 20, ' ') +
                                                                        kFirstMz.substr(40)),
     false},
    {"8 MB of text between elements", replaced(t, second_spectrum, second_spectrum + huge), false},
  };
  for (Reader reader : kReaders)
  {
    for (const Case& c : cases)
    {
      SCOPED_TRACE(std::string(readerName(reader)) + ": " + c.what);
      ReadResult r = readDamaged(reader, c.content);
      if (c.must_read)
      {
        EXPECT_TRUE(r.failure.empty()) << r.failure;
        EXPECT_TRUE(r.item_failures.empty());
        EXPECT_EQ(r.spectra.size(), 4u);
      }
      expectSubsetOf(r, reference(reader));
    }
  }
}

// An external entity must never bring another file's content into what is read.
TEST(HostileFiles, ExternalEntitiesAreNotResolved)
{
  ScratchFile secret("TOP-SECRET-CONTENT", ".txt");
  const std::string doctype = "<!DOCTYPE indexedmzML [ <!ENTITY leak SYSTEM \"file://" + secret.path() +
                              "\"> <!ENTITY local SYSTEM \"" + secret.path() + "\"> ]>\n";
  std::string t = tiny();
  t.insert(t.find("<indexedmzML"), doctype);
  const std::string in_value = replaced(t, "value=\"spectrum with no data\"", "value=\"&leak;\"");
  const std::string in_text = replaced(t, "<userParam name=\"example\" value=\"spectrum with no data\"/>",
                                       "<userParam name=\"example\" value=\"x\"/>&local;");
  const std::string in_binary = replaced(t, kFirstMz, "&leak;" + kFirstMz.substr(6));
  for (const std::string* content : {&in_value, &in_text, &in_binary})
  {
    ScratchFile file(*content);
    for (Reader reader : kReaders)
    {
      SCOPED_TRACE(readerName(reader));
      ReadResult r = readWith(reader, file.path());
      expectFailuresNameFile(r, file.path());
      expectSubsetOf(r, reference(reader));
      for (const std::string& w : r.warnings) { EXPECT_EQ(w.find("TOP-SECRET"), std::string::npos) << w; }
      EXPECT_EQ(r.failure.find("TOP-SECRET"), std::string::npos) << r.failure;
    }
    // Whatever load keeps of the entity's user parameter, it is not the other file's text.
    LogCatcher quiet;
    MzMLFile f;
    MzMLFile::MapType exp;
    try
    {
      f.load(file.path(), exp);
    }
    catch (const Exception::BaseException&)
    {
    }
    for (const auto& s : exp)
    {
      if (s.metaValueExists("example"))
      {
        EXPECT_EQ(s.getMetaValue("example").toString().find("TOP-SECRET"), std::string::npos);
      }
    }
  }
}

// Single flipped bytes in the header, the markup of spectra and the binary text. A flip may turn
// base64 into other valid base64, so only the invariants are checked, not the values.
class FlippedByte : public ::testing::TestWithParam<Reader>
{
};

TEST_P(FlippedByte, EndsCleanly)
{
  const Reader reader = GetParam();
  const std::string& t = tiny();
  const std::size_t binary_at = t.find(kFirstMz);
  std::mt19937 rng(20261220);
  struct Region
  {
    const char* what;
    std::size_t begin, end;
  } regions[] = {
    {"header", 0, t.find("<run ")},
    {"spectrum markup", t.find("<spectrum index=\"0\""), binary_at},
    {"binary text", binary_at, binary_at + kFirstMz.size()},
    {"index", t.find("<indexList"), t.size()},
  };
  const char replacements[] = {'\0', '<', '>', '"', '&', '=', '9', '-', 'Z', '\xff', '/', ' '};
  for (const Region& region : regions)
  {
    for (int k = 0; k < 30; ++k)
    {
      std::string damaged = t;
      const std::size_t at = std::uniform_int_distribution<std::size_t>(region.begin, region.end - 1)(rng);
      damaged[at] = replacements[std::uniform_int_distribution<std::size_t>(0, sizeof(replacements) - 1)(rng)];
      SCOPED_TRACE(std::string(readerName(reader)) + ": " + region.what + " byte " + std::to_string(at));
      readDamaged(reader, damaged);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, FlippedByte, ::testing::ValuesIn(kReaders), readerParamName);

// The PSI example gzip-compressed, then cut short at many points or with single bytes changed in
// its compressed data. Every reader reports a failure naming the file (a change anywhere after the
// header is caught at the latest by the member's checksum); what came out before is the intact
// file's for the readers that hand out nothing until the end, and for every reader when cut.
class CompressedFile : public ::testing::TestWithParam<Reader>
{
};

TEST_P(CompressedFile, DamageIsReported)
{
  const Reader reader = GetParam();
  std::ostringstream packed_stream;
  {
    GzipOutputBuffer gzip(packed_stream);
    std::ostream out(&gzip);
    out << tiny();
    out.flush();
    ASSERT_TRUE(gzip.finish());
  }
  const std::string packed = packed_stream.str();
  const bool intact_until_the_end = reader == Reader::Load || reader == Reader::Indexed || reader == Reader::OnDisc;
  auto expectFailure = [&](const ReadResult& r, const std::string& path) {
    if (reader == Reader::Indexed) { EXPECT_FALSE(r.opened); }
    else { EXPECT_FALSE(r.failure.empty()); }
    std::string said = r.failure + "\n" + r.open_error;
    for (const std::string& w : r.warnings) said += "\n" + w;
    EXPECT_NE(said.find(path), std::string::npos) << said;
  };
  for (std::size_t k = 1; k <= 24; ++k)
  {
    const std::size_t cut = k == 24 ? packed.size() - 1 : packed.size() * k / 24;
    SCOPED_TRACE(std::string(readerName(reader)) + " cut at " + std::to_string(cut));
    ScratchFile file(packed.substr(0, cut));
    ReadResult r = readWith(reader, file.path());
    expectFailure(r, file.path());
    EXPECT_NE((r.failure + r.open_error).find("gzip compression"), std::string::npos);
    expectSubsetOf(r, reference(reader));
  }
  std::mt19937 rng(20261221);
  for (int k = 0; k < 40; ++k)
  {
    std::string damaged = packed;
    const std::size_t at = std::uniform_int_distribution<std::size_t>(10, packed.size() - 1)(rng);
    damaged[at] = char(damaged[at] ^ (1 + rng() % 255));
    SCOPED_TRACE(std::string(readerName(reader)) + " byte " + std::to_string(at));
    ScratchFile file(damaged);
    const ReadResult r = readWith(reader, file.path());
    expectFailuresNameFile(r, file.path());
    expectFailure(r, file.path());
    if (intact_until_the_end) expectSubsetOf(r, reference(reader));
  }
  // A compressed file followed by something else.
  ScratchFile tail(packed + "<mzML/>");
  expectFailure(readWith(reader, tail.path()), tail.path());
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, CompressedFile, ::testing::ValuesIn(kReaders), readerParamName);
