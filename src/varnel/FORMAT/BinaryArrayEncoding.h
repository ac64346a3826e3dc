#pragma once

#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/NumpressSettings.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Varnel::Internal
{
  /// How mzML stores the values of one binaryDataArray, and the way from its text back to them:
  /// the CV terms that describe an array (precision and data type, zlib, numpress kind, array
  /// kind, values kept in another file), then base64 (Base64), an inflate that stops at what the
  /// declared length allows, and MS-Numpress (MSNumpressCoder) or little-endian values. Every
  /// reader decodes arrays here: the handler's records, the indexed reader's raw records and the
  /// command.
  class BinaryArrayEncoding
  {
  public:
    enum class Numpress
    {
      None,
      Linear,
      Pic,
      Slof
    };

    /// The arrays that have a fixed place in a spectrum or chromatogram.
    enum class ArrayKind
    {
      None,
      Mz,
      Intensity,
      Time
    };

    /// How one array is stored: precision, integer or float, zlib, numpress, text.
    struct Encoding
    {
      /// 32 or 64; 0 when the array names no precision (only numpress arrays may do so).
      int bits = 0;
      bool integer = false;
      bool zlib = false;
      Numpress numpress = Numpress::None;
      /// Null-terminated strings rather than numbers.
      bool text = false;
    };

    /// One term of the table and what it says about an array.
    struct Term
    {
      enum Kind
      {
        Precision,   ///< sets `bits` and `integer` (and clears `text`)
        Text,        ///< sets `text`
        Compression, ///< zlib and/or a numpress kind
        Array        ///< names the array (`array`)
      } kind;
      std::string_view accession;
      std::string_view name;
      int bits = 0;
      bool integer = false;
      bool zlib = false;
      Numpress numpress = Numpress::None;
      ArrayKind array = ArrayKind::None;
    };

    /// Every term of the table, in a fixed order.
    static const std::vector<Term>& terms();
    /// The term of `accession`, or null for one that says nothing about how an array is stored.
    static const Term* findTerm(std::string_view accession);

    /// The compression term that says `zlib` and `numpress` (never null: "no compression" for
    /// neither), for the writer.
    static const Term& compressionTerm(bool zlib, Numpress numpress);

    /// The precision term of `bits`-bit floats or integers (32 or 64), or the text term with
    /// `text`; the term naming array `kind` (not None). For the writer.
    static const Term& precisionTerm(int bits, bool integer, bool text = false);
    static const Term& arrayTerm(ArrayKind kind);

    /// Applies a precision, data-type or compression term to `encoding`. Compression terms only
    /// add: zlib and a numpress kind may be named by two separate terms, and both then apply;
    /// "no compression" changes nothing. False (nothing changed) for any other term.
    static bool applyTerm(Encoding& encoding, std::string_view accession);

    /// The array a term names ("m/z array", ...), or ArrayKind::None.
    static ArrayKind arrayKind(std::string_view accession);
    /// "m/z array", "intensity array", "time array"; empty for ArrayKind::None.
    static const char* arrayName(ArrayKind kind);

    /// The numpress kind as the coder and the options name it, and back.
    static NumpressSettings::NumpressCompression coderKind(Numpress kind);
    static Numpress numpressOf(NumpressSettings::NumpressCompression kind);

    /// "64-bit float, zlib", "32-bit float, numpress slof", ...
    static std::string describe(const Encoding& encoding);

    /// True for a term that puts an array's values in another file: imzML's "external data",
    /// "external offset" and the external lengths (IMS:1000101 to IMS:1000104; some writers give
    /// the first as MS:1000101), and PSI-MS's "external reference data" and its children. Such
    /// an array holds nothing here, and is never to be read as empty.
    static bool isExternalDataTerm(std::string_view accession);

    /// The words every reader uses when it refuses such an array.
    static constexpr const char* kExternalData =
      "external binary data (imzML): the array's values are kept in another file (.ibd), which is not read";

    /// The unit terms of times. Every reader gives times in seconds: a time array or a scan time
    /// in minutes is multiplied by 60 and takes the unit of seconds.
    static constexpr std::string_view kMinuteUnit = "UO:0000031";
    static constexpr std::string_view kSecondUnit = "UO:0000010";

    /// Most bytes `count` values can take in any encoding (8 a value plain, fewer for numpress)
    /// with a little room: the bound of every inflate, so that a small file cannot unpack into
    /// gigabytes behind a short declared length.
    static std::size_t inflateLimit(std::uint64_t count);

    /// The buffer an inflate starts with: the most bytes `count` values need in `encoding`
    /// (numpress: its kind's largest output), never more than zlib can make of `compressed`
    /// bytes (about 1032:1), so that a wrong count allocates nothing and a right one inflates
    /// in one go.
    static std::size_t inflatedSize(const Encoding& encoding, std::uint64_t count, std::size_t compressed);

    /// The most bytes an inflate of `compressed` bytes for `count` values can give: inflateLimit,
    /// and never more than zlib makes of that many bytes. For callers that budget memory.
    static std::size_t inflatedAtMost(std::uint64_t count, std::size_t compressed);

    /// Inflates the zlib stream in `bytes` in place, starting at inflatedSize and stopping with
    /// Exception::ConversionError past inflateLimit (text arrays, whose count is not their byte
    /// count, are not bounded).
    static void inflate(std::string& bytes, const Encoding& encoding, std::uint64_t count);

    /// Decodes `text` into doubles, for a record that hands out one kind of number. `expected`
    /// is the declared number of values; the output never grows beyond what that count needs.
    /// Raises Exception::ConversionError on bad base64, failed decompression, bad numpress data
    /// or a value count other than `expected`; with `exact_integers` also on a 64-bit integer
    /// that a double cannot hold exactly (beyond 2^53), for callers that hand the values out
    /// rather than count them.
    static std::vector<double> decode(std::string_view text, const Encoding& encoding, std::size_t expected,
                                      bool exact_integers = false);

    /// Where decodeInto puts the values of an array: one sequence for each stored width.
    struct Sequences
    {
      std::vector<float>& floats_32;
      std::vector<double>& floats_64;
      std::vector<std::int32_t>& ints_32;
      std::vector<std::int64_t>& ints_64;
      std::vector<String>& strings;
    };

    /// Decodes `text` into exactly one of `out`'s sequences, in the width it was stored with
    /// (numpress: 64-bit floats); the others are emptied. `count` is the declared length, which
    /// sizes and bounds the inflate; the number of values is the caller's to check. Empty text
    /// gives no values. Raises Exception::ConversionError for text, zlib data or numpress bytes
    /// that do not decode, a byte count that is no whole number of values, or a non-empty array
    /// that names no data type.
    static void decodeInto(std::string_view text, const Encoding& encoding, std::uint64_t count, Sequences out);
  };
}
