#include <varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>

#include <varnel/FORMAT/Base64.h>
#include <varnel/FORMAT/HANDLERS/ChecksumStreamBuf.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/metadata/PeakFileOptions.h>
#include <varnel/core/xml/XMLHandler.h>
#include <varnel/core/xml/XMLWriter.h>


#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <unordered_map>

namespace Varnel::Internal
{
  namespace
  {
    constexpr const char* kSource = "FORMAT/HANDLERS/MzMLHandlerHelper";
    using BD = MzMLHandlerHelper::BinaryData;
    using NP = MSNumpressCoder;

    struct TermEffect
    {
      enum Kind
      {
        Precision,
        Compression,
        Numpress,
        Name
      } kind;
      BD::Precision precision = BD::PRE_NONE;
      BD::DataType data_type = BD::DT_NONE;
      bool zlib = false;
      NP::NumpressCompression numpress = NP::NONE;
      const char* name = nullptr;
    };

    const std::unordered_map<std::string, TermEffect>& termEffects()
    {
      static const std::unordered_map<std::string, TermEffect> effects = {
        {"MS:1000521", {TermEffect::Precision, BD::PRE_32, BD::DT_FLOAT}},
        {"MS:1000523", {TermEffect::Precision, BD::PRE_64, BD::DT_FLOAT}},
        {"MS:1000519", {TermEffect::Precision, BD::PRE_32, BD::DT_INT}},
        {"MS:1000522", {TermEffect::Precision, BD::PRE_64, BD::DT_INT}},
        {"MS:1001479", {TermEffect::Precision, BD::PRE_NONE, BD::DT_STRING}},
        {"MS:1000574", {TermEffect::Compression, BD::PRE_NONE, BD::DT_NONE, true}},
        {"MS:1000576", {TermEffect::Compression, BD::PRE_NONE, BD::DT_NONE, false}},
        {"MS:1002312", {TermEffect::Numpress, BD::PRE_NONE, BD::DT_NONE, false, NP::LINEAR}},
        {"MS:1002313", {TermEffect::Numpress, BD::PRE_NONE, BD::DT_NONE, false, NP::PIC}},
        {"MS:1002314", {TermEffect::Numpress, BD::PRE_NONE, BD::DT_NONE, false, NP::SLOF}},
        {"MS:1002746", {TermEffect::Numpress, BD::PRE_NONE, BD::DT_NONE, true, NP::LINEAR}},
        {"MS:1002747", {TermEffect::Numpress, BD::PRE_NONE, BD::DT_NONE, true, NP::PIC}},
        {"MS:1002748", {TermEffect::Numpress, BD::PRE_NONE, BD::DT_NONE, true, NP::SLOF}},
        {"MS:1000514", {TermEffect::Name, BD::PRE_NONE, BD::DT_NONE, false, NP::NONE, "m/z array"}},
        {"MS:1000515", {TermEffect::Name, BD::PRE_NONE, BD::DT_NONE, false, NP::NONE, "intensity array"}},
        {"MS:1000595", {TermEffect::Name, BD::PRE_NONE, BD::DT_NONE, false, NP::NONE, "time array"}},
      };
      return effects;
    }

    [[noreturn]] void arrayError(const BD& record, std::size_t index, const std::string& why)
    {
      String name = record.meta.getName().empty() ? String("#" + std::to_string(index)) : "'" + record.meta.getName() + "'";
      throw Exception::ConversionError(kSource, __LINE__, "<unknown>", "Binary data array " + name + ": " + why);
    }

    /// Expected size of the decompressed bytes: from the declared length, but never more than
    /// zlib can produce from the compressed bytes (about 1032:1), so a wrong count allocates nothing.
    std::size_t inflateHint(const BD& record, std::size_t compressed, std::size_t width)
    {
      const std::uint64_t declared = record.size > std::numeric_limits<std::uint64_t>::max() / 8 ? 0 : record.size * width;
      const std::uint64_t ceiling = std::uint64_t(compressed) * 1032 + 64;
      return std::size_t(std::min(declared, ceiling));
    }

