/*
 * Decodes the base64 text of mzML binary arrays into numbers or strings, and translates accessions
 * to and from the settings that decoding needs. One static term table backs the lookups in both
 * directions; applyTerm folds accessions one by one into an Encoding, which then steers decoding.
 * Both decoders undo base64, then zlib, then Numpress or a fixed-width copy with a byte swap on
 * big-endian hosts. decode returns doubles and insists on the declared count, while decodeInto
 * keeps each type in its own sequence and uses the count just to size and bound inflation.
 */
#include <varnel/FORMAT/BinaryArrayEncoding.h>

#include <varnel/FORMAT/Base64.h>
#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/core/concept/Exception.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

namespace Varnel::Internal
{
  namespace
  {
    constexpr const char* kSource = "FORMAT/BinaryArrayEncoding";
    using NP = BinaryArrayEncoding::Numpress;
    using Term = BinaryArrayEncoding::Term;

    // Callers pass their own __LINE__, so the exception points at the check that failed rather
    // than at this helper.
    [[noreturn]] void fail(int line, const std::string& message)
    {
      throw Exception::ConversionError(kSource, line, "<unknown>", message);
    }

    // The largest size_t, held in 64 bits: a result capped here converts back to size_t without
    // losing bits.
    constexpr std::uint64_t kMost = std::numeric_limits<std::size_t>::max();

    /// a * b + c, or kMost when that does not fit.
    std::uint64_t saturated(std::uint64_t a, std::uint64_t b, std::uint64_t c)
    {
      // Dividing tests the fit without computing a product that could wrap; c must not exceed
      // kMost. With a 64-bit size_t, a = 2^61, b = 8 and c = 64 give a quotient of 2^61 - 9, so a
      // is too large and kMost comes back.
      if (b != 0 && a > (kMost - c) / b) return kMost;
      return a * b + c;
    }

    bool hostIsLittleEndian()
    {
      const std::uint16_t probe = 1;
      unsigned char first;
      // Copies the byte at the lowest address, which is 1 just when the low-order byte is stored
      // first.
      std::memcpy(&first, &probe, 1);
      return first == 1;
    }

    // mzML stores little-endian values.
    void swapToHostOrder(void* data, std::size_t count, std::size_t width)
    {
      // On a big-endian host each value is reversed on its own: the float 1.0 arrives as 00 00 80
      // 3F and becomes 3F 80 00 00.
      if (hostIsLittleEndian()) return;
      auto* b = static_cast<unsigned char*>(data);
      for (std::size_t i = 0; i < count; ++i, b += width) std::reverse(b, b + width);
    }

    std::string wholeValuesMessage(std::size_t bytes, std::size_t width)
    {
      return std::to_string(bytes) + " bytes are not a whole number of " + std::to_string(width * 8) + "-bit values";
    }

    template <typename T>
    void copyValues(const std::string& bytes, std::vector<T>& out)
    {
      // Must come before the resize: 10 bytes of 32-bit values would give two elements, and the
      // memcpy of all 10 bytes would run past their 8.
      if (bytes.size() % sizeof(T) != 0) fail(__LINE__, wholeValuesMessage(bytes.size(), sizeof(T)));
      out.resize(bytes.size() / sizeof(T));
      // An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
      if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
      swapToHostOrder(out.data(), out.size(), sizeof(T));
    }

    template <typename T>
    std::vector<double> widened(const std::string& bytes)
    {
      // The bytes are first read at their stored type and then converted value by value. That is
      // exact for float and 32-bit integers, but 64-bit integers beyond 2^53 may round;
      // exactDoubles is the strict variant.
      std::vector<T> values;
      copyValues(bytes, values);
      return std::vector<double>(values.begin(), values.end());
    }

