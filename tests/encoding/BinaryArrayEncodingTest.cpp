/*
 * Checks how the accession terms on a binary data array select its decoding, and how large a
 * buffer its inflation may ask for. Terms are applied one by one to an Encoding, which gathers
 * number width, zlib and numpress kind; decoding then undoes base64, zlib and numpress in that
 * order. The same terms go through the codec directly, through the mzML handler's helper and
 * through a whole file load, and the results must agree. The helpers at the top produce raw
 * numpress bytes and pick accessions out of the writer's XML.
 */
#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/FORMAT/Base64.h>
#include <varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>
#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/metadata/PeakFileOptions.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <iterator>
#include <limits>
#include <random>

using namespace Varnel;
using Codec = Internal::BinaryArrayEncoding;
using Helper = Internal::MzMLHandlerHelper;
using BD = Helper::BinaryData;

namespace
{
  // Returns the text between the quotes of the first accession attribute, which has to be present;
  // later terms in the same string are ignored.
  std::string accessionIn(const std::string& cv_param)
  {
    const std::string key = "accession=\"";
    const std::size_t at = cv_param.find(key) + key.size();
    return cv_param.substr(at, cv_param.find('"', at) - at);
  }

  /// Values that make numpress write its longest codes: large jumps of alternating sign.
  std::vector<double> rough(std::size_t n)
  {
    // The fixed seed gives the same values on each run, so a failing size can be reproduced.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> value(0, 2e4);
    std::vector<double> v(n);
    for (double& x : v) x = value(rng);
    return v;
  }

  // Yields the bare numpress bytes, before zlib and base64. Tests add those layers themselves or
  // compare the length with the predicted inflated size.
  std::string numpressBytes(const std::vector<double>& values, MSNumpressCoder::NumpressCompression kind)
  {
    MSNumpressCoder::NumpressConfig config;
    config.np_compression = kind;
    config.estimate_fixed_point = true;
    config.numpressErrorTolerance = -1;
    String encoded;
    MSNumpressCoder().encodeNP_(values, encoded, config);
    return encoded;
  }
}

// Every term the handler reads is the codec's, with the same meaning; the reader and the writer
// agree: each compression term the writer puts on an array reads back as what it was written for.
TEST(BinaryArrayEncoding, TermTableReadBothWays)
{
  struct Row
  {
    const char* accession;
    int bits;
    bool integer, text, zlib;
    Codec::Numpress numpress;
    Codec::ArrayKind kind;
  };
  using N = Codec::Numpress;
  using K = Codec::ArrayKind;
  // A zero width means that the term says nothing about the number type. The combined terms set
  // two fields at once: MS:1002746 stands for both zlib and Linear. MS:1000576 changes no field
  // but must still be known.
  const Row rows[] = {
    {"MS:1000521", 32, false, false, false, N::None, K::None},
    {"MS:1000523", 64, false, false, false, N::None, K::None},
    {"MS:1000519", 32, true, false, false, N::None, K::None},
    {"MS:1000522", 64, true, false, false, N::None, K::None},
    {"MS:1001479", 0, false, true, false, N::None, K::None},
    {"MS:1000574", 0, false, false, true, N::None, K::None},
    {"MS:1000576", 0, false, false, false, N::None, K::None},
    {"MS:1002312", 0, false, false, false, N::Linear, K::None},
    {"MS:1002313", 0, false, false, false, N::Pic, K::None},
    {"MS:1002314", 0, false, false, false, N::Slof, K::None},
    {"MS:1002746", 0, false, false, true, N::Linear, K::None},
    {"MS:1002747", 0, false, false, true, N::Pic, K::None},
    {"MS:1002748", 0, false, false, true, N::Slof, K::None},
    {"MS:1000514", 0, false, false, false, N::None, K::Mz},
    {"MS:1000515", 0, false, false, false, N::None, K::Intensity},
    {"MS:1000595", 0, false, false, false, N::None, K::Time},
  };

  // Together with the lookup of each row below, equal counts mean that the codec has no term this
  // table lacks; a term added there needs a row here.
  EXPECT_EQ(Codec::terms().size(), std::size(rows));
  for (const Row& r : rows)
  {
    SCOPED_TRACE(r.accession);
    ASSERT_NE(Codec::findTerm(r.accession), nullptr);
    // A fresh Encoding for each row shows the effect of that term alone.
    Codec::Encoding e;
    // Terms that tell what the array holds (m/z, intensity, time) are in the table too, but
    // applyTerm() returns false for them and leaves the encoding as it was.
    EXPECT_EQ(Codec::applyTerm(e, r.accession), r.kind == K::None);
    EXPECT_EQ(e.bits, r.bits);
    EXPECT_EQ(e.integer, r.integer);
    EXPECT_EQ(e.text, r.text);
    EXPECT_EQ(e.zlib, r.zlib);
    EXPECT_EQ(e.numpress, r.numpress);
    EXPECT_EQ(Codec::arrayKind(r.accession), r.kind);
    std::vector<BD> record(1);
    EXPECT_TRUE(Helper::handleBinaryDataArrayCVParam(record, r.accession, "", ""));
  }
  EXPECT_EQ(Codec::findTerm("MS:1000820"), nullptr); // flow rate array: an array of no fixed place
  EXPECT_EQ(Codec::findTerm("IMS:1000101"), nullptr);
  // External data has a check of its own: the accession that findTerm() has just failed to find is
  // recognised here.
  EXPECT_TRUE(Codec::isExternalDataTerm("IMS:1000101"));

  for (bool zlib : {false, true})
  {
    PeakFileOptions options;
    options.setCompression(zlib);
    for (auto kind : {MSNumpressCoder::NONE, MSNumpressCoder::LINEAR, MSNumpressCoder::PIC, MSNumpressCoder::SLOF})
    {
      MSNumpressCoder::NumpressConfig config;
      config.np_compression = kind;
      // Only the first accession is read back, so for zlib with LINEAR that single term has to set
      // both fields.
      const std::string accession = accessionIn(Helper::getCompressionTerm_(options, config));
      SCOPED_TRACE(accession);
      Codec::Encoding e;
      ASSERT_TRUE(Codec::applyTerm(e, accession));
      EXPECT_EQ(e.zlib, zlib);
      EXPECT_EQ(Codec::coderKind(e.numpress), kind);
    }
  }
}

