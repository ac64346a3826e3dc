/*
 * Sends generated mass and intensity lists through the Numpress coder and back, then feeds it
 * values and bytes it has to refuse. The two directions fail differently: encoding leaves an empty
 * text, whereas decoding throws ConversionError. Input comes from generators with fixed seeds, so
 * a failure can be repeated.
 */
#include <varnel/FORMAT/MSNumpressCoder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Varnel;
using NP = MSNumpressCoder;

namespace
{
  // With estimate set, the fixed point is left to the coder; pass false together with a value to
  // dictate it.
  NP::NumpressConfig config(NP::NumpressCompression kind, bool estimate = true, double fixed_point = 0)
  {
    NP::NumpressConfig c;
    c.np_compression = kind;
    c.estimate_fixed_point = estimate;
    c.numpressFixedPoint = fixed_point;
    return c;
  }

  std::vector<double> masses(std::size_t n)
  {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> step(0.001, 2.0);
    std::vector<double> v(n);
    double x = 200;
    for (double& m : v)
    {
      // Steps are positive, so the masses rise strictly from 200, as the linear predictor expects
      // of m/z values.
      m = (x += step(rng));
    }
    return v;
  }

  std::vector<double> intensities(std::size_t n)
  {
    std::mt19937 rng(9);
    // A log-normal distribution spreads the intensities over several orders of magnitude, which
    // exercises both absolute and relative error.
    std::lognormal_distribution<double> dist(8, 2);
    std::vector<double> v(n);
    for (double& x : v)
    {
      x = dist(rng);
    }
    return v;
  }
}

TEST(MSNumpressCoder, RoundTripsWithinTheCodecBounds)
{
  struct Case
  {
    NP::NumpressCompression kind;
    std::vector<double> values;
    double abs_error, rel_error;
  };
  const std::vector<double> mz = masses(2000);
  const std::vector<double> in = intensities(2000);
  const Case cases[] = {
    {NP::LINEAR, mz, 0, 1e-9},   // fixed point chosen for the range: about 1e-9 relative
    {NP::PIC, in, 0.5, 0},       // rounded to integers
    {NP::SLOF, in, 1.0, 2.5e-4}, // log scale with a 16-bit mantissa
  };
  NP coder;
  for (const Case& c : cases)
  {
    for (bool zlib : {false, true})
    {
      String text;
      coder.encodeNP(c.values, text, zlib, config(c.kind));
      ASSERT_FALSE(text.empty()) << c.kind;
      std::vector<double> back;
      coder.decodeNP(text, back, zlib, config(c.kind));
      ASSERT_EQ(back.size(), c.values.size());
      for (std::size_t i = 0; i < back.size(); ++i)
      {
        // The two bounds add up: for SLOF a value of 10000 may be off by 1.0 + 2.5 = 3.5, while
        // for LINEAR a mass of 1000 may be off by 1e-6.
        ASSERT_LE(std::fabs(back[i] - c.values[i]), c.abs_error + c.rel_error * std::fabs(c.values[i]))
          << "kind " << c.kind << " value " << i;
      }
    }
  }
  // The float form widens and gives the same bytes.
  std::vector<float> f(mz.begin(), mz.begin() + 10);
  String from_float, from_double;
  // The fixed point is dictated here, so both calls encode with the same scale.
  coder.encodeNP(f, from_float, false, config(NP::LINEAR, false, 1e4));
  coder.encodeNP(std::vector<double>(f.begin(), f.end()), from_double, false, config(NP::LINEAR, false, 1e4));
  EXPECT_EQ(from_float, from_double);
}

TEST(MSNumpressCoder, ValuesThatCannotBeEncodedGiveEmptyText)
{
  NP coder;
  String raw = "unchanged";
  // The text starts out non-empty, so this shows that a refused encoding clears its output.
  coder.encodeNP_({}, raw, config(NP::LINEAR));
  EXPECT_TRUE(raw.empty());
  coder.encodeNP_({1.0, 2.0}, raw, config(NP::NONE));
  EXPECT_TRUE(raw.empty());
  coder.encodeNP_({1.0, NAN, 3.0}, raw, config(NP::LINEAR));
  EXPECT_TRUE(raw.empty());
  coder.encodeNP_({1.0, -5.0}, raw, config(NP::PIC));
  EXPECT_TRUE(raw.empty());
  // A fixed point far too large for the values overflows the codec's integers.
  coder.encodeNP_({1e6, 2e6, 3e6}, raw, config(NP::LINEAR, false, 1e9));
  EXPECT_TRUE(raw.empty());
  // Sanity: the same values with a workable configuration do encode.
  coder.encodeNP_({1e6, 2e6, 3e6}, raw, config(NP::LINEAR));
  EXPECT_FALSE(raw.empty());
}

TEST(MSNumpressCoder, CorruptBytesRaiseConversionError)
{
  std::vector<double> out;
  const std::pair<NP::NumpressCompression, std::string> bad[] = {
    {NP::LINEAR, std::string(5, '\x01')},
    {NP::LINEAR, std::string(10, '\x01')},
    {NP::LINEAR, std::string(14, '\x01')},
    {NP::SLOF, std::string(9, '\x01')},
    {NP::NONE, std::string(16, '\x01')},
  };
  for (const auto& [kind, bytes] : bad)
  {
    // NONE names no codec, so its bytes are refused whatever their length. The output must be
    // empty after each throw.
    EXPECT_THROW(NP::decodeNP_(bytes, out, kind), Exception::ConversionError) << kind << " " << bytes.size();
    EXPECT_TRUE(out.empty());
  }
  // Random bytes never crash: either values or a ConversionError.
  std::mt19937 rng(1);
  for (int round = 0; round < 300; ++round)
  {
    // Lengths run from 0 to 63, so empty and very short inputs are covered too.
    std::string bytes(std::size_t(rng() % 64), '\0');
    for (char& c : bytes)
    {
      c = char(rng());
    }
    for (NP::NumpressCompression kind : {NP::LINEAR, NP::PIC, NP::SLOF})
    {
      try
      {
        NP::decodeNP_(bytes, out, kind);
        // The codec's integer code works in half bytes, so a byte yields two values at most: 63
        // bytes give no more than 126.
        EXPECT_LE(out.size(), bytes.size() * 2);
      }
      catch (const Exception::ConversionError&)
      {
      }
    }
  }
}