    // A record holds doubles: a 64-bit integer beyond 2^53 that a double would round is refused
    // rather than handed out changed.
    std::vector<double> exactDoubles(const std::string& bytes)
    {
      std::vector<std::int64_t> values;
      copyValues(bytes, values);
      std::vector<double> out(values.begin(), values.end());
      for (std::size_t i = 0; i < out.size(); ++i)
      {
        // The range test comes first because the largest int64 rounds up to 2^63, and casting that
        // back is undefined. No lower test is needed, as -2^63 is exact. The round trip then finds
        // rounding: 9007199254740993 (2^53 + 1) becomes 9007199254740992 and is refused, while
        // 2^53 + 2 passes.
        if (!(out[i] < 0x1p63) || static_cast<std::int64_t>(out[i]) != values[i])
        {
          fail(__LINE__, "64-bit integer array value " + std::to_string(values[i]) + " (value " + std::to_string(i) +
                           ") is beyond what a record's numbers hold exactly");
        }
      }
      return out;
    }

    /// Zlib arrays of plain values inflate straight into their sequence, sized by the declared
    /// length. False (sequence left empty) when that does not work out; the general way then
    /// gives the precise error. `produced` is the byte count.
    template <typename T>
    bool inflateValues(const std::string& compressed, std::size_t hint, std::vector<T>& out, std::size_t& produced)
    {
      // Rounds the byte hint up to whole elements, since a hint capped by the compressed size need
      // not be a multiple of the width: 10 bytes of 32-bit values give 3 elements, a capacity of
      // 12 bytes.
      out.resize((hint + sizeof(T) - 1) / sizeof(T));
      const std::optional<std::size_t> n =
        Base64::inflateInto(compressed.data(), compressed.size(), out.data(), out.size() * sizeof(T));
      if (!n)
      {
        out.clear();
        return false;
      }
      produced = *n;
      // The division drops an incomplete last value, so the caller has to check `produced` against
      // the width before it accepts the result.
      out.resize(*n / sizeof(T));
      swapToHostOrder(out.data(), out.size(), sizeof(T));
      return true;
    }

    /// The decoded bytes of one array at a time: kept from array to array (with its size, so
    /// that the next array's resize rarely has to clear memory) so that each does not allocate
    /// and clear a buffer anew, but given back once it has grown large.
    struct ScratchBytes
    {
      // Refers to the thread's one buffer, so two of these alive in the same thread would
      // overwrite each other's bytes.
      std::string& bytes;
      ScratchBytes() : bytes(buffer()) {}
      ~ScratchBytes()
      {
        // Tests the capacity, as that is what stays allocated; the limit is 16 MiB. Swapping with
        // a temporary frees the memory, which clear() would keep. As a destructor this also runs
        // when decoding throws.
        if (bytes.capacity() > (std::size_t(16) << 20)) std::string().swap(bytes);
      }
      static std::string& buffer()
      {
        // One buffer per thread, so concurrent decodes need no lock.
        thread_local std::string b;
        return b;
      }
    };

    void clear(BinaryArrayEncoding::Sequences& out)
    {
      out.floats_32.clear();
      out.floats_64.clear();
      out.ints_32.clear();
      out.ints_64.clear();
      out.strings.clear();
    }

    // inflateStraight relies on this test: it takes any width other than 8 to be 4 bytes.
    bool plainNumbers(const BinaryArrayEncoding::Encoding& e)
    {
      return e.numpress == NP::None && !e.text && (e.bits == 32 || e.bits == 64);
    }

    /// The fast way for zlib arrays of plain numbers; false when it did not apply or work out.
    bool inflateStraight(const std::string& compressed, const BinaryArrayEncoding::Encoding& e, std::uint64_t count,
                         BinaryArrayEncoding::Sequences& out)
    {
      const std::size_t width = std::size_t(e.bits / 8);
      const std::size_t hint = BinaryArrayEncoding::inflatedSize(e, count, compressed.size());
      // A declared count of 0 gives a hint of 0 and thus no room to inflate into; the general way
      // handles such a stream.
      if (hint == 0) return false;
      std::size_t produced = 0;
      const bool done = e.integer ? (width == 8 ? inflateValues(compressed, hint, out.ints_64, produced)
                                                : inflateValues(compressed, hint, out.ints_32, produced))
                                  : (width == 8 ? inflateValues(compressed, hint, out.floats_64, produced)
                                                : inflateValues(compressed, hint, out.floats_32, produced));
      // The stream inflated completely but ends inside a value, so the general way would refuse it
      // too. The sequences are emptied before throwing: 10 bytes of 32-bit values would otherwise
      // leave two values behind.
      if (done && produced % width != 0)
      {
        clear(out);
        fail(__LINE__, wholeValuesMessage(produced, width));
      }
      return done;
    }