// Zlib and a numpress kind named by two terms both apply, in either order, and "no compression"
// beside them takes nothing away: the handler, the indexed reader and the command read alike.
TEST(BinaryArrayEncoding, CompressionTermsAddUp)
{
  const std::vector<double> values{100.5, 101.25, 102.125, 250.0625, 251.5};
  std::string packed;
  const std::string bytes = numpressBytes(values, MSNumpressCoder::LINEAR);
  // The layers go on as numpress, then zlib, then base64, whatever order the terms are listed in.
  Base64::compress(bytes.data(), bytes.size(), packed);
  String text;
  Base64::encodeBase64(packed.data(), packed.size(), text);

  // In the last two lists "no compression" comes after a term that names zlib; if it reset the
  // encoding, the bytes would be taken as not deflated and decoding would go wrong.
  const std::vector<std::vector<const char*>> orders = {{"MS:1000574", "MS:1002312"},
                                                        {"MS:1002312", "MS:1000574"},
                                                        {"MS:1002746", "MS:1000576"},
                                                        {"MS:1000574", "MS:1000576", "MS:1002312"}};
  for (const auto& terms : orders)
  {
    SCOPED_TRACE(terms.front());
    std::vector<BD> data(1);
    data[0].base64 = text;
    data[0].size = values.size();
    for (const char* t : terms) ASSERT_TRUE(Helper::handleBinaryDataArrayCVParam(data, t, "", ""));
    Helper::decodeBase64Arrays(data);
    ASSERT_EQ(data[0].floats_64.size(), values.size());
    // Linear numpress stores scaled, rounded numbers, so values come back close but not identical.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(data[0].floats_64[i], values[i], 1e-4);

    // The same terms once more, straight through the codec without the handler's record.
    Codec::Encoding e;
    for (const char* t : terms) Codec::applyTerm(e, t);
    EXPECT_EQ(Codec::decode(text, e, values.size()).size(), values.size());
  }
}