    /// Most bytes a zlib array may inflate to: what its declared length of values allows in any
    /// encoding (8 bytes a value plain, fewer for numpress), with a little room. Inflation stops
    /// there, so a small file cannot unpack into gigabytes behind a short declared length.
    std::size_t inflateLimit(const BD& record)
    {
      constexpr std::uint64_t room = 64;
      const std::uint64_t most = std::numeric_limits<std::size_t>::max() - room;
      return std::size_t(record.size > most / 8 ? most : record.size * 8 + room);
    }

    template <typename T>
    void copyValues(const std::string& bytes, std::vector<T>& out, const BD& record, std::size_t index)
    {
      if (bytes.size() % sizeof(T) != 0)
      {
        arrayError(record, index,
                   std::to_string(bytes.size()) + " bytes are not a whole number of " + std::to_string(sizeof(T) * 8) +
                     "-bit values");
      }
      out.resize(bytes.size() / sizeof(T));
      if (!bytes.empty())
      {
        std::memcpy(out.data(), bytes.data(), bytes.size());
      }
      // mzML stores little-endian values.
      const std::uint16_t probe = 1;
      if (*reinterpret_cast<const unsigned char*>(&probe) != 1)
      {
        for (T& v : out)
        {
          auto* b = reinterpret_cast<unsigned char*>(&v);
          std::reverse(b, b + sizeof(T));
        }
      }
    }

    void swapToHostOrder(void* data, std::size_t count, std::size_t width)
    {
      const std::uint16_t probe = 1;
      if (*reinterpret_cast<const unsigned char*>(&probe) == 1)
      {
        return;
      }
      auto* b = static_cast<unsigned char*>(data);
      for (std::size_t i = 0; i < count; ++i, b += width)
      {
        std::reverse(b, b + width);
      }
    }

    /// Inflates a zlib array of plain values straight into its value sequence, sized by the
    /// expected length. False (sequence left empty) when that does not work out; the caller then
    /// goes the general way, which also gives the precise error. `produced` is the byte count.
    template <typename T>
    bool inflateValues(const std::string& compressed, std::size_t hint, std::vector<T>& out, std::size_t& produced)
    {
      out.resize((hint + sizeof(T) - 1) / sizeof(T));
      const std::optional<std::size_t> n =
        Base64::inflateInto(compressed.data(), compressed.size(), out.data(), out.size() * sizeof(T));
      if (!n)
      {
        out.clear();
        return false;
      }
      produced = *n;
      out.resize(*n / sizeof(T));
      swapToHostOrder(out.data(), out.size(), sizeof(T));
      return true;
    }

    /// The decoded bytes of one array at a time: kept from array to array (with its size, so
    /// that the next array's resize rarely has to clear memory) so that each does not allocate
    /// and clear a buffer anew, but given back once it has grown large.
    struct ScratchBytes
    {
      std::string& bytes;
      ScratchBytes() : bytes(buffer()) {}
      ~ScratchBytes()
      {
        if (bytes.capacity() > (std::size_t(16) << 20))
        {
          std::string().swap(bytes);
        }
      }
      static std::string& buffer()
      {
        thread_local std::string b;
        return b;
      }
    };

