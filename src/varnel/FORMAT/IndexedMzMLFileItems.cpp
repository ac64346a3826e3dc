// Reading one item at its offset: its decoded arrays (a raw record), or its bytes within the
// parts of the header an item refers to (an item document, read like a file by the handler).

#include "IndexedMzMLFileShared.ipp"

#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/core/concept/Exception.h>

#include <algorithm>
#include <string_view>

namespace Varnel
{
  using namespace Internal::IndexedParts;

  IndexedMzMLFile::RawRecordPtr IndexedMzMLFile::getSpectrumById(int id) { return readRecord_(Kind::Spectrum, id); }

  // The returned text is a small document of its own: header parts, list start tag, the one
  // element, then the end tags. If given, element and groups receive byte ranges within that text,
  // not file offsets. Either pointer may be null.
  std::string IndexedMzMLFile::getSpectrumDocument(int id, Span* element, Span* groups)
  {
    return itemDocument_(Kind::Spectrum, id, element, groups);
  }

  std::string IndexedMzMLFile::getChromatogramDocument(int id, Span* element, Span* groups)
  {
    return itemDocument_(Kind::Chromatogram, id, element, groups);
  }

  IndexedMzMLFile::RawRecordPtr IndexedMzMLFile::getChromatogramById(int id)
  {
    return readRecord_(Kind::Chromatogram, id);
  }

  namespace
  {
    // The attribute text with the value of `name` replaced by `value` (unchanged without one).
    std::string replaceAttribute(std::string_view attrs, std::string_view name, std::string_view value)
    {
      // The text from begin to end is the value alone, so the quotes around it stay. With value
      // "1", ` count="48" x="y"` becomes ` count="1" x="y"`.
      std::size_t begin = 0, end = 0;
      if (!Markup::findAttribute(attrs, name, begin, end)) return std::string(attrs);
      return std::string(attrs.substr(0, begin)) + std::string(value) + std::string(attrs.substr(end));
    }
  }

  // Appends the parts to header_ in order and notes where the groups part landed. On a failed read
  // header_ may hold some parts already, so the caller has to clear it.
  bool IndexedMzMLFile::readHeader_()
  {
    // The document's start, the parts of the header items refer to and the run's start tag:
    // the rest of the header (instruments, samples, ...) is the run's, and reading it for
    // every item would cost more than the item.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts = header_parts_;
    std::size_t groups = groups_part_;
    // The noted parts are used when there are at least two, they start at the file's first byte
    // and the last one ends within the header. Otherwise the whole header, from 0 to header_end_,
    // is taken as a single part.
    if (parts.size() < 2 || parts.front().first != 0 || parts.back().second > header_end_)
    {
      parts.assign(1, {0, header_end_});
      // No part has this index, so groups_span_ stays (0, 0) when the whole header is taken.
      groups = std::size_t(-1);
    }
    groups_span_ = Span(0, 0);
    for (std::size_t p = 0; p < parts.size(); ++p)
    {
      const auto [begin, end] = parts[p];
      // The part's place in header_ differs from its place in the file, since parts in between are
      // left out and line breaks are added. The span is therefore measured in header_, and is
      // taken before the line break so as not to include it.
      const std::size_t at = header_.size();
      if (in_->readAt(begin, static_cast<std::size_t>(end - begin), header_) != end - begin) return false;
      if (p == groups) groups_span_ = Span(at, header_.size());
      header_ += '\n';
    }
    return true;
  }

