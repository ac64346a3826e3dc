/*
 * Checks how binary data arrays are described by their terms, decoded, and described again for
 * writing. For whole files, a small SAX handler collects one record per array, lets the helper
 * apply each term to the newest record, and gathers the base64 text. Decoding follows once parsing
 * is done, because terms and text must be complete by then. The other tests build records by hand
 * to pin down single terms, data kinds, error messages and the compression term, which must read
 * back to the settings it came from.
 */
#include <varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>

#include <varnel/FORMAT/Base64.h>
#include <varnel/core/metadata/PeakFileOptions.h>
#include <varnel/core/xml/XMLFile.h>
#include <varnel/core/xml/XMLHandler.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Varnel;
using Helper = Internal::MzMLHandlerHelper;
using BD = Helper::BinaryData;

namespace
{
  /// Collects the binary arrays of every spectrum of an mzML file, as the reader does.
  class ArrayCollector : public Internal::XMLHandler
  {
  public:
    explicit ArrayCollector(const String& file) : XMLHandler(file, "1.1.0") {}

    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const xercesc::Attributes& attributes) override
    {
      String name = string_manager_.convert(qname);
      // The name is pushed before the branches below run, so the parent of the current element is
      // at size() - 2.
      open_tag_stack_.push_back(name);
      if (name == "spectrum")
      {
        spectra.emplace_back();
        // The length stands on the spectrum element but is needed by its arrays, so it is
        // remembered until they start.
        length_ = String(attributeAsString_(attributes, "defaultArrayLength")).toInt64();
      }
      else if (name == "binaryDataArray" && !spectra.empty() && in_spectrum_)
      {
        // Terms and text that follow go to the last record, so the record has to be added when the
        // array element starts.
        spectra.back().emplace_back();
        spectra.back().back().size = std::uint64_t(length_);
      }
      else if (name == "cvParam" && open_tag_stack_.size() > 1 &&
               open_tag_stack_[open_tag_stack_.size() - 2] == "binaryDataArray" && in_spectrum_)
      {
        // The parent test lets in only the array's own terms; those of the spectrum or its scans
        // would otherwise be applied to an array.
        Helper::handleBinaryDataArrayCVParam(spectra.back(), attributeAsString_(attributes, "accession"), "",
                                             attributeAsString_(attributes, "name"));
      }
      if (name == "spectrumList")
      {
        in_spectrum_ = true;
      }
      // Comes last, when no converted string is needed any more.
      string_manager_.clear();
    }
    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
      if (open_tag_stack_.back() == "spectrumList")
      {
        in_spectrum_ = false;
      }
      open_tag_stack_.pop_back();
    }
    void characters(const XMLCh* const chars, const XMLSize_t length) override
    {
      if (!open_tag_stack_.empty() && open_tag_stack_.back() == "binary" && in_spectrum_)
      {
        // A SAX parser may deliver one text in several pieces, so each piece is appended rather
        // than assigned.
        Internal::StringManager::appendASCII(chars, length, spectra.back().back().base64);
      }
    }

    std::vector<std::vector<BD>> spectra;

  private:
    // True from the start of spectrumList to its end, not per spectrum. It keeps the arrays of
    // chromatograms from being added to the last spectrum.
    bool in_spectrum_ = false;
    long long length_ = 0;
  };

  class Reader : public Internal::XMLFile
  {
  public:
    std::vector<std::vector<BD>> arrays(const String& file)
    {
      ArrayCollector collector(file);
      parse_(file, &collector);
      for (auto& s : collector.spectra)
      {
        // Runs after the parse, since a record's text is complete only when its element has ended.
        Helper::decodeBase64Arrays(s);
      }
      return collector.spectra;
    }
  };

  // Finds an array by its canonical name. The index stays negative if there is none, and the
  // exception then fails the test. The result refers into the given vector, which must outlive it.
  const BD& named(const std::vector<BD>& arrays, const String& name)
  {
    bool is64 = true;
    int index = -1;
    Helper::computeDataProperties_(arrays, is64, index, name);
    if (index < 0)
    {
      throw std::runtime_error("no " + name);
    }
    return arrays[std::size_t(index)];
  }

  // Picks the sequence that the precision says was filled and widens 32-bit values, so arrays of
  // different precision can be compared.
  std::vector<double> values(const BD& b)
  {
    return b.precision == BD::PRE_64 ? b.floats_64 : std::vector<double>(b.floats_32.begin(), b.floats_32.end());
  }

  // Builds one record the way the reader does, from text and terms, without decoding it. The terms
  // are applied in the order given.
  BD record(const String& text, std::vector<const char*> accessions)
  {
    std::vector<BD> data(1);
    data[0].base64 = text;
    for (const char* a : accessions)
    {
      EXPECT_TRUE(Helper::handleBinaryDataArrayCVParam(data, a, "", "")) << a;
    }
    return data[0];
  }
}

