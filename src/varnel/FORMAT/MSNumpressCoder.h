#pragma once

#include <varnel/FORMAT/Base64.h>
#include <varnel/core/datastructures/String.h>

#include <string>
#include <vector>

namespace Varnel
{
  /// Numpress compression of binary arrays (linear prediction, positive integer and short
  /// logged float encodings).
  class MSNumpressCoder
  {
  public:
    enum NumpressCompression
    {
      NONE,
      LINEAR,
      PIC,
      SLOF,
      SIZE_OF_NUMPRESSCOMPRESSION
    };

    /// How one kind of array (m/z and time, or intensity) is to be compressed.
    struct NumpressConfig
    {
      /// Which encoding to use; NONE turns numpress off.
      NumpressCompression np_compression = NONE;
      /// Fixed-point scaling factor of the encoding; used as given unless estimate_fixed_point is set.
      double numpressFixedPoint = 0.0;
      /// Let the encoder choose the fixed point from the data (the best one for the value range).
      bool estimate_fixed_point = false;
      /// Largest relative error accepted when the encoder checks its result by decoding; a
      /// negative value skips the check.
      double numpressErrorTolerance = 1e-4;
      /// Target absolute mass accuracy for linear encoding; a negative value means no target
      /// and the fixed point is estimated from the value range alone.
      double linear_fp_mass_acc = -1.0;

      bool operator==(const NumpressConfig& rhs) const
      {
        return np_compression == rhs.np_compression && numpressFixedPoint == rhs.numpressFixedPoint &&
               estimate_fixed_point == rhs.estimate_fixed_point &&
               numpressErrorTolerance == rhs.numpressErrorTolerance && linear_fp_mass_acc == rhs.linear_fp_mass_acc;
      }
      bool operator!=(const NumpressConfig& rhs) const { return !(*this == rhs); }
    };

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
