#pragma once

#include <varnel/core/concept/Exception.h>
#include <varnel/core/datastructures/String.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Varnel
{
  /// Base64 text of numbers and strings, optionally zlib-compressed, as mzML stores binary arrays.
  ///
  /// Encoding: the values' bytes in the requested byte order, optionally compressed with zlib's
  /// `compress`, then standard base64 (padded with '=', no line breaks). Decoding reverses this;
  /// white space inside the text is skipped, while other characters outside the alphabet, a text
  /// length that is not a multiple of four, a zlib stream that does not inflate and a byte count
  /// that is not a whole number of values raise Exception::ConversionError.
  class Base64
  {
  public:
    /// Byte order of the encoded values.
    enum ByteOrder
    {
      BYTEORDER_BIGENDIAN = 0,
      BYTEORDER_LITTLEENDIAN = 1
    };

    /// The base64 alphabet.
    static constexpr char encoder_[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    Base64() = default;
    virtual ~Base64() = default;

    /// Floating-point values (float or double). With BYTEORDER_BIGENDIAN the bytes of `in` are
    /// reversed in place (on a little-endian host): callers hand over a scratch copy.
    /// Raises Exception::OutOfMemory or Exception::ConversionError when compression fails.
    template <typename FromType>
    void encode(std::vector<FromType>& in, ByteOrder bo, String& out, bool zlib_compression = false);

    /// Decodes values of the width of ToType (float: 32 bit, double: 64 bit).
    template <typename ToType>
    void decode(const String& in, ByteOrder bo, std::vector<ToType>& out, bool zlib_compression = false);

    /// Integers (32 or 64 bit, two's complement); same rules as encode.
    template <typename FromType>
    void encodeIntegers(std::vector<FromType>& in, ByteOrder bo, String& out, bool zlib_compression = false);

    /// Decodes integers of the width of ToType.
    template <typename ToType>
    void decodeIntegers(const String& in, ByteOrder bo, std::vector<ToType>& out, bool zlib_compression = false);

    /// The concatenated strings, each followed by a zero byte when `append_null_byte` is set.
    void encodeStrings(const std::vector<String>& in, String& out, bool zlib_compression = false,
                       bool append_null_byte = true);

    /// Splits the decoded bytes at zero bytes; a trailing piece without zero byte is kept too.
    void decodeStrings(const String& in, std::vector<String>& out, bool zlib_compression = false);

    /// Plain base64 of raw bytes (out is replaced).
    static void encodeBase64(const void* data, std::size_t size, String& out);
    /// Raw bytes of a base64 text (out is replaced). Raises Exception::ConversionError.
    static void decodeBase64(std::string_view text, std::string& out);

    /// A zlib stream (RFC 1950, as zlib's `compress` makes) of raw bytes (out is replaced).
    /// Raises Exception::OutOfMemory or Exception::ConversionError.
    static void compress(const void* data, std::size_t size, std::string& out);
    /// Inflates a zlib stream (out is replaced); `size_hint` is the expected size, if known.
    /// Raises Exception::ConversionError for a stream that does not inflate completely, or that
    /// would inflate to more than `limit` bytes (inflation stops there).
    static void inflate(const void* data, std::size_t size, std::string& out, std::size_t size_hint = 0,
                        std::size_t limit = std::numeric_limits<std::size_t>::max());

    /// One-shot inflation of a zlib stream into `capacity` bytes at `out`: the number of bytes
    /// produced, or none when the stream does not fit or does not inflate (inflate() then tells
    /// which). For callers that know where the values go.
    static std::optional<std::size_t> inflateInto(const void* data, std::size_t size, void* out, std::size_t capacity);

  private:
    template <typename T>
    static void encodeValues_(std::vector<T>& in, ByteOrder bo, String& out, bool zlib_compression);
    template <typename T>
    static void decodeValues_(const String& in, ByteOrder bo, std::vector<T>& out, bool zlib_compression,
                              const char* what);

    static bool hostIsLittleEndian_()
    {
      const std::uint16_t probe = 1;
      unsigned char first;
      std::memcpy(&first, &probe, 1);
      return first == 1;
    }

    static bool needsSwap_(ByteOrder bo) { return (bo == BYTEORDER_LITTLEENDIAN) != hostIsLittleEndian_(); }

    template <typename T>
    static void reverseBytes_(std::vector<T>& values)
    {
      for (T& v : values)
      {
        unsigned char* b = reinterpret_cast<unsigned char*>(&v);
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
        {
          std::swap(b[i], b[sizeof(T) - 1 - i]);
        }
      }
    }

    [[noreturn]] static void badByteCount_(std::size_t bytes, std::size_t width, const char* what);
  };

  template <typename T>
  void Base64::encodeValues_(std::vector<T>& in, ByteOrder bo, String& out, bool zlib_compression)
  {
    out.clear();
    if (in.empty())
    {
      return;
    }
    if (needsSwap_(bo))
    {
      reverseBytes_(in);
    }
    const std::size_t bytes = in.size() * sizeof(T);
    if (zlib_compression)
    {
      std::string packed;
      compress(in.data(), bytes, packed);
      encodeBase64(packed.data(), packed.size(), out);
    }
    else
    {
      encodeBase64(in.data(), bytes, out);
    }
  }

  template <typename T>
  void Base64::decodeValues_(const String& in, ByteOrder bo, std::vector<T>& out, bool zlib_compression,
                             const char* what)
  {
    out.clear();
    std::string bytes;
    decodeBase64(in, bytes);
    if (zlib_compression && !bytes.empty())
    {
      std::string inflated;
      inflate(bytes.data(), bytes.size(), inflated, bytes.size() * 4);
      bytes.swap(inflated);
    }
    if (bytes.size() % sizeof(T) != 0)
    {
      badByteCount_(bytes.size(), sizeof(T), what);
    }
    out.resize(bytes.size() / sizeof(T));
    if (!bytes.empty())
    {
      std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    if (needsSwap_(bo))
    {
      reverseBytes_(out);
    }
  }

  template <typename FromType>
  void Base64::encode(std::vector<FromType>& in, ByteOrder bo, String& out, bool zlib_compression)
  {
    static_assert(std::is_floating_point_v<FromType>, "encode takes float or double values");
    encodeValues_(in, bo, out, zlib_compression);
  }

  template <typename ToType>
  void Base64::decode(const String& in, ByteOrder bo, std::vector<ToType>& out, bool zlib_compression)
  {
    static_assert(std::is_floating_point_v<ToType>, "decode gives float or double values");
    decodeValues_(in, bo, out, zlib_compression, "floating-point");
  }

  template <typename FromType>
  void Base64::encodeIntegers(std::vector<FromType>& in, ByteOrder bo, String& out, bool zlib_compression)
  {
    static_assert(std::is_integral_v<FromType>, "encodeIntegers takes integers");
    encodeValues_(in, bo, out, zlib_compression);
  }

  template <typename ToType>
  void Base64::decodeIntegers(const String& in, ByteOrder bo, std::vector<ToType>& out, bool zlib_compression)
  {
    static_assert(std::is_integral_v<ToType>, "decodeIntegers gives integers");
    decodeValues_(in, bo, out, zlib_compression, "integer");
  }
}