TEST(MzMLHandlerHelper, NumpressArraysOfAnotherWriterMatchThePlainFile)
{
  Reader reader;
  const auto plain = reader.arrays(VARNEL_TEST_DATA_DIR "/mzml/small.mzML");
  const auto packed = reader.arrays(VARNEL_TEST_DATA_DIR "/mzml/small.numpress_zlib.mzML");
  ASSERT_EQ(plain.size(), 48u);
  ASSERT_EQ(packed.size(), plain.size());
  std::size_t peaks = 0, numpress_arrays = 0;
  for (std::size_t s = 0; s < plain.size(); ++s)
  {
    for (const char* name : {"m/z array", "intensity array"})
    {
      const BD& p = named(plain[s], name);
      const BD& q = named(packed[s], name);
      if (q.np_compression != MSNumpressCoder::NONE)
      {
        ++numpress_arrays;
        EXPECT_EQ(q.precision, BD::PRE_64); // numpress decodes to doubles whatever precision it names
      }
      const std::vector<double> a = values(p), b = values(q);
      ASSERT_EQ(a.size(), b.size()) << "spectrum " << s << " " << name;
      const bool mz = String(name) == "m/z array";
      for (std::size_t i = 0; i < a.size(); ++i)
      {
        // linear prediction: close to 1e-7 relative; short logged float: about 1e-4 relative
        const double tolerance = mz ? 1e-6 * std::fabs(a[i]) : 5e-4 * std::fabs(a[i]) + 1e-3;
        // An m/z of 500 may differ by 5e-4 and an intensity of 1000 by 0.501. The added 1e-3
        // leaves room near zero, where a relative bound alone would allow nothing.
        ASSERT_NEAR(a[i], b[i], tolerance) << "spectrum " << s << " " << name << " value " << i;
      }
      peaks += a.size();
    }
  }
  // Guards against a comparison that passes because hardly any values were read; m/z and intensity
  // values are counted separately.
  EXPECT_GT(peaks, 100000u);
  EXPECT_EQ(numpress_arrays, 88u); // 48 linear m/z arrays, 40 short logged float intensity arrays
}

TEST(MzMLHandlerHelper, TermsSetTheRecord)
{
  std::vector<BD> none;
  // Without a record there is nothing to apply the term to, so it is refused rather than starting
  // a record.
  EXPECT_FALSE(Helper::handleBinaryDataArrayCVParam(none, "MS:1000521", "", "32-bit float"));

  std::vector<BD> data(1);
  // These terms are turned down even though a record exists; the return value tells the caller
  // that the term was not taken up.
  EXPECT_FALSE(Helper::handleBinaryDataArrayCVParam(data, "MS:1000786", "", "non-standard data array"));
  EXPECT_FALSE(Helper::handleBinaryDataArrayCVParam(data, "MS:1000820", "", "flow rate array"));

  struct Row
  {
    const char* accession;
    BD::Precision precision;
    BD::DataType type;
    bool zlib;
    MSNumpressCoder::NumpressCompression np;
  };
  const Row rows[] = {
    {"MS:1000521", BD::PRE_32, BD::DT_FLOAT, false, MSNumpressCoder::NONE},
    {"MS:1000523", BD::PRE_64, BD::DT_FLOAT, false, MSNumpressCoder::NONE},
    {"MS:1000519", BD::PRE_32, BD::DT_INT, false, MSNumpressCoder::NONE},
    {"MS:1000522", BD::PRE_64, BD::DT_INT, false, MSNumpressCoder::NONE},
    {"MS:1001479", BD::PRE_NONE, BD::DT_STRING, false, MSNumpressCoder::NONE},
    {"MS:1000574", BD::PRE_NONE, BD::DT_NONE, true, MSNumpressCoder::NONE},
    {"MS:1002312", BD::PRE_NONE, BD::DT_NONE, false, MSNumpressCoder::LINEAR},
    {"MS:1002313", BD::PRE_NONE, BD::DT_NONE, false, MSNumpressCoder::PIC},
    {"MS:1002314", BD::PRE_NONE, BD::DT_NONE, false, MSNumpressCoder::SLOF},
    {"MS:1002746", BD::PRE_NONE, BD::DT_NONE, true, MSNumpressCoder::LINEAR},
    {"MS:1002747", BD::PRE_NONE, BD::DT_NONE, true, MSNumpressCoder::PIC},
    {"MS:1002748", BD::PRE_NONE, BD::DT_NONE, true, MSNumpressCoder::SLOF},
  };
  for (const Row& r : rows)
  {
    // A fresh record for each row means that the fields a term does not concern must still show
    // their defaults.
    std::vector<BD> one(1);
    // The name is passed empty, so the accession alone has to decide.
    ASSERT_TRUE(Helper::handleBinaryDataArrayCVParam(one, r.accession, "", "")) << r.accession;
    EXPECT_EQ(one[0].precision, r.precision) << r.accession;
    EXPECT_EQ(one[0].data_type, r.type) << r.accession;
    EXPECT_EQ(one[0].compression, r.zlib) << r.accession;
    EXPECT_EQ(one[0].np_compression, r.np) << r.accession;
  }
  // Names are canonical whatever the document spells; the term goes to the last record.
  data.resize(2);
  EXPECT_TRUE(Helper::handleBinaryDataArrayCVParam(data, "MS:1000514", "", "m/z Array"));
  // "No compression" counts as a known term although it leaves the record uncompressed.
  EXPECT_TRUE(Helper::handleBinaryDataArrayCVParam(data, "MS:1000576", "", "no compression"));
  EXPECT_EQ(data[1].meta.getName(), "m/z array");
  EXPECT_TRUE(data[0].meta.getName().empty());
  data.emplace_back();
  // Even an empty name in the document gives the canonical one.
  Helper::handleBinaryDataArrayCVParam(data, "MS:1000595", "", "");
  data.emplace_back();
  Helper::handleBinaryDataArrayCVParam(data, "MS:1000515", "", "");
  EXPECT_EQ(data[2].meta.getName(), "time array");

  bool is64 = true;
  int index = -1;
  Helper::computeDataProperties_(data, is64, index, "flow rate array");
  // A name that no record carries leaves the index at -1, which callers such as named() rely on.
  EXPECT_EQ(index, -1);
  data[3].precision = BD::PRE_32;
  Helper::computeDataProperties_(data, is64, index, "intensity array");
  // The fourth record is the intensity array, and its 32-bit precision has to turn is64 to false.
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(is64);
}

