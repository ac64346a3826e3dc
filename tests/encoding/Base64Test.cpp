#include <varnel/FORMAT/Base64.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Varnel;

namespace
{
  template <typename T>
  std::vector<T> randomFloats(std::size_t n, unsigned seed)
  {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<T> dist(-1e6, 1e6);
    std::vector<T> v(n);
    for (T& x : v)
    {
      x = dist(rng);
    }
    return v;
  }

  template <typename T>
  void expectBitExact(const std::vector<T>& a, const std::vector<T>& b)
  {
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(T)));
  }
}

TEST(Base64, KnownTextsAndPadding)
{
  // The classic test vectors: every padding case.
  const std::pair<const char*, const char*> vectors[] = {
    {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : vectors)
  {
    String out;
    Base64::encodeBase64(plain, std::strlen(plain), out);
    EXPECT_EQ(out, text);
    std::string back;
    Base64::decodeBase64(text, back);
    EXPECT_EQ(back, plain);
  }
  // Three doubles fill 24 bytes: 32 characters, no padding; one float: 8 characters ending in "==".
  Base64 b64;
  String out;
  std::vector<double> three = {1.0, 2.0, 3.0};
  b64.encode(three, Base64::BYTEORDER_LITTLEENDIAN, out);
  EXPECT_EQ(out.size(), 32u);
  EXPECT_EQ(out.find('='), std::string::npos);
  std::vector<float> one = {1.5f};
  b64.encode(one, Base64::BYTEORDER_LITTLEENDIAN, out);
  EXPECT_EQ(out, "AADAPw==");
  std::vector<float> none;
  b64.encode(none, Base64::BYTEORDER_LITTLEENDIAN, out, true);
  EXPECT_EQ(out, "");
}

TEST(Base64, RandomValuesRoundTripBitExact)
{
  Base64 b64;
  for (bool zlib : {false, true})
  {
    for (std::size_t n : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(1000)})
    {
      String text;
      auto d = randomFloats<double>(n, unsigned(n));
      d[0] = std::numeric_limits<double>::quiet_NaN();
      auto d_in = d;
      b64.encode(d_in, Base64::BYTEORDER_LITTLEENDIAN, text, zlib);
      std::vector<double> d_out;
      b64.decode(text, Base64::BYTEORDER_LITTLEENDIAN, d_out, zlib);
      expectBitExact(d, d_out);

      auto f = randomFloats<float>(n, unsigned(n + 7));
      auto f_in = f;
      b64.encode(f_in, Base64::BYTEORDER_BIGENDIAN, text, zlib);
      std::vector<float> f_out;
      b64.decode(text, Base64::BYTEORDER_BIGENDIAN, f_out, zlib);
      expectBitExact(f, f_out);

      std::mt19937_64 rng(n);
      std::vector<long long> i(n);
      for (long long& x : i)
      {
        x = static_cast<long long>(rng());
      }
      i[0] = std::numeric_limits<long long>::min();
      auto i_in = i;
      b64.encodeIntegers(i_in, Base64::BYTEORDER_LITTLEENDIAN, text, zlib);
      std::vector<long long> i_out;
      b64.decodeIntegers(text, Base64::BYTEORDER_LITTLEENDIAN, i_out, zlib);
      expectBitExact(i, i_out);
    }
  }
}

TEST(Base64, BigEndianReversesEachValue)
{
  Base64 b64;
  std::vector<double> v = {1.0};
  String text;
  b64.encode(v, Base64::BYTEORDER_BIGENDIAN, text);
  EXPECT_EQ(text, "P/AAAAAAAAA="); // 3F F0 00 .. : the IEEE bytes of 1.0, highest first
  std::vector<int> ints;
  b64.decodeIntegers(String("AAAAAQ=="), Base64::BYTEORDER_BIGENDIAN, ints);
  EXPECT_EQ(ints, std::vector<int>{1});
}

TEST(Base64, StringsWithZeroBytes)
{
  Base64 b64;
  const std::vector<String> in = {"alpha", "", "b\xc3\xa9ta", "x"};
  for (bool zlib : {false, true})
  {
    String text;
    b64.encodeStrings(in, text, zlib);
    std::vector<String> out;
    b64.decodeStrings(text, out, zlib);
    EXPECT_EQ(out, in);
  }
  String text;
  b64.encodeStrings({"ab", "cd"}, text, false, false);
  EXPECT_EQ(text, "YWJjZA=="); // concatenated without separators
  std::vector<String> out;
  b64.decodeStrings(text, out);
  EXPECT_EQ(out, std::vector<String>{"abcd"}); // a last piece without zero byte is kept
}

