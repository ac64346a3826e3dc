#pragma once

#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/MetaInfoDescription.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Varnel
{
  class PeakFileOptions;
}

namespace Varnel::Internal
{
  /// Binary-array services of the mzML handler: the record of one binaryDataArray, its CV terms,
  /// its decoding, the compression term the writer puts on an array, and the document footer with
  /// the offset index.
  class MzMLHandlerHelper
  {
  public:
    /// One binaryDataArray while it is read: its text, its encoding and, once decoded, its values.
    struct BinaryData
    {
      enum Precision
      {
        PRE_NONE = 0,
        PRE_32 = 1,
        PRE_64 = 2
      };
      enum DataType
      {
        DT_NONE = 0,
        DT_FLOAT = 1,
        DT_INT = 2,
        DT_STRING = 3
      };

      String base64;
      Precision precision = PRE_NONE;
      std::uint64_t size = 0;
      bool compression = false;
      DataType data_type = DT_NONE;
      std::vector<float> floats_32;
      std::vector<double> floats_64;
      std::vector<std::int32_t> ints_32;
      std::vector<std::int64_t> ints_64;
      std::vector<String> decoded_char;
      MetaInfoDescription meta;
      MSNumpressCoder::NumpressCompression np_compression = MSNumpressCoder::NONE;
    };

    /// (id, byte offset) of each written spectrum or chromatogram, for the index. The items of a
    /// run are many and their ids much alike ("... scan=1041", "... scan=1042"): each id is kept
    /// as the length it shares with the one before and the rest (every 16th in full), so that a
    /// long streamed run keeps about 20 bytes an item.
    class OffsetList
    {
    public:
      /// One entry as it is read back: the id in full and its byte offset.
      struct Item
      {
        std::string first;
        std::int64_t second;
      };

      /// Walks the entries in the order they were added, rebuilding each id as it goes.
      class const_iterator
      {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Item;
        const_iterator(const OffsetList& list, std::size_t i) : list_(&list), i_(i) {}
        Item operator*() const { return (*list_)[i_]; }
        const_iterator& operator++()
        {
          ++i_;
          return *this;
        }
        bool operator==(const const_iterator& rhs) const { return i_ == rhs.i_; }
        bool operator!=(const const_iterator& rhs) const { return i_ != rhs.i_; }

      private:
        const OffsetList* list_;
        std::size_t i_;
      };

      OffsetList() = default;
      OffsetList(std::initializer_list<std::pair<std::string_view, std::int64_t>> items)
      {
        for (const auto& [id, offset] : items) emplace_back(id, offset);
      }

      void emplace_back(std::string_view id, std::int64_t offset)
      {
        std::size_t shared = 0;
        if (entries_.size() % kRestart != 0)
        {
          while (shared < id.size() && shared < last_.size() && id[shared] == last_[shared]) ++shared;
        }
        entries_.push_back({offset, ids_.size()});
        putCount_(shared);
        putCount_(id.size() - shared);
        ids_.append(id.substr(shared));
        last_.assign(id);
      }
      void push_back(const std::pair<std::string_view, std::int64_t>& item) { emplace_back(item.first, item.second); }

      Item operator[](std::size_t i) const
      {
        Item item{std::string(), entries_[i].offset};
        for (std::size_t k = i - i % kRestart; k <= i; ++k)
        {
          std::size_t at = static_cast<std::size_t>(entries_[k].id_at);
          const std::size_t shared = getCount_(at);
          const std::size_t rest = getCount_(at);
          item.first.resize(shared);
          item.first.append(ids_, at, rest);
        }
        return item;
      }
      std::size_t size() const { return entries_.size(); }
      bool empty() const { return entries_.empty(); }
      void clear()
      {
        ids_.clear();
        entries_.clear();
        last_.clear();
      }
      const_iterator begin() const { return const_iterator(*this, 0); }
      const_iterator end() const { return const_iterator(*this, entries_.size()); }