TEST(MzMLHandlerHelper, DecodesEachKindIntoExactlyOneSequence)
{
  Base64 b64;
  String text;
  std::vector<double> d = {1.5, -2.25, 1e300};
  // The last argument asks for zlib, which is why this record also gets the zlib term; the arrays
  // encoded below go without both.
  b64.encode(d, Base64::BYTEORDER_LITTLEENDIAN, text, true);
  std::vector<BD> data = {record(text, {"MS:1000523", "MS:1000574"})};
  // 1LL << 40 does not fit into 32 bits, so reading the array with the wrong width cannot give the
  // right values.
  std::vector<long long> i64 = {-7, 1LL << 40};
  b64.encodeIntegers(i64, Base64::BYTEORDER_LITTLEENDIAN, text);
  data.push_back(record(text, {"MS:1000522"}));
  std::vector<int> i32 = {3, -4, 5};
  b64.encodeIntegers(i32, Base64::BYTEORDER_LITTLEENDIAN, text);
  data.push_back(record(text, {"MS:1000519"}));
  std::vector<float> f = {0.5f};
  b64.encode(f, Base64::BYTEORDER_LITTLEENDIAN, text);
  data.push_back(record(text, {"MS:1000521"}));
  // The empty string in the middle must keep its place; dropping it would move "third" to the
  // second position.
  b64.encodeStrings({"first", "", "third"}, text);
  data.push_back(record(text, {"MS:1001479"}));
  // An empty text is valid and gives an array without values, not an error.
  data.push_back(record("", {"MS:1000523"}));
  data[0].floats_32 = {9.0f}; // stale values from elsewhere are dropped

  Helper::decodeBase64Arrays(data);
  EXPECT_EQ(data[0].floats_64, d);
  EXPECT_TRUE(data[0].floats_32.empty());
  EXPECT_EQ(data[1].ints_64, (std::vector<std::int64_t>{-7, 1LL << 40}));
  EXPECT_EQ(data[2].ints_32, (std::vector<std::int32_t>{3, -4, 5}));
  EXPECT_EQ(data[3].floats_32, f);
  EXPECT_EQ(data[4].decoded_char, (std::vector<String>{"first", "", "third"}));
  for (const BD& r : data)
  {
    // Each negated empty() adds 0 or 1, so the sum is the number of sequences holding values. It
    // is 0 for the empty array, hence the upper bound below.
    const std::size_t filled = !r.floats_32.empty() + !r.floats_64.empty() + !r.ints_32.empty() + !r.ints_64.empty() +
                               !r.decoded_char.empty();
    EXPECT_LE(filled, 1u);
  }
  EXPECT_EQ(data[5].floats_64.size(), 0u);
}