TEST(Base64, WhiteSpaceInsideTheTextIsSkipped)
{
  std::string out;
  Base64::decodeBase64("\n  Zm9v\r\n YmFy\t\n", out);
  EXPECT_EQ(out, "foobar");
  Base64::decodeBase64(" \n ", out);
  EXPECT_EQ(out, "");
}

TEST(Base64, BadInputRaisesConversionError)
{
  Base64 b64;
  const char* bad_texts[] = {
    "Zm9",        // length not a multiple of 4
    "Zm9*",       // character outside the alphabet
    "Zg==Zm9v",   // padding inside
    "Z===",       // too much padding
    "Zm\x01v",     // control character
  };
  for (const char* t : bad_texts)
  {
    std::string out;
    EXPECT_THROW(Base64::decodeBase64(t, out), Exception::ConversionError) << t;
  }
  // Five bytes are no whole number of floats or doubles.
  std::vector<float> f;
  EXPECT_THROW(b64.decode(String("AAAAAAA="), Base64::BYTEORDER_LITTLEENDIAN, f), Exception::ConversionError);
  // Valid base64, but not a zlib stream; and a truncated zlib stream.
  std::vector<double> d;
  EXPECT_THROW(b64.decode(String("Zm9vYmFy"), Base64::BYTEORDER_LITTLEENDIAN, d, true), Exception::ConversionError);
  std::vector<double> values(100, 3.25);
  String text;
  b64.encode(values, Base64::BYTEORDER_LITTLEENDIAN, text, true);
  std::string bytes;
  Base64::decodeBase64(text, bytes);
  bytes.resize(bytes.size() / 2);
  String truncated;
  Base64::encodeBase64(bytes.data(), bytes.size(), truncated);
  EXPECT_THROW(b64.decode(truncated, Base64::BYTEORDER_LITTLEENDIAN, d, true), Exception::ConversionError);
}

TEST(Base64, InflateGrowsBeyondTheHint)
{
  std::string big(1 << 20, 'a');
  std::string packed, back;
  Base64::compress(big.data(), big.size(), packed);
  ASSERT_LT(packed.size(), big.size() / 100);
  Base64::inflate(packed.data(), packed.size(), back, 16);
  EXPECT_EQ(back, big);
}

// What compress() writes is an ordinary zlib stream: zlib's own uncompress() gives back the bytes,
// for nothing, one byte, incompressible values and long runs alike.
TEST(Base64, CompressedArraysAreZlibStreams)
{
  const std::vector<double> values = randomFloats<double>(100000, 7);
  const std::string inputs[] = {std::string(), std::string("x"),
                                std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double)),
                                std::string(3 << 20, 'a')};
  for (const std::string& in : inputs)
  {
    std::string packed;
    Base64::compress(in.data(), in.size(), packed);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ((static_cast<unsigned char>(packed[0]) << 8 | static_cast<unsigned char>(packed[1])) % 31, 0)
      << "zlib header check bits";
    std::string back(in.size() + 1, '\0');
    uLongf length = uLongf(back.size());
    ASSERT_EQ(::uncompress(reinterpret_cast<Bytef*>(&back[0]), &length, reinterpret_cast<const Bytef*>(packed.data()),
                           uLong(packed.size())),
              Z_OK)
      << in.size();
    back.resize(length);
    EXPECT_EQ(back, in);
  }
}

// Long texts are decoded many characters at a time: every byte value at every position of a
// block must still be told apart exactly (alphabet decoded, anything else rejected).
TEST(Base64, EveryByteAtEveryPositionOfALongText)
{
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Plain reference decoder for texts without padding.
  const auto reference = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4)
    {
      std::uint32_t x = 0;
      for (std::size_t k = 0; k < 4; ++k) x = (x << 6) | std::uint32_t(alphabet.find(text[i + k]));
      out += char(x >> 16);
      out += char(x >> 8);
      out += char(x);
    }
    return out;
  };
  std::mt19937 rng(7);
  std::string text(48, 'A');
  for (char& c : text) c = alphabet[rng() % 64];
  for (std::size_t pos = 0; pos < text.size(); ++pos)
  {
    for (int byte = 0; byte < 256; ++byte)
    {
      if (byte == '=' && pos == text.size() - 1) continue; // padding: a valid end
      std::string changed = text;
      changed[pos] = char(byte);
      std::string out;
      if (byte != 0 && alphabet.find(char(byte)) != std::string::npos)
      {
        Base64::decodeBase64(changed, out);
        ASSERT_EQ(out, reference(changed)) << "byte " << byte << " at " << pos;
      }
      else
      {
        // White space shortens the text to a length that is no multiple of four; '=' is
        // padding in the middle; everything else is outside the alphabet.
        ASSERT_THROW(Base64::decodeBase64(changed, out), Exception::ConversionError) << "byte " << byte << " at " << pos;
      }
    }
  }
}