  // Fills list_tags_ and list_qnames_ for the kind and returns whether a tag is known. It needs at
  // least one entry of that kind, as it reads up to the first one's offset.
  bool IndexedMzMLFile::findListTag_(Kind kind)
  {
    // The start tag of the list (its count made 1: the document holds one item), found once
    // between the end of what comes before the list and the list's first item.
    const int k = kind == Kind::Spectrum ? 0 : 1;
    const std::string list = std::string(elementName(k)) + "List";
    const std::vector<Entry>& entries = k == 0 ? spectra_ : chromatograms_;
    std::uint64_t from = header_end_;
    // Chromatograms are looked for from the start of the last spectrum, whose own markup is passed
    // over token by token until the list's start tag turns up.
    if (kind == Kind::Chromatogram && !spectra_.empty()) from = spectra_.back().offset;
    const std::uint64_t to = entries.front().offset;
    std::string buf;
    // The order is tested first because the offsets are unsigned: a first item before the starting
    // point would make to - from wrap to a huge length.
    if (to < from || in_->readAt(from, static_cast<std::size_t>(to - from), buf) != to - from) return false;
    std::size_t pos = 0, lt;
    Token tok;
    while ((lt = buf.find('<', pos)) != std::string::npos && nextToken(buf, lt, tok) == TokenResult::Complete)
    {
      pos = tok.end;
      if (tok.kind == MarkupKind::StartTag && tok.name == list && !tok.self_closing &&
          startTagName(list_scope_, tok, list_depth_) == list)
      {
        list_tags_[k] = "<" + std::string(tok.qname) + replaceAttribute(tok.attributes, "count", "1") + ">";
        // The name is kept as written, with any prefix, because the end tag built in itemDocument_
        // must match this start tag.
        list_qnames_[k] = std::string(tok.qname);
      }
    }
    return !list_tags_[k].empty();
  }

  // Joins the cached header and list tag, the element read from the file and the end tags for
  // everything left open. Failures are thrown as parse errors that name the item by id and number.
  std::string IndexedMzMLFile::itemDocument_(Kind kind, int id, Span* element_span, Span* groups_span)
  {
    const int k = kind == Kind::Spectrum ? 0 : 1;
    const std::string_view element = elementName(k);
    std::string document, closing;
    // Taken under the lock, with the parts built on first use; the element is read without it.
    std::unique_lock<std::mutex> lock(lock_.mutex);
    const Item item = item_(kind, id);
    const Entry& entry = item.entry;
    auto parseError = [&](int line, const std::string& message) {
      return Exception::ParseError(SRC, line, "<unknown>", filename_,
                                   message + " in " + std::string(element) + " '" + entry.id + "' (number " +
                                     std::to_string(id) + ")");
    };
    if (header_end_ == 0) throw parseError(__LINE__, "No run before the first list");
    // An empty header_ means it is not built yet. After a failed read it is emptied again; a
    // partly filled one would pass for complete at the next call.
    if (header_.empty() && !readHeader_())
    {
      header_.clear();
      throw parseError(__LINE__, "The file cannot be read");
    }
    if (list_tags_[k].empty() && !findListTag_(kind)) throw parseError(__LINE__, "No list start found before the element");
    // The shared strings are copied while the lock is held, as another call may be building them.
    // The copy can then grow freely after the unlock.
    document = header_;
    document += list_tags_[k];
    if (groups_span) *groups_span = groups_span_;
    closing = "</" + list_qnames_[k] + ">";
    // The innermost element is closed first, so the names are taken from the back. With mzML and
    // then run open, the list's end tag is followed by `</run></mzML>`.
    for (auto open = header_open_.rbegin(); open != header_open_.rend(); ++open) closing += "</" + *open + ">";
    lock.unlock();

    const std::size_t element_begin = document.size();
    std::string why;
    if (!readElement_(item, element, document, why))
      throw parseError(__LINE__, why.empty() ? std::string("The element at the offset cannot be read whole") : why);
    if (element_span) *element_span = Span(element_begin, document.size());
    document += closing;
    return document;
  }