TEST(MzMLHandlerHelper, UndecodableArraysRaiseNamingTheArray)
{
  String zlib_text; // valid base64, but its bytes are no zlib stream
  // The base64 layer is sound here, so the failure has to come from the step after it.
  Base64::encodeBase64("not zlib", 8, zlib_text);
  const std::vector<std::pair<BD, const char*>> cases = {
    {record("AAA*AAAA", {"MS:1000523"}), "Invalid base64"},
    {record(zlib_text, {"MS:1000523", "MS:1000574"}), "zlib"},
    {record("AAAAAAA=", {"MS:1000523"}), "whole number"},         // 5 bytes of doubles
    {record("AAAAAAAAAAA=", {}), "no data type"},                 // nothing says how to read it
    {record("AQEBAQEBAQEBAQ==", {"MS:1002312"}), "Numpress"},     // 10 bytes: no linear stream
  };
  // The pair is copied because the cases are const and the record is given a name below.
  for (auto [r, expect] : cases)
  {
    r.meta.setName("m/z array");
    std::vector<BD> data = {r};
    try
    {
      Helper::decodeBase64Arrays(data);
      // Reached only when nothing was thrown. Another exception type would not be caught here and
      // would fail the test by itself.
      ADD_FAILURE() << expect;
    }
    catch (const Exception::ConversionError& e)
    {
      EXPECT_NE(std::string(e.getMessage()).find(expect), std::string::npos) << e.getMessage();
      // The message must quote the array's name, so a reader of the error can tell which array is
      // meant.
      EXPECT_NE(std::string(e.getMessage()).find("'m/z array'"), std::string::npos) << e.getMessage();
    }
  }
}

TEST(MzMLHandlerHelper, CompressionTerms)
{
  PeakFileOptions options;
  MSNumpressCoder::NumpressConfig np;
  struct Row
  {
    bool zlib;
    MSNumpressCoder::NumpressCompression kind;
    // When false, the kind is ignored and just the zlib setting decides, as the last two rows show
    // with SLOF and PIC.
    bool use_numpress;
    const char* accession;
  };
  const Row rows[] = {
    {false, MSNumpressCoder::NONE, true, "MS:1000576"},   {true, MSNumpressCoder::NONE, true, "MS:1000574"},
    {false, MSNumpressCoder::LINEAR, true, "MS:1002312"}, {true, MSNumpressCoder::LINEAR, true, "MS:1002746"},
    {false, MSNumpressCoder::PIC, true, "MS:1002313"},    {true, MSNumpressCoder::PIC, true, "MS:1002747"},
    {false, MSNumpressCoder::SLOF, true, "MS:1002314"},   {true, MSNumpressCoder::SLOF, true, "MS:1002748"},
    {true, MSNumpressCoder::SLOF, false, "MS:1000574"},   {false, MSNumpressCoder::PIC, false, "MS:1000576"},
  };
  for (const Row& r : rows)
  {
    // Options and configuration are shared by all rows, so each row sets both again.
    options.setCompression(r.zlib);
    np.np_compression = r.kind;
    const String term = Helper::getCompressionTerm_(options, np, r.use_numpress);
    EXPECT_TRUE(term.hasPrefix("<cvParam cvRef=\"MS\" accession=\"" + std::string(r.accession) + "\" name=\"")) << term;
    EXPECT_TRUE(term.hasSuffix("\" />")) << term;
    // Each term must be the one the reader maps back to the same settings.
    std::vector<BD> back(1);
    // An accession such as "MS:1002746" has ten characters. The search skips cvRef="MS" because no
    // colon follows there.
    const String accession = term.substr(term.find("MS:"), 10);
    ASSERT_TRUE(Helper::handleBinaryDataArrayCVParam(back, accession, "", ""));
    EXPECT_EQ(back[0].compression, r.zlib);
    EXPECT_EQ(back[0].np_compression, r.use_numpress ? r.kind : MSNumpressCoder::NONE);
  }
  options.setCompression(true);
  np.np_compression = MSNumpressCoder::LINEAR;
  // The loop checks only the frame and the accession; here the full text, name included, is fixed
  // for one case.
  EXPECT_EQ(Helper::getCompressionTerm_(options, np, true),
            "<cvParam cvRef=\"MS\" accession=\"MS:1002746\" name=\"MS-Numpress linear prediction compression followed "
            "by zlib compression\" />");
}