// Another writer's numpress+zlib file, its one term per array written as zlib followed by the
// numpress kind (as older writers did), loads as the file itself does.
TEST(BinaryArrayEncoding, ZlibNamedBeforeNumpressLoads)
{
  std::ifstream in(std::string(VARNEL_TEST_DATA_DIR) + "/mzml/small.numpress_zlib.mzML", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string original = buffer.str();
  std::string split = original;
  const std::pair<std::string, std::string> kinds[] = {
    {"MS:1002746", "MS:1002312"}, {"MS:1002748", "MS:1002314"}};
  std::size_t replaced = 0;
  for (const auto& [both, numpress] : kinds)
  {
    for (std::size_t at = split.find(both); at != std::string::npos; at = split.find(both, at))
    {
      // The match lies inside an attribute, so the element is widened to its opening '<' and past
      // its closing "/>" before it is replaced as a whole.
      const std::size_t begin = split.rfind('<', at), end = split.find("/>", at) + 2;
      const std::string terms = "<cvParam cvRef=\"MS\" accession=\"MS:1000574\" name=\"zlib compression\"/>"
                                "<cvParam cvRef=\"MS\" accession=\"" + numpress + "\" name=\"\"/>";
      split.replace(begin, end - begin, terms);
      // The replacement changes the length of the text, so the search goes on right behind the
      // inserted terms and not at the old offset.
      at = begin + terms.size();
      ++replaced;
    }
  }
  // Without a replacement both texts would be identical and the comparison below would prove
  // nothing.
  ASSERT_GT(replaced, 0u);

  MzMLFile::MapType expected, got;
  MzMLFile().loadBuffer(original, "original", expected);
  MzMLFile().loadBuffer(split, "split", got);
  ASSERT_GT(expected.size(), 0u);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
  {
    ASSERT_EQ(got[i].size(), expected[i].size()) << i;
    for (std::size_t p = 0; p < expected[i].size(); ++p)
    {
      // Exact equality is right although numpress is lossy: both texts hold the same encoded bytes
      // and differ only in the terms that describe them.
      EXPECT_EQ(got[i][p].getMz(), expected[i][p].getMz());
      EXPECT_EQ(got[i][p].getIntensity(), expected[i][p].getIntensity());
    }
  }
}

// A numpress array inflates into a buffer it fits: the first size covers the longest output its
// kind can have (2 bytes a value does not) and stays within the bound of every inflate.
TEST(BinaryArrayEncoding, NumpressInflatesIntoOneBuffer)
{
  const struct
  {
    MSNumpressCoder::NumpressCompression kind;
    Codec::Numpress numpress;
  } kinds[] = {{MSNumpressCoder::LINEAR, Codec::Numpress::Linear},
               {MSNumpressCoder::PIC, Codec::Numpress::Pic},
               {MSNumpressCoder::SLOF, Codec::Numpress::Slof}};
  // The shortest arrays matter because the fixed leading bytes of the linear and slof formats
  // weigh most there: the bytes per value are far higher for one value than for a thousand.
  for (std::size_t n : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(1000)})
  {
    std::vector<double> values = rough(n);
    for (const auto& k : kinds)
    {
      SCOPED_TRACE(std::to_string(n) + " values, kind " + std::to_string(int(k.kind)));
      const std::string bytes = numpressBytes(values, k.kind);
      ASSERT_FALSE(bytes.empty());
      Codec::Encoding e;
      e.zlib = true;
      e.numpress = k.numpress;
      // Passing the full uncompressed length as the compressed one keeps the cap by compressed
      // bytes out of play, so the size reckoned from the value count is what gets tested.
      const std::size_t compressed_big_enough = bytes.size();
      EXPECT_GE(Codec::inflatedSize(e, n, compressed_big_enough), bytes.size());
      EXPECT_LE(Codec::inflatedSize(e, n, compressed_big_enough), Codec::inflateLimit(n));
      if (k.kind == MSNumpressCoder::PIC && n == 1000)
      {
        // Confirms that the rough values really reach the long codes: the 1000 values take more
        // than 2000 bytes.
        EXPECT_GT(bytes.size(), 2 * n);
      }
    }
  }
  // The size follows the compressed bytes too, so that a wrong count allocates nothing.
  Codec::Encoding linear;
  linear.numpress = Codec::Numpress::Linear;
  // Ten compressed bytes cap the size at 10 * 1032 + 64 = 10384 bytes, though the count claims
  // 2^40 values.
  EXPECT_EQ(Codec::inflatedSize(linear, std::uint64_t(1) << 40, 10), 10u * 1032 + 64);
  // Multiplying the largest count by a number of bytes per value would wrap around in 64 bits,
  // possibly to a small size; the cap must come out here as well.
  EXPECT_EQ(Codec::inflatedSize(linear, std::numeric_limits<std::uint64_t>::max(), 10), 10u * 1032 + 64);
}