    private:
      static constexpr std::size_t kRestart = 16;
      struct Entry
      {
        std::int64_t offset;
        std::uint64_t id_at; // where the id's record begins in ids_
      };
      // Lengths as 7-bit groups, low first (one byte below 128).
      void putCount_(std::size_t n)
      {
        for (; n >= 0x80; n >>= 7) ids_.push_back(static_cast<char>((n & 0x7f) | 0x80));
        ids_.push_back(static_cast<char>(n));
      }
      std::size_t getCount_(std::size_t& at) const
      {
        std::size_t n = 0;
        for (unsigned shift = 0;; shift += 7)
        {
          const auto byte = static_cast<unsigned char>(ids_[at++]);
          n |= static_cast<std::size_t>(byte & 0x7f) << shift;
          if (byte < 0x80) return n;
        }
      }
      std::string ids_;
      std::vector<Entry> entries_;
      std::string last_;
    };

    /// The ids written so far, for references to them: a 64-bit digest of each in an open table
    /// (8 to 16 bytes an id however long it is), so that a long streamed run keeps little per
    /// spectrum. An id never written is taken for a written one only when its digest equals one
    /// of theirs: for n ids a chance of about n / 2^64.
    class IdSet
    {
    public:
      void insert(std::string_view id);
      bool count(std::string_view id) const;
      void clear();

    private:
      static std::uint64_t digest_(std::string_view id);
      std::vector<std::uint64_t> slots_; // 0: empty
      std::size_t used_ = 0;
    };

    /// Records a binary-array CV term (precision, data type, compression, numpress kind, or one
    /// of "m/z array", "intensity array", "time array") on the last record, as
    /// BinaryArrayEncoding::applyTerm reads it (zlib and a numpress kind named apart both apply).
    /// Returns false for any other term, and when there is no record.
    static bool handleBinaryDataArrayCVParam(std::vector<BinaryData>& data, const String& accession,
                                             const String& value, const String& name);

    /// Decodes every record's text into exactly one value sequence, by its numpress kind, zlib flag,
    /// data type and precision (numpress arrays become 64-bit floats whatever precision they name);
    /// the other sequences are emptied; floating-point values in minutes become seconds (unit
    /// "UO:0000031" becomes "UO:0000010"). Records with empty text get no values. Raises
    /// Exception::ConversionError naming the array for text, zlib data or numpress bytes that do not
    /// decode, or for a non-empty array that names no data type. White space in the text is always
    /// tolerated; `skipXMLCheck` is accepted for callers that know their input and changes nothing.
    static void decodeBase64Arrays(std::vector<BinaryData>& data, bool skipXMLCheck = false);

    /// Finds the record named `array_name`: `index` becomes its position (untouched when there is
    /// none, so callers preset -1) and `precision_64` whether its values are in floats_64.
    static void computeDataProperties_(const std::vector<BinaryData>& data, bool& precision_64, int& index,
                                       const String& array_name);

    /// The cvParam element (without indentation or line end) naming an array's compression: numpress
    /// (with or without zlib) when `use_numpress` is set and the configuration names a kind,
    /// otherwise zlib or no compression as the options say.
    static String getCompressionTerm_(const PeakFileOptions& options, const MSNumpressCoder::NumpressConfig& np,
                                      bool use_numpress = true);

    /// Closes run and mzML. With the options' write-index flag, then writes the offset index
    /// (spectra, then chromatograms, each only when it has offsets), indexListOffset and the SHA-1 fileChecksum of every byte up
    /// to and including "<fileChecksum>", and closes indexedmzML.
    ///
    /// Offsets and checksum need to know every byte of the document: `os` must either write through
    /// a ChecksumStreamBuf that saw the document from its first byte, or be a string stream holding
    /// the whole document. Any other stream with the write-index flag raises
    /// Exception::IllegalArgument before anything is written (no false checksum is ever written).
    static void writeFooter_(std::ostream& os, const PeakFileOptions& options, const OffsetList& spectra_offsets,
                             const OffsetList& chromatogram_offsets);
  };
}
