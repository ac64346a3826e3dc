/*
 * Turns the encoded text of one binary array into doubles and refuses, by throwing, an array whose
 * size or content does not fit its declared value count. Data runs one way through decode: base64
 * text to bytes, optional zlib expansion, then either numpress decoding or fixed-width
 * little-endian values widened to double. The declared count sets a byte limit before anything is
 * expanded, and the number of values is compared with it again at the end. The helpers keep no
 * state between calls.
 */
#include <varnel/FORMAT/RawArrayDecoder.h>

#include <varnel/FORMAT/Base64.h>
#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/core/concept/Exception.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace Varnel::Internal
{
  namespace
  {
    constexpr const char* SRC = "FORMAT/RawArrayDecoder";

    // Callers pass their own __LINE__, so the exception points at the check that failed and not at
    // this helper.
    [[noreturn]] void fail(int line, const std::string& message)
    {
      throw Exception::ConversionError(SRC, line, "<unknown>", message);
    }

    template<typename T> std::vector<double> fromLittleEndian(const std::string& bytes)
    {
      std::vector<double> out;
      out.reserve(bytes.size() / sizeof(T));
      const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
      // The condition leaves out an incomplete value at the end: 10 bytes read as 4-byte values
      // give two. decode refuses such lengths before it gets here.
      for (std::size_t i = 0; i + sizeof(T) <= bytes.size(); i += sizeof(T))
      {
        unsigned char raw[sizeof(T)];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        for (std::size_t b = 0; b < sizeof(T); ++b) raw[b] = p[i + sizeof(T) - 1 - b];
#else
        std::memcpy(raw, p + i, sizeof(T));
#endif
        T v;
        // Copying through a byte buffer avoids a misaligned read, since the string's bytes need
        // not be aligned for T.
        std::memcpy(&v, raw, sizeof(T));
        out.push_back(static_cast<double>(v));
      }
      return out;
    }
  }

  namespace
  {
    // A record holds doubles: a 64-bit integer beyond 2^53 that a double would round is refused
    // rather than handed out changed.
    std::vector<double> exactDoubles(const std::string& bytes)
    {
      std::vector<double> out = fromLittleEndian<std::int64_t>(bytes);
      for (std::size_t i = 0; i < out.size(); ++i)
      {
        // The integer is read again from the bytes because out[i] may already be rounded.
        std::int64_t v;
        std::memcpy(&v, bytes.data() + i * sizeof v, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        v = static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
#endif
        // The range test must come first: the largest int64 rounds up to 2^63, and casting that
        // back is undefined. The round trip then finds lost digits: 9007199254740993 (2^53 + 1)
        // becomes 9007199254740992 and is refused, while 2^53 + 2 passes.
        if (!(out[i] < 0x1p63) || static_cast<std::int64_t>(out[i]) != v)
        {
          fail(__LINE__, "64-bit integer array value " + std::to_string(v) + " (value " + std::to_string(i) +
                           ") is beyond what a record's numbers hold exactly");
        }
      }
      return out;
    }
  }

  std::string RawArrayDecoder::inflate(const std::string& data, std::size_t limit)
  {
    std::string out;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) fail(__LINE__, "zlib could not be initialised");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    if (data.size() > UINT32_MAX)
    {
      inflateEnd(&zs);
      fail(__LINE__, "Compressed array too large");
    }
    int rc = Z_OK;
    while (rc != Z_STREAM_END)
    {
      if (out.size() > limit)
      {
        inflateEnd(&zs);
        fail(__LINE__, "Decompressed array is larger than its declared length allows");
      }
      std::size_t old = out.size();
      // Doubles the buffer, but aims no further than one byte past the limit, which is enough to
      // notice an overrun. With limit 100000 the sizes run 4096, 8192 and so on to 65536, then
      // 100001. The 4096 floor can overshoot a small limit, so the size is still checked
      // separately.
      std::size_t grow = std::max<std::size_t>(4096, std::min<std::size_t>(old, limit + 1 - std::min(old, limit)));
      out.resize(old + grow);
      zs.next_out = reinterpret_cast<Bytef*>(&out[old]);
      zs.avail_out = static_cast<uInt>(grow);
      rc = ::inflate(&zs, Z_NO_FLUSH);
      // Cuts off the unwritten tail so that the next round appends directly after the real output.
      out.resize(old + grow - zs.avail_out);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK)
      {
        inflateEnd(&zs);
        fail(__LINE__, "zlib decompression failed (corrupt or truncated data)");
      }
      // Spare output room with no input left means that zlib has nothing more to deliver, although
      // the end of the stream was not seen.
      if (zs.avail_in == 0 && zs.avail_out != 0)
      {
        inflateEnd(&zs);
        fail(__LINE__, "zlib data ends before its stream does");
      }
    }
    inflateEnd(&zs);
    // Reaching the stream end leaves the loop before its own limit check. With limit 72, a stream
    // of 100 bytes finishes in the first round and is caught only here.
    if (out.size() > limit) fail(__LINE__, "Decompressed array is larger than its declared length allows");
    return out;
  }

  std::vector<double> RawArrayDecoder::decode(std::string_view text, const Encoding& enc, std::size_t expected,
                                              bool exact_integers)
  {
    std::string bytes;
    Base64::decodeBase64(text, bytes);
    // An empty array with no declared values ends here, because both inflate and the numpress
    // branch refuse empty input.
    if (bytes.empty() && expected == 0) return {};

    // Largest byte count a valid array of `expected` values can have in each encoding:
    // 8 bytes per value plain, at most 5 per value plus an 8-byte head for numpress.
    const std::size_t limit = expected * 8 + 64;
    if (enc.zlib) bytes = inflate(bytes, limit);
    // Also covers arrays without zlib, which have not been measured yet. For 1000 declared values
    // the limit is 8064 bytes.
    if (bytes.size() > limit)
    {
      fail(__LINE__, "Binary array of " + std::to_string(bytes.size()) + " bytes is too long for " +
                       std::to_string(expected) + " declared values");
    }

    std::vector<double> values;
    if (enc.numpress != Numpress::None)
    {
      const MSNumpressCoder::NumpressCompression kind = enc.numpress == Numpress::Linear ? MSNumpressCoder::LINEAR
                                                        : enc.numpress == Numpress::Pic  ? MSNumpressCoder::PIC
                                                                                         : MSNumpressCoder::SLOF;
      if (bytes.empty()) fail(__LINE__, "Numpress data missing");
      MSNumpressCoder::decodeNP_(bytes, values, kind);
    }
    else
    {
      const std::size_t width = enc.bits / 8;
      // Must stay ahead of the modulo below: an unset precision of 0 bits gives width 0, and a
      // remainder by zero is undefined.
      if (width != 4 && width != 8) fail(__LINE__, "Binary array without a 32- or 64-bit precision term");
      if (bytes.size() % width != 0)
      {
        fail(__LINE__, "Binary array of " + std::to_string(bytes.size()) + " bytes is not a whole number of " +
                         std::to_string(enc.bits) + "-bit values");
      }
      if (enc.integer && width == 8)
        values = exact_integers ? exactDoubles(bytes) : fromLittleEndian<std::int64_t>(bytes);
      else if (enc.integer)
        values = fromLittleEndian<std::int32_t>(bytes);
      else
        values = width == 4 ? fromLittleEndian<float>(bytes) : fromLittleEndian<double>(bytes);
    }
    // Catches arrays that are well formed but too short or slightly too long: 12 bytes of 32-bit
    // values make 3, which fails if 4 are declared.
    if (values.size() != expected)
    {
      fail(__LINE__, "Binary array holds " + std::to_string(values.size()) + " values where " +
                       std::to_string(expected) + " are declared");
    }
    return values;
  }

  bool RawArrayDecoder::isExternalDataTerm(std::string_view accession)
  {
    static constexpr std::string_view terms[] = {
      "IMS:1000101", "IMS:1000102", "IMS:1000103", "IMS:1000104", // external data, offset, array and encoded length
      "MS:1000101",                                               // "external data" as some imzML writers label it
      "MS:1002840", "MS:1002841", "MS:1002842", "MS:1002843",     // external reference data, HDF5 dataset, offset, length
    };
    for (std::string_view t : terms)
      if (accession == t) return true;
    return false;
  }
}
