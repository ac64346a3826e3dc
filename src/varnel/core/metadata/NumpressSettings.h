// Numpress compression kinds and their settings per array kind.
#pragma once

namespace Varnel
{
  /// The numpress kinds and the per-array settings record. They live in the core layer because
  /// PeakFileOptions carries them; MSNumpressCoder derives from this, so its names stay valid.
  struct NumpressSettings
  {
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
  };
}