    void splitStrings(const std::string& bytes, std::vector<String>& out)
    {
      std::size_t start = 0;
      // Ending at the size means a final zero byte adds no extra empty string, while adjacent zero
      // bytes do give one: "ab", zero, zero, "c" splits into "ab", "" and "c".
      while (start < bytes.size())
      {
        const std::size_t zero = bytes.find('\0', start);
        if (zero == std::string::npos)
        {
          out.emplace_back(bytes.substr(start));
          break;
        }
        out.emplace_back(bytes.substr(start, zero - start));
        start = zero + 1;
      }
    }

    /// Plain bytes into the sequence of their type and width.
    void storeValues(const std::string& bytes, const BinaryArrayEncoding::Encoding& e,
                     BinaryArrayEncoding::Sequences& out)
    {
      // Text is tested first because applyTerm leaves bits and integer as they were when it sets
      // the text flag, so an earlier precision may still be present.
      if (e.text) return splitStrings(bytes, out.strings);
      if (e.integer && e.bits == 64) return copyValues(bytes, out.ints_64);
      if (e.integer && e.bits == 32) return copyValues(bytes, out.ints_32);
      if (e.integer) fail(__LINE__, "integer data without a precision");
      if (e.bits == 64) return copyValues(bytes, out.floats_64);
      if (e.bits == 32) return copyValues(bytes, out.floats_32);
      fail(__LINE__, "no data type is given (no precision term)");
    }
  }

  const std::vector<Term>& BinaryArrayEncoding::terms()
  {
    // Built once and never changed, so pointers and references to its rows stay valid; findTerm's
    // index and the references returned by the lookups depend on that. The lookups that scan the
    // table return the first matching row.
    static const std::vector<Term> table = {
      {Term::Precision, "MS:1000521", "32-bit float", 32, false},
      {Term::Precision, "MS:1000523", "64-bit float", 64, false},
      {Term::Precision, "MS:1000519", "32-bit integer", 32, true},
      {Term::Precision, "MS:1000522", "64-bit integer", 64, true},
      {Term::Text, "MS:1001479", "null-terminated ASCII string"},
      {Term::Compression, "MS:1000574", "zlib compression", 0, false, true},
      {Term::Compression, "MS:1000576", "no compression"},
      {Term::Compression, "MS:1002312", "MS-Numpress linear prediction compression", 0, false, false, NP::Linear},
      {Term::Compression, "MS:1002313", "MS-Numpress positive integer compression", 0, false, false, NP::Pic},
      {Term::Compression, "MS:1002314", "MS-Numpress short logged float compression", 0, false, false, NP::Slof},
      {Term::Compression, "MS:1002746", "MS-Numpress linear prediction compression followed by zlib compression", 0,
       false, true, NP::Linear},
      {Term::Compression, "MS:1002747", "MS-Numpress positive integer compression followed by zlib compression", 0,
       false, true, NP::Pic},
      {Term::Compression, "MS:1002748", "MS-Numpress short logged float compression followed by zlib compression", 0,
       false, true, NP::Slof},
      {Term::Array, "MS:1000514", "m/z array", 0, false, false, NP::None, ArrayKind::Mz},
      {Term::Array, "MS:1000515", "intensity array", 0, false, false, NP::None, ArrayKind::Intensity},
      {Term::Array, "MS:1000595", "time array", 0, false, false, NP::None, ArrayKind::Time},
    };
    return table;
  }

