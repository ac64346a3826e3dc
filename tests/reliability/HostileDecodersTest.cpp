// The binary-array decoders on hostile input: declared lengths far beyond the data, zlib streams
// that inflate a thousandfold, and numpress bytes that do not decode. Each must end in a
// ConversionError and must not size anything from the declared length.
#include "AllocationWatch.h"

#include <varnel/FORMAT/Base64.h>
#include <varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>
#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/core/concept/Exception.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Varnel;
using namespace Varnel::Test;
using Varnel::Internal::BinaryArrayEncoding;
using BD = Varnel::Internal::MzMLHandlerHelper::BinaryData;

namespace
{
  String base64Of(const std::string& bytes)
  {
    String out;
    Base64::encodeBase64(bytes.data(), bytes.size(), out);
    return out;
  }

  // 64 MB of zero bytes: about 64 kB of zlib data, a valid array of 8 million doubles.
  const std::string& zlibBomb()
  {
    static const std::string bomb = [] {
      const std::string zeros(std::size_t(64) << 20, '\0');
      std::string packed;
      Base64::compress(zeros.data(), zeros.size(), packed);
      return packed;
    }();
    return bomb;
  }

  const std::string kFifteenDoubles =
    "AAAAAAAAAAAAAAAAAADwPwAAAAAAAABAAAAAAAAACEAAAAAAAAAQQAAAAAAAABRAAAAAAAAAGEAAAAAAAAAcQAAAAAAAACBAAAAAAAAAIkAA"
    "AAAAAAAkQAAAAAAAACZAAAAAAAAAKEAAAAAAAAAqQAAAAAAAACxA";
}

TEST(HostileDecoders, RawDecoderNeverSizesFromTheDeclaredLength)
{
  ASSERT_LT(zlibBomb().size(), std::size_t(1) << 20);
  BinaryArrayEncoding::Encoding plain64{64, false, false, BinaryArrayEncoding::Numpress::None};
  BinaryArrayEncoding::Encoding zlib64{64, false, true, BinaryArrayEncoding::Numpress::None};
  BinaryArrayEncoding::Encoding linear{0, false, false, BinaryArrayEncoding::Numpress::Linear};
  const String bomb = base64Of(zlibBomb());
  struct Case
  {
    const char* what;
    std::string text;
    BinaryArrayEncoding::Encoding encoding;
    std::size_t expected;
  } cases[] = {
    {"15 values declared as 2^31", kFifteenDoubles, plain64, std::size_t(1) << 31},
    {"15 values declared as the largest size", kFifteenDoubles, plain64, std::numeric_limits<std::size_t>::max()},
    {"zlib bomb declared as 15 values", bomb, zlib64, 15},
    {"numpress header only, 2^31 declared", base64Of(std::string(8, '\x7f')), linear, std::size_t(1) << 31},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    AllocationWatch::reset();
    EXPECT_THROW(BinaryArrayEncoding::decode(c.text, c.encoding, c.expected), Exception::ConversionError);
    if (AllocationWatch::available())
    {
      // Room for the text itself and a small multiple of the 15 values; nothing near 2^31 * 8.
      EXPECT_LT(AllocationWatch::largest(), std::size_t(4) << 20);
    }
  }
}

// The handler's decoder takes a length from the file only as a hint for plain arrays: a wrong
// one neither allocates for the count nor loses values. A zlib array inflates no further than
// its declared length allows; undecodable arrays raise.
TEST(HostileDecoders, HandlerDecoderTreatsLengthsAsHints)
{
  auto record = [](const std::string& text, bool zlib, std::uint64_t size) {
    BD r;
    r.base64 = text;
    r.precision = BD::PRE_64;
    r.data_type = BD::DT_FLOAT;
    r.compression = zlib;
    r.size = size;
    r.meta.setName("m/z array");
    return r;
  };
  for (std::uint64_t size : {std::uint64_t(8), std::uint64_t(1) << 31, std::numeric_limits<std::uint64_t>::max()})
  {
    SCOPED_TRACE(size);
    std::string packed;
    const std::string raw = [] {
      std::string bytes;
      Base64::decodeBase64(kFifteenDoubles, bytes);
      return bytes;
    }();
    Base64::compress(raw.data(), raw.size(), packed);
    std::vector<BD> data{record(kFifteenDoubles, false, size), record(base64Of(packed), true, size)};
    AllocationWatch::reset();
    Internal::MzMLHandlerHelper::decodeBase64Arrays(data);
    if (AllocationWatch::available()) { EXPECT_LT(AllocationWatch::largest(), std::size_t(1) << 20); }
    ASSERT_EQ(data[0].floats_64.size(), 15u);
    EXPECT_EQ(data[1].floats_64, data[0].floats_64);
    EXPECT_EQ(data[0].floats_64[14], 14.0);
  }
  struct Bad
  {
    const char* what;
    BD record;
  } bad[] = {
    {"text outside base64", record("!!!!" + kFifteenDoubles.substr(4), false, 15)},
    {"plain bytes marked as zlib", record(kFifteenDoubles, true, 15)},
    {"a byte count that is not whole values", record(kFifteenDoubles.substr(0, 156) + "AA==", false, 15)},
    {"truncated zlib stream", record(base64Of(zlibBomb().substr(0, 100)), true, 15)},
    {"zlib stream longer than its declared length", record(base64Of(zlibBomb()), true, 15)},
    {"zlib array of 15 values declared as none", record(base64Of([] {
       std::string raw, packed;
       Base64::decodeBase64(kFifteenDoubles, raw);
       Base64::compress(raw.data(), raw.size(), packed);
       return packed;
     }()), true, 0)},
  };
  for (Bad& b : bad)
  {
    SCOPED_TRACE(b.what);
    std::vector<BD> data{b.record};
    AllocationWatch::reset();
    EXPECT_THROW(Internal::MzMLHandlerHelper::decodeBase64Arrays(data), Exception::ConversionError);
    if (AllocationWatch::available()) { EXPECT_LT(AllocationWatch::largest(), std::size_t(1) << 20); }
  }
  std::vector<BD> numpress{record(base64Of(std::string(3, '\x01')), false, 1u << 31)};
  numpress[0].np_compression = MSNumpressCoder::LINEAR;
  EXPECT_THROW(Internal::MzMLHandlerHelper::decodeBase64Arrays(numpress), Exception::ConversionError);
}
