/*
 * Turns arrays of doubles into Numpress bytes and back, with base64 and optional zlib around them.
 * The public calls handle the text layer, while encodeNP_ and decodeNP_ choose the codec and size
 * its buffers. The two directions treat failure differently: encodeNP_ leaves its result empty, as
 * it does for empty input, whereas decodeNP_ clears its output and raises ConversionError. When a
 * tolerance is set, encodeNP_ also runs decodeNP_ on its own bytes and compares the values.
 */
#include <varnel/FORMAT/MSNumpressCoder.h>

#include <varnel/core/concept/Exception.h>

#include <MSNumpress.hpp>

#include <algorithm>
#include <cmath>

namespace Varnel
{
  namespace
  {
    constexpr const char* kSource = "FORMAT/MSNumpressCoder";
    namespace np = ms::numpress::MSNumpress;

    [[noreturn]] void corrupt(const std::string& why)
    {
      throw Exception::ConversionError(kSource, __LINE__, "<unknown>", "Numpress data does not decode: " + why);
    }

    double linearFixedPoint(const std::vector<double>& in, const MSNumpressCoder::NumpressConfig& config)
    {
      if (!config.estimate_fixed_point)
      {
        return config.numpressFixedPoint;
      }
      if (config.linear_fp_mass_acc > 0)
      {
        return np::optimalLinearFixedPointMass(in.data(), in.size(), config.linear_fp_mass_acc);
      }
      return np::optimalLinearFixedPoint(in.data(), in.size());
    }

    double slofFixedPoint(const std::vector<double>& in, const MSNumpressCoder::NumpressConfig& config)
    {
      return config.estimate_fixed_point ? np::optimalSlofFixedPoint(in.data(), in.size()) : config.numpressFixedPoint;
    }

    /// Largest error the codec itself may introduce for value v (rounding to its integer grid).
    double roundingBound(MSNumpressCoder::NumpressCompression kind, double fixed_point, double v)
    {
      // Linear data has a grid step of 1 / fixed_point, and PIC rounds to whole numbers. SLOF
      // stores a scaled logarithm of v + 1, so its error grows with the value: v = 999 at fixed
      // point 10000 gives a bound of 0.1.
      switch (kind)
      {
        case MSNumpressCoder::LINEAR: return 1.0 / fixed_point;
        case MSNumpressCoder::PIC: return 1.0;
        case MSNumpressCoder::SLOF: return (std::fabs(v) + 1.0) / fixed_point;
        default: return 0.0;
      }
    }
  }

  void MSNumpressCoder::encodeNP(const std::vector<float>& in, String& result, bool zlib_compression,
                                 const NumpressConfig& config)
  {
    encodeNP(std::vector<double>(in.begin(), in.end()), result, zlib_compression, config);
  }

  void MSNumpressCoder::encodeNP(const std::vector<double>& in, String& result, bool zlib_compression,
                                 const NumpressConfig& config)
  {
    result.clear();
    String raw;
    encodeNP_(in, raw, config);
    // Stopping before base64 keeps the result empty, which is how a caller sees that nothing was
    // encoded.
    if (raw.empty())
    {
      return;
    }
    base64_.encodeStrings({raw}, result, zlib_compression, false);
  }

  void MSNumpressCoder::decodeNP(const String& in, std::vector<double>& out, bool zlib_compression,
                                 const NumpressConfig& config)
  {
    out.clear();
    std::string bytes;
    Base64::decodeBase64(in, bytes);
    // No bytes means no zlib stream to inflate; empty input goes on and yields no values.
    if (zlib_compression && !bytes.empty())
    {
      std::string inflated;
      Base64::inflate(bytes.data(), bytes.size(), inflated, bytes.size() * 4);
      bytes.swap(inflated);
    }
    // Only the codec kind is taken from the config, since linear and SLOF data carry their fixed
    // point in the first 8 bytes.
    decodeNP_(bytes, out, config.np_compression);
  }