  const Term* BinaryArrayEncoding::findTerm(std::string_view accession)
  {
    // Filled on the first call, with each row's address as the value. An accession that is not in
    // the table yields nullptr, which callers must test.
    static const std::unordered_map<std::string_view, const Term*> index = [] {
      std::unordered_map<std::string_view, const Term*> m;
      for (const Term& t : terms()) m.emplace(t.accession, &t);
      return m;
    }();
    const auto it = index.find(accession);
    return it == index.end() ? nullptr : it->second;
  }

  const Term& BinaryArrayEncoding::compressionTerm(bool zlib, Numpress numpress)
  {
    // Zlib and Numpress are matched together, as each combination has a term of its own: zlib with
    // Pic gives MS:1002747, Pic alone MS:1002313.
    for (const Term& t : terms())
      if (t.kind == Term::Compression && t.zlib == zlib && t.numpress == numpress) return t;
    return *findTerm("MS:1000576"); // unreachable: the table has every pair
  }

  const Term& BinaryArrayEncoding::precisionTerm(int bits, bool integer, bool text)
  {
    for (const Term& t : terms())
    {
      // With `text` set, bits and integer are ignored. Otherwise both must match: 32 and true give
      // MS:1000519, while a width such as 16 matches no row and ends in the exception.
      if (text ? t.kind == Term::Text : (t.kind == Term::Precision && t.bits == bits && t.integer == integer)) return t;
    }
    throw Exception::InvalidValue("FORMAT/BinaryArrayEncoding", __LINE__, "precisionTerm", "No precision term for",
                                  std::to_string(bits) + (integer ? "-bit integers" : "-bit floats"));
  }

  const Term& BinaryArrayEncoding::arrayTerm(ArrayKind kind)
  {
    // No Array row carries ArrayKind::None, so asking for None throws here, whereas arrayName
    // answers it with an empty string.
    for (const Term& t : terms())
      if (t.kind == Term::Array && t.array == kind) return t;
    throw Exception::InvalidValue("FORMAT/BinaryArrayEncoding", __LINE__, "arrayTerm", "No term for the array kind",
                                  std::to_string(int(kind)));
  }

  bool BinaryArrayEncoding::applyTerm(Encoding& e, std::string_view accession)
  {
    const Term* t = findTerm(accession);
    if (t == nullptr) return false;
    switch (t->kind)
    {
      // Between precision and text terms the last one applied wins, since a precision clears the
      // text flag.
      case Term::Precision:
        e.bits = t->bits;
        e.integer = t->integer;
        e.text = false;
        return true;
      case Term::Text:
        e.text = true;
        return true;
      case Term::Compression:
        // Compression terms add up, in either order: MS:1002312 and MS:1000574 together give
        // linear plus zlib, the same as MS:1002746 alone. "No compression" therefore does not undo
        // an earlier term.
        e.zlib = e.zlib || t->zlib;
        if (t->numpress != NP::None) e.numpress = t->numpress;
        return true;
      case Term::Array:
        break;
    }
    // Array terms are known but say nothing about the encoding, so they give false just like
    // unknown accessions; arrayKind is the lookup for them.
    return false;
  }

  BinaryArrayEncoding::ArrayKind BinaryArrayEncoding::arrayKind(std::string_view accession)
  {
    const Term* t = findTerm(accession);
    return t == nullptr ? ArrayKind::None : t->array;
  }

  const char* BinaryArrayEncoding::arrayName(ArrayKind kind)
  {
    // The returned pointer leads into the static table, so it outlives the call and must not be
    // freed.
    for (const Term& t : terms())
      if (t.kind == Term::Array && t.array == kind) return t.name.data();
    return "";
  }

  NumpressSettings::NumpressCompression BinaryArrayEncoding::coderKind(Numpress kind)
  {
    switch (kind)
    {
      case NP::Linear: return NumpressSettings::LINEAR;
      case NP::Pic: return NumpressSettings::PIC;
      case NP::Slof: return NumpressSettings::SLOF;
      case NP::None: break;
    }
    return NumpressSettings::NONE;
  }

