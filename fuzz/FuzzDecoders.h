/*
 * Turns each input into a single decoding call, with the first byte as selector and the rest as
 * encoded text. Decoded values are dropped: only a crash or an exception from outside the library
 * counts as a finding.
 */
#pragma once
// Base64, zlib and numpress decoding of arbitrary text: every failure must be a library exception.
#include <varnel/FORMAT/Base64.h>
#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/core/concept/Exception.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Varnel::Fuzz
{

inline int fuzzDecoders(const std::uint8_t* data, std::size_t size)
{
  // Without a selector byte, data[0] would be out of bounds and size - 1 would wrap.
  if (size == 0) return 0;
  // The first byte picks the decoding; the rest is the text.
  const unsigned mode = data[0];
  String text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool zlib = mode & 1;
  Base64 coder;
  try
  {
    switch ((mode >> 1) % 6)
    {
      case 0: { std::vector<float> v; coder.decode(text, Base64::BYTEORDER_LITTLEENDIAN, v, zlib); break; }
      case 1: { std::vector<double> v; coder.decode(text, Base64::BYTEORDER_BIGENDIAN, v, zlib); break; }
      case 2: { std::vector<std::int32_t> v; coder.decodeIntegers(text, Base64::BYTEORDER_LITTLEENDIAN, v, zlib); break; }
      case 3: { std::vector<std::int64_t> v; coder.decodeIntegers(text, Base64::BYTEORDER_LITTLEENDIAN, v, zlib); break; }
      case 4: { std::vector<String> v; coder.decodeStrings(text, v, zlib); break; }
      case 5:
      {
        Internal::BinaryArrayEncoding::Encoding enc;
        enc.zlib = zlib;
        // These bits overlap those that chose the case. Selector 215 gives 107 % 6 = 5, with zlib
        // on, numpress 1, 64 bits and integer set.
        enc.numpress = static_cast<Internal::BinaryArrayEncoding::Numpress>((mode >> 4) % 4);
        enc.bits = (mode >> 6) & 1 ? 64 : 32;
        enc.integer = (mode >> 7) & 1;
        // The last argument, 0 to 63, follows the text length, not its content.
        Internal::BinaryArrayEncoding::decode(text, enc, text.size() % 64);
        break;
      }
    }
  }
  catch (const Exception::BaseException&)
  {
  }
  return 0;
}
}