    void decodeOne(BD& record, std::size_t index)
    {
      record.floats_32.clear();
      record.floats_64.clear();
      record.ints_32.clear();
      record.ints_64.clear();
      record.decoded_char.clear();
      if (record.base64.empty())
      {
        return;
      }
      ScratchBytes scratch;
      std::string& bytes = scratch.bytes;
      // Byte count of values inflated straight into their sequence, if that was done.
      std::optional<std::size_t> inflated_values;
      try
      {
        Base64::decodeBase64(record.base64, bytes);
        const bool plain_values = record.np_compression == NP::NONE && record.precision != BD::PRE_NONE &&
                                  (record.data_type == BD::DT_FLOAT || record.data_type == BD::DT_INT);
        if (record.compression && !bytes.empty() && plain_values)
        {
          const bool is64 = record.precision == BD::PRE_64;
          const std::size_t hint = inflateHint(record, bytes.size(), is64 ? 8 : 4);
          std::size_t produced = 0;
          bool done = false;
          if (hint > 0)
          {
            if (record.data_type == BD::DT_FLOAT)
              done = is64 ? inflateValues(bytes, hint, record.floats_64, produced)
                          : inflateValues(bytes, hint, record.floats_32, produced);
            else
              done = is64 ? inflateValues(bytes, hint, record.ints_64, produced)
                          : inflateValues(bytes, hint, record.ints_32, produced);
          }
          if (done) inflated_values = produced;
        }
        if (record.compression && !bytes.empty() && !inflated_values)
        {
          std::size_t width = record.precision == BD::PRE_32 ? 4 : 8;
          if (record.np_compression != NP::NONE)
          {
            width = 2; // numpress packs values into a few bytes each
          }
          std::string inflated;
          Base64::inflate(bytes.data(), bytes.size(), inflated, inflateHint(record, bytes.size(), width),
                          record.data_type == BD::DT_STRING ? std::numeric_limits<std::size_t>::max()
                                                            : inflateLimit(record));
          bytes.swap(inflated);
        }
        if (record.np_compression != NP::NONE)
        {
          MSNumpressCoder::decodeNP_(bytes, record.floats_64, record.np_compression);
          record.precision = BD::PRE_64;
          if (record.data_type == BD::DT_NONE)
          {
            record.data_type = BD::DT_FLOAT;
          }
          return;
        }
      }
      catch (const Exception::ConversionError& e)
      {
        arrayError(record, index, e.getMessage());
      }
      if (inflated_values)
      {
        const std::size_t width = record.precision == BD::PRE_64 ? 8 : 4;
        if (*inflated_values % width != 0)
        {
          record.floats_32.clear();
          record.floats_64.clear();
          record.ints_32.clear();
          record.ints_64.clear();
          arrayError(record, index,
                     std::to_string(*inflated_values) + " bytes are not a whole number of " +
                       std::to_string(width * 8) + "-bit values");
        }
        return;
      }
      if (bytes.empty())
      {
        return;
      }
      switch (record.data_type)
      {
        case BD::DT_STRING:
        {
          std::size_t start = 0;
          while (start < bytes.size())
          {
            std::size_t zero = bytes.find('\0', start);
            if (zero == std::string::npos)
            {
              record.decoded_char.emplace_back(bytes.substr(start));
              break;
            }
            record.decoded_char.emplace_back(bytes.substr(start, zero - start));
            start = zero + 1;
          }
          return;
        }
        case BD::DT_INT:
          if (record.precision == BD::PRE_64)
          {
            copyValues(bytes, record.ints_64, record, index);
          }
          else if (record.precision == BD::PRE_32)
          {
            copyValues(bytes, record.ints_32, record, index);
          }
          else
          {
            arrayError(record, index, "integer data without a precision");
          }
          return;
        case BD::DT_FLOAT:
          if (record.precision == BD::PRE_64)
          {
            copyValues(bytes, record.floats_64, record, index);
          }
          else if (record.precision == BD::PRE_32)
          {
            copyValues(bytes, record.floats_32, record, index);
          }
          else
          {
            arrayError(record, index, "floating-point data without a precision");
          }
          return;
        case BD::DT_NONE:
          break;
      }
      arrayError(record, index, "no data type is given (no precision term)");
    }

    /// Every time in memory is in seconds: an array given in minutes is converted, and its unit
    /// follows.
    void toSeconds(BD& record)
    {
      if (record.meta.getUnit() != "UO:0000031")
      {
        return;
      }
      if (record.data_type != BD::DT_FLOAT)
      {
        return;
      }
      // Single-precision minutes are widened first, so that seconds are not rounded twice.
      if (!record.floats_32.empty())
      {
        record.floats_64.assign(record.floats_32.begin(), record.floats_32.end());
        record.floats_32.clear();
        record.precision = BD::PRE_64;
      }
      for (double& v : record.floats_64) v *= 60.0;
      record.meta.setUnit("UO:0000010");
    }

