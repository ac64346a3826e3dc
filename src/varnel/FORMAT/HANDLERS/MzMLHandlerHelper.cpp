/*
 * Collects the encoding terms of mzML binary arrays on their records, decodes the records' text
 * into values, and writes the end of an mzML document with its offset index and checksum. A record
 * must be in the vector before its terms arrive, because a term goes to the last record; decoding
 * then runs over the whole vector and turns minutes into seconds. Record fields are translated to
 * the codec's encoding and back, which leaves the reading of terms to the codec. The footer needs
 * a stream whose full text can be hashed. Separately, a hash table of 64-bit digests answers
 * whether an id was inserted.
 */
#include <varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>

#include <varnel/FORMAT/BinaryArrayEncoding.h>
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
    using Codec = BinaryArrayEncoding;

    [[noreturn]] void arrayError(const BD& record, std::size_t index, const std::string& why)
    {
      // An array without a name is reported by its zero-based position, so the third record of a
      // spectrum appears as "#2".
      String name = record.meta.getName().empty() ? String("#" + std::to_string(index)) : "'" + record.meta.getName() + "'";
      throw Exception::ConversionError(kSource, __LINE__, "<unknown>", "Binary data array " + name + ": " + why);
    }

    /// The record's encoding fields as the codec sees them. A precision counts only with a data
    /// type, as the terms always give both.
    Codec::Encoding encodingOf(const BD& record)
    {
      Codec::Encoding e;
      if (record.data_type != BD::DT_NONE)
        e.bits = record.precision == BD::PRE_64 ? 64 : record.precision == BD::PRE_32 ? 32 : 0;
      e.integer = record.data_type == BD::DT_INT;
      e.text = record.data_type == BD::DT_STRING;
      e.zlib = record.compression;
      e.numpress = Codec::numpressOf(record.np_compression);
      return e;
    }

    // Counterpart of encodingOf. A width of 0 leaves the record's precision as it was, and without
    // text it leaves the data type too, so a term that says nothing about the number format does
    // not wipe out what an earlier term set.
    void storeEncoding(BD& record, const Codec::Encoding& e)
    {
      if (e.bits != 0) record.precision = e.bits == 64 ? BD::PRE_64 : BD::PRE_32;
      if (e.text)
        record.data_type = BD::DT_STRING;
      else if (e.bits != 0)
        record.data_type = e.integer ? BD::DT_INT : BD::DT_FLOAT;
      record.compression = e.zlib;
      record.np_compression = Codec::coderKind(e.numpress);
    }

    void decodeOne(BD& record, std::size_t index)
    {
      // The encoding is taken before decoding and still describes the file's terms when the
      // numpress test below adjusts the record.
      const Codec::Encoding e = encodingOf(record);
      try
      {
        Codec::decodeInto(record.base64, e, record.size,
                          {record.floats_32, record.floats_64, record.ints_32, record.ints_64, record.decoded_char});
      }
      catch (const Exception::ConversionError& error)
      {
        // The codec knows nothing of the record, so its error is raised again with the array's
        // name in front. The call does not return, which means the lines after the try block run
        // only for a decoded array.
        arrayError(record, index, error.getMessage());
      }
      // Numpress arrays are 64-bit floats whatever precision they name.
      if (e.numpress != Codec::Numpress::None && !record.base64.empty())
      {
        record.precision = BD::PRE_64;
        if (record.data_type == BD::DT_NONE) record.data_type = BD::DT_FLOAT;
      }
    }

    /// Every time in memory is in seconds: an array given in minutes is converted, and its unit
    /// follows.
    void toSeconds(BD& record)
    {
      // Setting the unit to seconds at the end also makes a second call harmless, since this test
      // then returns at once.
      if (record.meta.getUnit() != BinaryArrayEncoding::kMinuteUnit)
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
      // For example, 1.5 minutes becomes 90.0 seconds. Only floats_64 needs the loop, because
      // single-precision values were moved there above.
      for (double& v : record.floats_64) v *= 60.0;
      record.meta.setUnit(String(BinaryArrayEncoding::kSecondUnit));
    }

    /// The document written so far, if the stream can tell it: through our checksum buffer, or
    /// a string stream.
    struct DocumentView
    {
      // At most one of the two pointers is set: the string buffer is looked for only when the
      // stream has no checksum buffer.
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
    BinaryData& record = data.back();
    const Codec::ArrayKind kind = Codec::arrayKind(accession);
    // A term that names the array's kind sets only the name and leaves the encoding alone.
    if (kind != Codec::ArrayKind::None)
    {
      record.meta.setName(Codec::arrayName(kind));
      return true;
    }
    // The term is applied to a copy, and the record is written only if the codec recognises it, so
    // an unknown term leaves the record unchanged.
    Codec::Encoding e = encodingOf(record);
    if (!Codec::applyTerm(e, accession))
    {
      return false;
    }
    storeEncoding(record, e);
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
      // The first record with the name wins. Without a match neither output is touched, so the
      // caller has to preset both.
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
    // Numpress needs both the caller's consent and a configured kind. Zlib is decided separately
    // by the options, so the term found may name both.
    const bool numpress = use_numpress && np.np_compression != MSNumpressCoder::NONE;
    const Codec::Numpress kind = numpress ? Codec::numpressOf(np.np_compression) : Codec::Numpress::None;
    const Codec::Term& term = Codec::compressionTerm(options.getCompression(), kind);
    return "<cvParam cvRef=\"MS\" accession=\"" + String(term.accession) + "\" name=\"" + String(term.name) + "\" />";
  }

  std::uint64_t MzMLHandlerHelper::IdSet::digest_(std::string_view id)
  {
    // The library's string hash, mixed once more (splitmix64's finaliser) so that every bit of
    // it counts in the slot; 0 marks an empty slot.
    std::uint64_t h = std::hash<std::string_view>()(id);
    // The shifts bring high bits down to the low ones, which matters because the slot is chosen by
    // the low bits alone.
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h == 0 ? 1 : h;
  }

  void MzMLHandlerHelper::IdSet::insert(std::string_view id)
  {
    // The test counts the id about to be added: with 64 slots the 32nd id still fits (2 * 32 =
    // 64), and the 33rd doubles the table to 128. Sizes start at 64 and only double, so they stay
    // powers of two and "size - 1" works as a bit mask.
    if (2 * (used_ + 1) > slots_.size())
    {
      // At most half full, so that a look-up ends after a slot or two.
      std::vector<std::uint64_t> old(std::max<std::size_t>(64, 2 * slots_.size()), 0);
      // After the swap slots_ is the new empty table and old holds the digests. They are placed
      // again without the ids, which were never kept, and used_ is counted afresh.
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
    // Linear probing: a taken slot sends the search to the next, wrapping at the end. It ends
    // because at least half the slots are empty before the insertion. An id already present
    // returns without raising used_.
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
    // Before the first insertion there are no slots, and the mask and the index below would be
    // meaningless.
    if (slots_.empty()) return false;
    const std::uint64_t h = digest_(id);
    // The walk repeats the probing of insert, so the first empty slot proves the digest absent.
    // This holds because single ids are never removed; taking one out would break the chains that
    // pass through its slot.
    for (std::size_t i = static_cast<std::size_t>(h) & (slots_.size() - 1); slots_[i] != 0; i = (i + 1) & (slots_.size() - 1))
    {
      if (slots_[i] == h) return true;
    }
    return false;
  }

  void MzMLHandlerHelper::IdSet::clear()
  {
    // Both members are reset together, as the growth test in insert compares them; the next
    // insertion starts again with 64 slots.
    slots_.clear();
    used_ = 0;
  }

  void MzMLHandlerHelper::writeFooter_(std::ostream& os, const PeakFileOptions& options,
                                       const OffsetList& spectra_offsets, const OffsetList& chromatogram_offsets)
  {
    DocumentView view;
    if (options.getWriteIndex())
    {
      // The stream is checked before the first byte is written, so a refused call leaves the
      // document as it was.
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

    // Taken after mzML is closed and before indexList is opened, since this is the position
    // indexListOffset reports.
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
    // The count must match the calls below: 2 when both lists have entries, otherwise 1, including
    // the case where both are empty.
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
    // The opening tag is the last thing the checksum covers. The stream is flushed and the digest
    // taken before the digest itself is written, as it cannot cover its own text.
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