  void MSNumpressCoder::encodeNP_(const std::vector<double>& in, String& result, const NumpressConfig& config)
  {
    result.clear();
    if (in.empty() || config.np_compression == NONE || config.np_compression >= SIZE_OF_NUMPRESSCOMPRESSION)
    {
      return;
    }
    // The codecs cannot carry NaN or infinities, and PIC only non-negative values.
    for (double v : in)
    {
      if (!std::isfinite(v) || (config.np_compression == PIC && v < 0))
      {
        return;
      }
    }

    std::vector<unsigned char> bytes;
    double fixed_point = 0;
    try
    {
      switch (config.np_compression)
      {
        case LINEAR:
          fixed_point = linearFixedPoint(in, config);
          // Written as a negation so that NaN is refused along with zero and negative values.
          if (!(fixed_point > 0) || !std::isfinite(fixed_point))
          {
            return;
          }
          // A value takes at most nine half-bytes, rounded up to 5 bytes, after 8 bytes of fixed
          // point: three values reserve 23. The second resize cuts the buffer to the length
          // actually written.
          bytes.resize(in.size() * 5 + 8);
          bytes.resize(np::encodeLinear(in.data(), in.size(), bytes.data(), fixed_point));
          break;
        case PIC:
          // PIC stores no fixed point, so the 8 extra bytes are not needed.
          bytes.resize(in.size() * 5);
          bytes.resize(np::encodePic(in.data(), in.size(), bytes.data()));
          break;
        case SLOF:
          fixed_point = slofFixedPoint(in, config);
          if (!(fixed_point > 0) || !std::isfinite(fixed_point))
          {
            return;
          }
          bytes.resize(in.size() * 2 + 8);
          bytes.resize(np::encodeSlof(in.data(), in.size(), bytes.data(), fixed_point));
          break;
        default:
          return;
      }
    }
    catch (...)
    {
      return; // the codec refuses values it cannot represent (overflow of its integer range)
    }

    std::string encoded(bytes.begin(), bytes.end());
    // A negative tolerance skips this round trip and accepts the encoded bytes unchecked.
    if (config.numpressErrorTolerance >= 0)
    {
      std::vector<double> back;
      try
      {
        decodeNP_(encoded, back, config.np_compression);
      }
      catch (const Exception::ConversionError&)
      {
        return;
      }
      if (back.size() != in.size())
      {
        return;
      }
      for (std::size_t i = 0; i < in.size(); ++i)
      {
        // The relative limit is 0 for a value of 0, so the codec's own rounding sets the minimum.
        // With tolerance 0.0001 and linear fixed point 1000, the value 500 may be off by 0.05, but
        // 0 by 0.001.
        const double allowed = std::max(config.numpressErrorTolerance * std::fabs(in[i]),
                                         roundingBound(config.np_compression, fixed_point, in[i]));
        // One value outside its limit, or a NaN difference, refuses the whole array.
        if (!(std::fabs(back[i] - in[i]) <= allowed))
        {
          return;
        }
      }
    }
    // The result is filled only here, so every earlier return leaves it empty.
    result = String(std::move(encoded));
  }

  void MSNumpressCoder::decodeNP_(const std::string& in, std::vector<double>& out, NumpressCompression compression)
  {
    out.clear();
    if (in.empty())
    {
      return;
    }
    const unsigned char* data = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t count = 0;
    try
    {
      switch (compression)
      {
        case LINEAR:
          // 8 bytes of fixed point, then the first two values (4 bytes each) and the residuals.
          if (n < 8 || (n > 8 && n < 12) || (n > 12 && n < 16))
          {
            corrupt("linear data of " + std::to_string(n) + " bytes is too short");
          }
          // A residual takes at least one half-byte, so a byte gives two values at most: 20 bytes
          // reserve room for 24.
          out.resize((n - 8) * 2);
          count = np::decodeLinear(data, n, out.data());
          break;
        case PIC:
          out.resize(n * 2);
          count = np::decodePic(data, n, out.data());
          break;
        case SLOF:
          // Each SLOF value is exactly two bytes after the fixed point, so 14 bytes hold three
          // values and 13 are corrupt.
          if (n < 8 || (n - 8) % 2 != 0)
          {
            corrupt("slof data of " + std::to_string(n) + " bytes");
          }
          out.resize((n - 8) / 2);
          count = np::decodeSlof(data, n, out.data());
          break;
        default:
          corrupt("no numpress kind given");
      }
    }
    catch (const Exception::ConversionError&)
    {
      // Errors raised by corrupt inside the switch arrive here and keep their message; the last
      // handler would replace it with a general one.
      out.clear();
      throw;
    }
    catch (const char* why)
    {
      out.clear();
      corrupt(why ? why : "corrupt data");
    }
    catch (...)
    {
      out.clear();
      corrupt("corrupt data");
    }
    // A larger count would make the final resize pad the output with zeros that were never
    // decoded.
    if (count > out.size())
    {
      out.clear();
      corrupt("the decoder reports more values than the data can hold");
    }
    out.resize(count);
  }
}