    /// The document written so far, if the stream can tell it: through our checksum buffer, or
    /// a string stream.
    struct DocumentView
    {
      ChecksumStreamBuf* checksum = nullptr;
      std::stringbuf* string = nullptr;
      bool usable() const { return checksum != nullptr || string != nullptr; }
    };
  }

  bool MzMLHandlerHelper::handleBinaryDataArrayCVParam(std::vector<BinaryData>& data, const String& accession,
                                                       const String& /*value*/, const String& /*name*/)
  {
    if (data.empty())
    {
      return false;
    }
    auto it = termEffects().find(accession);
    if (it == termEffects().end())
    {
      return false;
    }
    const TermEffect& effect = it->second;
    BinaryData& record = data.back();
    switch (effect.kind)
    {
      case TermEffect::Precision:
        record.data_type = effect.data_type;
        if (effect.precision != BD::PRE_NONE)
        {
          record.precision = effect.precision;
        }
        break;
      case TermEffect::Compression:
        record.compression = effect.zlib;
        break;
      case TermEffect::Numpress:
        record.np_compression = effect.numpress;
        record.compression = effect.zlib;
        break;
      case TermEffect::Name:
        record.meta.setName(effect.name);
        break;
    }
    return true;
  }

  void MzMLHandlerHelper::decodeBase64Arrays(std::vector<BinaryData>& data, bool /*skipXMLCheck*/)
  {
    for (std::size_t i = 0; i < data.size(); ++i)
    {
      decodeOne(data[i], i);
      toSeconds(data[i]);
    }
  }

  void MzMLHandlerHelper::computeDataProperties_(const std::vector<BinaryData>& data, bool& precision_64, int& index,
                                                 const String& array_name)
  {
    for (std::size_t i = 0; i < data.size(); ++i)
    {
      if (data[i].meta.getName() == array_name)
      {
        index = int(i);
        precision_64 = (data[i].precision == BD::PRE_64);
        return;
      }
    }
  }

  String MzMLHandlerHelper::getCompressionTerm_(const PeakFileOptions& options, const MSNumpressCoder::NumpressConfig& np,
                                                bool use_numpress)
  {
    const bool zlib = options.getCompression();
    if (use_numpress && np.np_compression != MSNumpressCoder::NONE)
    {
      switch (np.np_compression)
      {
        case MSNumpressCoder::LINEAR:
          return zlib ? "<cvParam cvRef=\"MS\" accession=\"MS:1002746\" name=\"MS-Numpress linear prediction "
                        "compression followed by zlib compression\" />"
                      : "<cvParam cvRef=\"MS\" accession=\"MS:1002312\" name=\"MS-Numpress linear prediction compression\" />";
        case MSNumpressCoder::PIC:
          return zlib ? "<cvParam cvRef=\"MS\" accession=\"MS:1002747\" name=\"MS-Numpress positive integer "
                        "compression followed by zlib compression\" />"
                      : "<cvParam cvRef=\"MS\" accession=\"MS:1002313\" name=\"MS-Numpress positive integer compression\" />";
        case MSNumpressCoder::SLOF:
          return zlib ? "<cvParam cvRef=\"MS\" accession=\"MS:1002748\" name=\"MS-Numpress short logged float "
                        "compression followed by zlib compression\" />"
                      : "<cvParam cvRef=\"MS\" accession=\"MS:1002314\" name=\"MS-Numpress short logged float compression\" />";
        default:
          break;
      }
    }
    return zlib ? "<cvParam cvRef=\"MS\" accession=\"MS:1000574\" name=\"zlib compression\" />"
                : "<cvParam cvRef=\"MS\" accession=\"MS:1000576\" name=\"no compression\" />";
  }

  std::uint64_t MzMLHandlerHelper::IdSet::digest_(std::string_view id)
  {
    // The library's string hash, mixed once more (splitmix64's finaliser) so that every bit of
    // it counts in the slot; 0 marks an empty slot.
    std::uint64_t h = std::hash<std::string_view>()(id);
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h == 0 ? 1 : h;
  }