  BinaryArrayEncoding::Numpress BinaryArrayEncoding::numpressOf(NumpressSettings::NumpressCompression kind)
  {
    switch (kind)
    {
      case NumpressSettings::LINEAR: return NP::Linear;
      case NumpressSettings::PIC: return NP::Pic;
      case NumpressSettings::SLOF: return NP::Slof;
      default: break;
    }
    return NP::None;
  }

  std::string BinaryArrayEncoding::describe(const Encoding& e)
  {
    std::string text;
    // Zero bits means no precision term was applied, and that part is left out. A 64-bit float
    // with linear and zlib reads "64-bit float, numpress linear, zlib".
    if (e.bits != 0) text = std::to_string(e.bits) + "-bit " + (e.integer ? "integer" : "float");
    auto add = [&text](const char* what) {
      if (!text.empty()) text += ", ";
      text += what;
    };
    switch (e.numpress)
    {
      case NP::Linear: add("numpress linear"); break;
      case NP::Pic: add("numpress pic"); break;
      case NP::Slof: add("numpress slof"); break;
      case NP::None: break;
    }
    add(e.zlib ? "zlib" : "no compression");
    return text;
  }

  bool BinaryArrayEncoding::isExternalDataTerm(std::string_view accession)
  {
    // This local array hides the member terms(). Its accessions are not in that table, so
    // applyTerm returns false for them and they need this separate test.
    static constexpr std::string_view terms[] = {
      "IMS:1000101", "IMS:1000102", "IMS:1000103", "IMS:1000104", // external data, offset, array and encoded length
      "MS:1000101",                                               // "external data" as some imzML writers label it
      "MS:1002840", "MS:1002841", "MS:1002842", "MS:1002843",     // external reference data, HDF5 dataset, offset, length
    };
    for (std::string_view t : terms)
      if (accession == t) return true;
    return false;
  }

  std::size_t BinaryArrayEncoding::inflateLimit(std::uint64_t count)
  {
    // Allows 8 bytes a value, the widest plain type, plus room that covers the 8-byte Numpress
    // heads: 100 values may take 864 bytes, and 0 values 64. The saturated sum keeps a huge
    // declared count from wrapping to a small limit.
    constexpr std::uint64_t room = 64;
    return std::size_t(std::min(saturated(count, 8, room), kMost - room));
  }

  std::size_t BinaryArrayEncoding::inflatedSize(const Encoding& e, std::uint64_t count, std::size_t compressed)
  {
    // Numpress output is at most 5 bytes a value (linear: after an 8-byte head), slof exactly 2
    // after its head; plain values take their width, text at most 8 bytes a value is a guess.
    std::uint64_t most = 0;
    // For 1000 values this gives 5008 bytes for linear, 5000 for pic, 2008 for slof and 4000 for
    // 32-bit plain values, before the cap below.
    switch (e.numpress)
    {
      case NP::Linear: most = saturated(count, 5, 8); break;
      case NP::Pic: most = saturated(count, 5, 0); break;
      case NP::Slof: most = saturated(count, 2, 8); break;
      case NP::None: most = saturated(count, e.bits == 32 && !e.text ? 4 : 8, 0); break;
    }
    return std::size_t(std::min<std::uint64_t>(most, inflatedAtMost(count, compressed)));
  }

  std::size_t BinaryArrayEncoding::inflatedAtMost(std::uint64_t count, std::size_t compressed)
  {
    // Ties the estimate to the data actually present, so a huge declared count cannot demand a
    // huge buffer for a short stream: 100 compressed bytes cap it at 103264, whatever the count.
    return std::size_t(std::min(saturated(compressed, 1032, 64), std::uint64_t(inflateLimit(count))));
  }

