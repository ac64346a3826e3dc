#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Varnel::Internal
{
  /// Turns the text of one `<binary>` element into numbers: base64 (Base64), then optional zlib,
  /// then optional MS-Numpress (MSNumpressCoder) or plain little-endian values. Used by the indexed reader,
  /// which decodes single arrays without building the handler's records. Its own inflate
  /// stops at the size the declared length allows, so a small hostile array cannot expand
  /// into gigabytes.
  class RawArrayDecoder
  {
  public:
    enum class Numpress
    {
      None,
      Linear,
      Pic,
      Slof
    };

    /// How one array is stored: precision, integer or float, zlib, numpress.
    struct Encoding
    {
      /// 32 or 64; 0 when the array names no precision (only numpress arrays may do so).
      int bits = 0;
      bool integer = false;
      bool zlib = false;
      Numpress numpress = Numpress::None;
    };

    /// Decodes `text` into doubles. `expected` is the declared number of values; the output
    /// never grows beyond what that count needs, so a corrupt or hostile array cannot make
    /// it allocate without bound. Raises Exception::ConversionError on bad base64, failed
    /// decompression, bad numpress data or a value count other than `expected`; with
    /// `exact_integers` also on a 64-bit integer that a double cannot hold exactly (beyond 2^53),
    /// for callers that hand the values out rather than count them.
    static std::vector<double> decode(std::string_view text, const Encoding& encoding, std::size_t expected,
                                      bool exact_integers = false);

    /// True for a term that puts an array's values in another file: imzML's "external data",
    /// "external offset" and the external lengths (IMS:1000101 to IMS:1000104; some writers give
    /// the first as MS:1000101), and PSI-MS's "external reference data" and its children. Such
    /// an array holds nothing here, and is never to be read as empty.
    static bool isExternalDataTerm(std::string_view accession);

    /// The words every reader uses when it refuses such an array.
    static constexpr const char* kExternalData =
      "external binary data (imzML): the array's values are kept in another file (.ibd), which is not read";

    /// zlib stream to bytes, stopping with Exception::ConversionError once more than
    /// `limit` bytes would come out.
    static std::string inflate(const std::string& data, std::size_t limit);
  };
}