  void MzMLHandlerHelper::IdSet::insert(std::string_view id)
  {
    if (2 * (used_ + 1) > slots_.size())
    {
      // At most half full, so that a look-up ends after a slot or two.
      std::vector<std::uint64_t> old(std::max<std::size_t>(64, 2 * slots_.size()), 0);
      old.swap(slots_);
      used_ = 0;
      for (const std::uint64_t h : old)
      {
        if (h == 0) continue;
        std::size_t i = static_cast<std::size_t>(h) & (slots_.size() - 1);
        while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = h;
        ++used_;
      }
    }
    const std::uint64_t h = digest_(id);
    std::size_t i = static_cast<std::size_t>(h) & (slots_.size() - 1);
    while (slots_[i] != 0)
    {
      if (slots_[i] == h) return;
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = h;
    ++used_;
  }

  bool MzMLHandlerHelper::IdSet::count(std::string_view id) const
  {
    if (slots_.empty()) return false;
    const std::uint64_t h = digest_(id);
    for (std::size_t i = static_cast<std::size_t>(h) & (slots_.size() - 1); slots_[i] != 0; i = (i + 1) & (slots_.size() - 1))
    {
      if (slots_[i] == h) return true;
    }
    return false;
  }

  void MzMLHandlerHelper::IdSet::clear()
  {
    slots_.clear();
    used_ = 0;
  }

  void MzMLHandlerHelper::writeFooter_(std::ostream& os, const PeakFileOptions& options,
                                       const OffsetList& spectra_offsets, const OffsetList& chromatogram_offsets)
  {
    DocumentView view;
    if (options.getWriteIndex())
    {
      view.checksum = dynamic_cast<ChecksumStreamBuf*>(os.rdbuf());
      if (view.checksum == nullptr)
      {
        view.string = dynamic_cast<std::stringbuf*>(os.rdbuf());
      }
      if (!view.usable())
      {
        throw Exception::IllegalArgument(kSource, __LINE__, "<unknown>",
                                         "An indexed mzML document must be written through a ChecksumStreamBuf "
                                         "(or into a string stream) so that its offsets and checksum are true");
      }
    }

    XMLWriter xml(os, XMLWriter::mzML());
    xml.end(1, "run");
    xml.end(0, "mzML");
    if (!options.getWriteIndex())
    {
      return;
    }

    const std::int64_t index_offset = std::int64_t(os.tellp());
    auto writeIndex = [&xml](const char* name, const OffsetList& offsets) {
      xml.start(1, "index").plainAttribute("name", name).open();
      for (const auto& [id, offset] : offsets)
      {
        xml.start(2, "offset").attribute("idRef", id).openInline().number(offset).endInline("offset");
      }
      xml.end(1, "index");
    };
    // An index needs at least one offset, so only non-empty ones are written (a run of
    // chromatograms only has just the chromatogram index). The list needs at least one index:
    // a run with nothing to index is written without one (see MzMLHandler::writeTo); called
    // for one anyway, the empty spectrum index keeps the document readable.
    const bool spectra = !spectra_offsets.empty() || chromatogram_offsets.empty();
    const bool chromatograms = !chromatogram_offsets.empty();
    xml.start(0, "indexList").attribute("count", (spectra ? 1 : 0) + (chromatograms ? 1 : 0)).open();
    if (spectra)
    {
      writeIndex("spectrum", spectra_offsets);
    }
    if (chromatograms)
    {
      writeIndex("chromatogram", chromatogram_offsets);
    }
    xml.end(0, "indexList");
    xml.start(0, "indexListOffset").openInline().number(index_offset).endInline("indexListOffset");
    xml.start(0, "fileChecksum").openInline();
    os.flush();

    std::string digest;
    if (view.checksum != nullptr)
    {
      digest = view.checksum->hexDigest();
    }
    else
    {
      const std::string text = view.string->str();
      digest = ChecksumStreamBuf::sha1Hex(text.data(), text.size());
    }
    xml.stream() << digest;
    xml.endInline("fileChecksum");
    xml.end(0, "indexedmzML");
  }
}