  // Appends the element to out, whose first `begin` bytes are already the document's start.
  // Returns false when the element does not match its entry, is malformed or is cut off; why is
  // set only where there is more to say than the caller's general message. Over-long markup throws
  // instead.
  bool IndexedMzMLFile::readElement_(const Item& item, std::string_view element, std::string& out,
                                     std::string& why)
  {
    const Entry& entry = item.entry;
    const std::size_t begin = out.size();
    std::size_t want = 32 << 10;
    std::size_t pos = begin;
    bool started = false;
    // Starts from the scope and depth noted for the list, as the element is read without the tags
    // around it.
    ElementScope scope(item.scope, item.list_depth);
    while (true)
    {
      std::size_t lt = out.find('<', pos);
      Token tok;
      TokenResult r = lt == std::string::npos ? TokenResult::Incomplete : nextToken(out, lt, tok);
      if (r == TokenResult::Malformed)
      {
        if (started) why = "Malformed markup at line " + std::to_string(lineOf(entry.offset + (lt - begin)));
        return false;
      }
      if (r == TokenResult::Incomplete)
      {
        const std::string too_long = pastLimit(out, pos, lt);
        if (!too_long.empty())
          throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename_,
                                      too_long + " in " + std::string(element) + " '" + entry.id + "'");
        // Bytes after `begin` match the file one for one from the entry's offset. With begin at
        // 5000 and out at 37768 bytes, 32768 bytes have been read and the next read starts that
        // far past the offset.
        const std::uint64_t at = entry.offset + (out.size() - begin);
        if (at >= file_size_) return false;
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(want, file_size_ - at));
        if (in_->readAt(at, length, out) == 0) return false;
        // Reads double from 32 KiB up to 64 MiB, so a large element takes few reads and a small
        // one does not pull in much of what follows it.
        want = std::min<std::size_t>(want * 2, 64u << 20);
        continue;
      }
      pos = tok.end;
      const std::string_view name = scope.name(tok);
      if (!started)
      {
        std::string id;
        // The element has to begin exactly at the offset, with the expected name and the id of the
        // entry. This is checked once, on the first markup; an index entry pointing elsewhere ends
        // here.
        if (lt != begin || tok.kind != MarkupKind::StartTag || name != element ||
            !attribute(tok.attributes, "id", id, latin1_) || id != entry.id)
          return false;
        started = true;
      }
      if (!scope.mismatch().empty())
      {
        why = "Malformed markup: " + scope.mismatch() + " at line " +
              std::to_string(lineOf(entry.offset + (lt - begin)));
        return false;
      }
      // It ends at its own end tag, not at one of an element of the same name inside it.
      if (scope.closed()) break;
    }
    // The last read usually goes on past the end tag. Those bytes belong to what follows in the
    // file and have to go before the closing tags are appended.
    out.resize(pos);
    return true;
  }

  namespace
  {
    // What one binaryDataArray element says about itself.
    struct ArrayDescription
    {
      Internal::BinaryArrayEncoding::Encoding encoding;
      bool has_length = false;
      std::uint64_t length = 0;
      enum Role
      {
        Extra,
        Positions,
        Intensities
      } role = Extra;
      // Positions in the reader's buffer rather than pointers, because the buffer is still
      // growing, and may move, while these are noted.
      std::size_t text_begin = 0, text_end = 0;
      bool has_text = false;
      bool minutes = false; // a time array given in minutes
    };

    constexpr std::string_view minute_unit = Internal::BinaryArrayEncoding::kMinuteUnit;

    // Sorts one accession into a role, the minutes flag or the encoding. The position term is
    // passed in because it depends on the kind of item, and an array that gets neither role stays
    // Extra.
    void applyTerm(ArrayDescription& a, std::string_view accession, std::string_view position_term)
    {
      if (accession == position_term)
      {
        a.role = ArrayDescription::Positions;
        return;
      }
      // A group's term in minutes is noted by the unit after its accession (see scanFile_).
      if (accession == minute_unit)
      {
        a.minutes = true;
        return;
      }
      if (Internal::BinaryArrayEncoding::arrayKind(accession) == Internal::BinaryArrayEncoding::ArrayKind::Intensity)
      {
        a.role = ArrayDescription::Intensities;
        return;
      }
      Internal::BinaryArrayEncoding::applyTerm(a.encoding, accession);
    }
  }

  // Reads the markup of one spectrum or chromatogram, noting what its binary arrays say of
  // themselves and where their text is, and decodes them into a record.
  class IndexedMzMLFile::RecordReader
  {
  public:
    RecordReader(IndexedMzMLFile& file, Kind kind, int id, const Item& item);
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    RawRecordPtr read()
    {
      readMarkup();
      return decode();
    }

  private:
    // Builds the error without throwing it, so the caller's line is reported and the compiler sees
    // the throw where it happens.
    Exception::ParseError parseError(int line, const std::string& message) const;
    bool readMore();
    void readMarkup();
    /// The element's start tag: its id and default array length.
    void startElement(const Token& tok, std::string_view name);
    /// A start tag inside the element: an array, a term or group of the open array, its text.
    void innerStartTag(const Token& tok, std::string_view name);
    void applyArrayTerm(std::string_view accession);
    RawRecordPtr decode() const;

    IndexedMzMLFile& file_;
    const Item& item;
    const Entry& entry;
    const std::string_view element;
    const std::string_view position_term;
    // Built from element and entry, so it has to stay declared after them: members are initialised
    // in the order of declaration.
    const std::string what;

    std::string buf;
    std::size_t want = 32 << 10; // doubled while the element goes on
    bool eof = false;
    std::size_t pos = 0;
    bool started = false, finished = false;
    std::uint64_t default_length = 0;
    bool has_default_length = false;
    std::vector<ArrayDescription> arrays;
    // The array whose element is open, null outside one, so terms of the spectrum or chromatogram
    // itself are not taken for an array's. It points into arrays, which may move its contents when
    // it grows, and is therefore set anew after each array is added.
    ArrayDescription* current = nullptr;
    bool in_binary = false;
    ElementScope scope;
  };

  // Keeps references to the file and the item, so both must outlive the reader.
  IndexedMzMLFile::RecordReader::RecordReader(IndexedMzMLFile& file, Kind kind, int id, const Item& item)
    : file_(file), item(item), entry(item.entry), element(elementName(kind == Kind::Spectrum ? 0 : 1)),
      position_term(kind == Kind::Spectrum ? "MS:1000514" : "MS:1000595"),
      what(std::string(element) + " '" + entry.id + "' (number " + std::to_string(id) + ")"),
      scope(item.scope, item.list_depth)
  {
  }

  Exception::ParseError IndexedMzMLFile::RecordReader::parseError(int line, const std::string& message) const
  {
    return Exception::ParseError(SRC, line, "<unknown>", file_.filename_, message + " in " + what);
  }

  // Appends the next piece to buf and returns whether any bytes came. A read shorter than asked
  // for marks the end, and later calls return false without reading. Nothing is dropped from the
  // front, so positions noted in buf stay valid.
  bool IndexedMzMLFile::RecordReader::readMore()
  {
    const std::uint64_t size = file_.file_size_;
    if (eof || entry.offset + buf.size() >= size) return false;
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(want, size - entry.offset - buf.size()));
    std::size_t got = file_.in_->readAt(entry.offset + buf.size(), length, buf);
    if (got < length) eof = true;
    want = std::min<std::size_t>(want * 2, 64u << 20);
    return got > 0;
  }

  // Used for an array's own terms and for those of the groups it refers to, so data kept outside
  // the file is refused either way. An array must be open.
  void IndexedMzMLFile::RecordReader::applyArrayTerm(std::string_view accession)
  {
    if (Internal::BinaryArrayEncoding::isExternalDataTerm(accession))
      throw parseError(__LINE__, std::string("The array holds ") + Internal::BinaryArrayEncoding::kExternalData +
                                   " (term " + std::string(accession) + ")");
    applyTerm(*current, accession, position_term);
  }

  void IndexedMzMLFile::RecordReader::readMarkup()
  {
    // The order matters: buf[0] may be looked at only once readMore has brought in at least one
    // byte.
    if (!readMore() || buf[0] != '<') throw parseError(__LINE__, "The offset does not point at the element");
    Token tok;
    while (!finished)
    {
      std::size_t lt = buf.find('<', pos);
      TokenResult r = lt == std::string::npos ? TokenResult::Incomplete : nextToken(buf, lt, tok);
      // Neither pos nor the scope has changed yet, so the same markup is simply tried again with
      // more bytes in buf.
      if (r == TokenResult::Incomplete)
      {
        const std::string too_long = pastLimit(buf, pos, lt);
        if (!too_long.empty()) throw parseError(__LINE__, too_long);
        if (!readMore()) throw parseError(__LINE__, "The file ends inside the element (truncated file?)");
        continue;
      }
      if (r == TokenResult::Malformed)
        throw parseError(__LINE__, "Malformed markup at line " + std::to_string(file_.lineOf(entry.offset + lt)));
      // This has to come before pos moves on, while pos is still the end of the `<binary>` tag and
      // lt the start of the next markup. For `<binary>AAAA</binary>` beginning at 100, pos is 108
      // and lt is 112, which gives the four characters between them.
      if (in_binary && current)
      {
        // Text of <binary>: everything up to its end tag.
        if (!current->has_text)
        {
          current->text_begin = pos;
          current->has_text = true;
        }
        current->text_end = lt;
      }
      pos = tok.end;
      const std::string_view name = scope.name(tok);
      // Before the element has started, a mismatch is left to startElement, which reports that the
      // offset is wrong.
      if (started && !scope.mismatch().empty())
      {
        throw parseError(__LINE__, "Malformed markup: " + scope.mismatch() + " at line " +
                                     std::to_string(file_.lineOf(entry.offset + lt)));
      }
      if (!started)
      {
        startElement(tok, name);
        continue;
      }
      if (tok.kind == MarkupKind::StartTag)
      {
        innerStartTag(tok, name);
      }
      else if (tok.kind == MarkupKind::EndTag)
      {
        if (name == "binary") in_binary = false;
        else if (name == "binaryDataArray") current = nullptr;
        else if (scope.closed()) finished = true;
      }
      else if (tok.kind == MarkupKind::CData && in_binary)
      {
        throw parseError(__LINE__, "CDATA inside binary data is not supported");
      }
    }
  }

  void IndexedMzMLFile::RecordReader::startElement(const Token& tok, std::string_view name)
  {
    if (tok.kind != MarkupKind::StartTag || name != element)
      throw parseError(__LINE__, "The offset does not point at the element");
    std::string id_attr, length;
    if (!attribute(tok.attributes, "id", id_attr, file_.latin1_) || id_attr != entry.id)
      throw parseError(__LINE__, "The element at the offset has another id");
    if (attribute(tok.attributes, "defaultArrayLength", length))
    {
      if (!parseCount(length, default_length))
        throw parseError(__LINE__, "Invalid defaultArrayLength '" + length + "'");
      has_default_length = true;
    }
    started = true;
    // An element without content has no end tag to wait for. It has no arrays either, so decode
    // gives it two empty ones.
    if (tok.self_closing) finished = true;
  }

  void IndexedMzMLFile::RecordReader::innerStartTag(const Token& tok, std::string_view name)
  {
    std::string value;
    if (name == "binaryDataArray")
    {
      arrays.emplace_back();
      current = &arrays.back();
      if (attribute(tok.attributes, "arrayLength", value))
      {
        if (!parseCount(value, current->length))
          throw parseError(__LINE__, "Invalid arrayLength '" + value + "'");
        current->has_length = true;
      }
      else if (has_default_length)
      {
        // The array's own arrayLength goes before the element's default. With a default of 100, an
        // array saying 3 has 3 values and one saying nothing has 100.
        current->length = default_length;
        current->has_length = true;
      }
      if (tok.self_closing) current = nullptr;
    }
    else if (current && name == "cvParam" && attribute(tok.attributes, "accession", value))
    {
      applyArrayTerm(value);
      // The accession must have been applied by now, since value is reused for the unit.
      if (attribute(tok.attributes, "unitAccession", value) && value == minute_unit) current->minutes = true;
    }
    else if (current && name == "referenceableParamGroupRef" && attribute(tok.attributes, "ref", value))
    {
      auto g = item.groups->find(String(value));
      // A reference to a group that is not known adds nothing and is no error.
      if (g != item.groups->end())
        for (const String& acc : g->second) applyArrayTerm(acc);
    }
    else if (current && name == "binary" && !tok.self_closing)
    {
      in_binary = true;
    }
  }

  // Decodes the arrays noted by readMarkup, whose text still lies in buf. The record holds
  // positions first, intensities second and the others after them.
  IndexedMzMLFile::RawRecordPtr IndexedMzMLFile::RecordReader::decode() const
  {
    auto record = std::make_shared<RawRecord>();
    RawArrayPtr positions, intensities;
    std::vector<RawArrayPtr> extras;
    for (const ArrayDescription& a : arrays)
    {
      // Other arrays follow the two, in file order, when they hold numbers.
      const bool numeric = a.encoding.bits != 0 || a.encoding.numpress != Internal::BinaryArrayEncoding::Numpress::None;
      if (a.role == ArrayDescription::Extra && !numeric) continue;
      // An extra array gets a fresh empty slot, so the check for a second array of the same kind
      // can only fail for positions and intensities. The reference to the slot is good for this
      // round alone, as extras may move when it grows.
      if (a.role == ArrayDescription::Extra) extras.emplace_back();
      RawArrayPtr& slot = a.role == ArrayDescription::Extra       ? extras.back()
                          : a.role == ArrayDescription::Positions ? positions
                                                                  : intensities;
      if (slot) throw parseError(__LINE__, "Two arrays of the same kind");
      if (!a.has_length) throw parseError(__LINE__, "Binary array without a length");
      std::string_view text = a.has_text ? std::string_view(buf).substr(a.text_begin, a.text_end - a.text_begin)
                                         : std::string_view();
      // The bound is 2 GiB in values of eight bytes, or 268435456 values. It is checked before
      // decoding, so a wrong length in the file does not lead to a huge allocation.
      if (a.length > (std::uint64_t(1) << 31) / 8)
        throw parseError(__LINE__, "Binary array length " + std::to_string(a.length) + " is beyond what can be read");
      try
      {
        slot = std::make_shared<RawArray>(
          Internal::BinaryArrayEncoding::decode(text, a.encoding, static_cast<std::size_t>(a.length), true));
      }
      catch (const Exception::ConversionError& e)
      {
        // The decoder knows nothing of the item, so its message is passed on with the element, id
        // and number added.
        throw parseError(__LINE__, e.getMessage());
      }
      // Times are seconds, as a load gives them.
      if (a.minutes && !a.encoding.integer)
        for (double& v : *slot) v *= 60.0;
    }
    // An item with neither array counts as empty and gets two empty ones. Having just one of them
    // is an error, as the values could not be paired.
    if (!positions && !intensities)
    {
      positions = std::make_shared<RawArray>();
      intensities = std::make_shared<RawArray>();
    }
    if (!positions || !intensities)
      throw parseError(__LINE__, positions ? "Intensity array missing" : "Position array missing");
    // Readers pair the two by index. The extra arrays are not held to this length.
    if (positions->size() != intensities->size())
      throw parseError(__LINE__, "Position and intensity arrays differ in length");
    record->arrays.push_back(std::move(positions));
    record->arrays.push_back(std::move(intensities));
    for (RawArrayPtr& extra : extras) record->arrays.push_back(std::move(extra));
    return record;
  }

  IndexedMzMLFile::RawRecordPtr IndexedMzMLFile::readRecord_(Kind kind, int id)
  {
    // The lock covers only the lookup. Reading and decoding work on this local copy, so a large
    // item does not hold up other lookups, and the copy lives until the reader is done with its
    // references to it.
    const Item item = [&] {
      std::lock_guard<std::mutex> lock(lock_.mutex);
      return item_(kind, id);
    }();
    return RecordReader(*this, kind, id, item).read();
  }
}