  void BinaryArrayEncoding::inflate(std::string& bytes, const Encoding& e, std::uint64_t count)
  {
    std::string inflated;
    // The estimate is merely a starting size; the last argument is what stops inflation. Strings
    // have no fixed width, so the count cannot bound them.
    Base64::inflate(bytes.data(), bytes.size(), inflated, inflatedSize(e, count, bytes.size()),
                    e.text ? std::numeric_limits<std::size_t>::max() : inflateLimit(count));
    // When decodeInto passes its scratch buffer, the swap leaves that buffer owning the inflated
    // storage, whose capacity ScratchBytes then judges.
    bytes.swap(inflated);
  }

  std::vector<double> BinaryArrayEncoding::decode(std::string_view text, const Encoding& e, std::size_t expected,
                                                  bool exact_integers)
  {
    std::string bytes;
    Base64::decodeBase64(text, bytes);
    // Returns before the precision check, so an empty array declared as empty needs no precision
    // term. Empty bytes with a nonzero count go on and fail below.
    if (bytes.empty() && expected == 0) return {};

    const std::size_t limit = inflateLimit(expected);
    // Zlib comes off first because the combined terms apply it after Numpress.
    if (e.zlib && !bytes.empty()) inflate(bytes, e, expected);
    // Also covers data that was not compressed and so never met the inflate limit, before any
    // values are allocated: 10 declared values allow 144 bytes.
    if (bytes.size() > limit)
    {
      fail(__LINE__, "Binary array of " + std::to_string(bytes.size()) + " bytes is too long for " +
                       std::to_string(expected) + " declared values");
    }

    std::vector<double> values;
    if (e.numpress != Numpress::None)
    {
      if (bytes.empty()) fail(__LINE__, "Numpress data missing");
      MSNumpressCoder::decodeNP_(bytes, values, coderKind(e.numpress));
    }
    else
    {
      const std::size_t width = std::size_t(e.bits / 8);
      // Also guards the remainder below: without a precision term the width is 0, and dividing by
      // it would be undefined.
      if (width != 4 && width != 8) fail(__LINE__, "Binary array without a 32- or 64-bit precision term");
      if (bytes.size() % width != 0)
      {
        fail(__LINE__, "Binary array of " + std::to_string(bytes.size()) + " bytes is not a whole number of " +
                         std::to_string(e.bits) + "-bit values");
      }
      // The strict check matters just for 64-bit integers, as a double holds every 32-bit integer
      // exactly.
      if (e.integer && width == 8)
        values = exact_integers ? exactDoubles(bytes) : widened<std::int64_t>(bytes);
      else if (e.integer)
        values = widened<std::int32_t>(bytes);
      else
        values = width == 4 ? widened<float>(bytes) : widened<double>(bytes);
    }
    if (values.size() != expected)
    {
      fail(__LINE__, "Binary array holds " + std::to_string(values.size()) + " values where " +
                       std::to_string(expected) + " are declared");
    }
    return values;
  }

  void BinaryArrayEncoding::decodeInto(std::string_view text, const Encoding& e, std::uint64_t count, Sequences out)
  {
    // Emptied before anything can return or throw, so values of a previous array are not taken for
    // this one's. Unlike in decode, empty text is no error here, whatever the count.
    clear(out);
    if (text.empty()) return;
    ScratchBytes scratch;
    std::string& bytes = scratch.bytes;
    Base64::decodeBase64(text, bytes);
    if (e.zlib && !bytes.empty())
    {
      // On false the sequences are empty again and `bytes` still holds the compressed stream, so
      // the general way can start afresh.
      if (plainNumbers(e) && inflateStraight(bytes, e, count, out)) return;
      inflate(bytes, e, count);
    }
    if (e.numpress != Numpress::None)
    {
      // Numpress values go to the 64-bit float sequence whatever precision the encoding names.
      return MSNumpressCoder::decodeNP_(bytes, out.floats_64, coderKind(e.numpress));
    }
    // The number of values stored is not compared with `count`; a caller that needs them equal has
    // to check. Empty bytes leave the sequences empty without requiring a precision term.
    if (!bytes.empty()) storeValues(bytes, e, out);
  }
}
