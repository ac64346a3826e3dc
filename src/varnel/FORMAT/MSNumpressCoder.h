#pragma once

#include <varnel/FORMAT/Base64.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/NumpressSettings.h>

#include <string>
#include <vector>

namespace Varnel
{
  /// Numpress compression of binary arrays (linear prediction, positive integer and short
  /// logged float encodings). The kinds and the settings record come from NumpressSettings.
  class MSNumpressCoder : public NumpressSettings
  {
  public:
    MSNumpressCoder() = default;
    virtual ~MSNumpressCoder() = default;

    /// Numpress encoding of `in` as base64 text (zlib-compressed after numpress when asked).
    /// `result` is left empty when the values cannot be encoded with this configuration (see
    /// encodeNP_); the caller then writes the array without numpress.
    void encodeNP(const std::vector<double>& in, String& result, bool zlib_compression, const NumpressConfig& config);
    void encodeNP(const std::vector<float>& in, String& result, bool zlib_compression, const NumpressConfig& config);

    /// Decodes base64 text written by encodeNP (or any MS-Numpress writer) with the compression
    /// kind of `config`. Raises Exception::ConversionError for text, zlib data or numpress bytes
    /// that do not decode.
    void decodeNP(const String& in, std::vector<double>& out, bool zlib_compression, const NumpressConfig& config);

    /// The raw numpress bytes of `in` (result is replaced). Empty for empty input, for NONE, and
    /// when the values do not survive the encoding: not finite, out of the fixed point's range, or,
    /// with a non-negative `numpressErrorTolerance`, decoded back with a larger error than the
    /// codec's own rounding bound or that relative tolerance allows.
    void encodeNP_(const std::vector<double>& in, String& result, const NumpressConfig& config);

    /// Decodes raw numpress bytes. Raises Exception::ConversionError for bytes that do not decode.
    static void decodeNP_(const std::string& in, std::vector<double>& out, NumpressCompression compression);

  private:
    Base64 base64_;
  };
}
