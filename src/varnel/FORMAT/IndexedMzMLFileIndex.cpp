// The offset index at the end of an indexed mzML file: reading it, and checking that its
// offsets can be right (in the document, in order, each at the start tag of its element) and
// that it holds every item its lists declare.

#include "IndexedMzMLFileShared.ipp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Varnel
{
  using namespace Internal::IndexedParts;

  namespace
  {
    // The offset index is read this much at a time into one buffer: filling fresh memory for
    // the whole list costs more than reading it.
    constexpr std::size_t INDEX_CHUNK = 32 << 10;

    // The form nearly every writer gives an index entry, `<offset idRef="ID">DIGITS</offset>`,
    // read at buf[lt] without the general scanner: its id as written, its offset and where it
    // ends. False for any other form (other or more attributes, white space, single quotes,
    // references, control bytes, Latin-1 bytes to convert, more than 19 digits) and for an
    // entry that goes on past the buffer; the general scanner then reads it, as it reads the
    // rest of the index, so both give the same entries.
    bool plainEntry(std::string_view buf, std::size_t lt, bool latin1, std::string_view& id, std::uint64_t& offset,
                    std::size_t& end)
    {
      constexpr std::string_view open = "<offset idRef=\"";
      constexpr std::string_view close = "</offset>";
      if (buf.compare(lt, open.size(), open) != 0) return false;
      const std::size_t id_begin = lt + open.size();
      const std::size_t quote = buf.find('"', id_begin);
      if (quote == std::string_view::npos || quote + 1 >= buf.size() || buf[quote + 1] != '>') return false;
      for (std::size_t p = id_begin; p < quote; ++p)
      {
        const unsigned char c = static_cast<unsigned char>(buf[p]);
        if (c < 0x20 || c == '&' || c == '<' || (latin1 && c >= 0x80)) return false;
      }
      const std::size_t digits = quote + 2;
      std::size_t p = digits;
      std::uint64_t value = 0;
      while (p < buf.size() && p - digits < 19 && buf[p] >= '0' && buf[p] <= '9')
        value = value * 10 + static_cast<std::uint64_t>(buf[p++] - '0');
      if (p == digits || buf.compare(p, close.size(), close) != 0) return false;
      id = buf.substr(id_begin, quote - id_begin);
      offset = value;
      end = p + close.size();
      return true;
    }
  }

  // The index list read from its offset on. buf holds the list's bytes from file offset `base`
  // on; everything before buf[pos] has been read. readOn drops that and appends at least as
  // much as is kept, so a long piece of markup is scanned a bounded number of times.
  class IndexedMzMLFile::IndexListReader
  {
  public:
    IndexListReader(Source& in, std::uint64_t list_offset, std::uint64_t file_size, bool latin1)
      : in_(in), base(list_offset), file_size_(file_size), latin1_(latin1)
    {
    }

    /// Reads the entries of the spectrum and chromatogram indexes up to the list's end tag;
    /// false when there is no index list there or it cannot be read to its end.
    bool read(std::vector<Entry>& spectra, std::vector<Entry>& chromatograms)
    {
      if (!readOn()) return false;
      // Some writers point a few blanks before the list; the entries are checked one by one anyway.
      while (pos < buf.size() && pos < 16 && isSpace(buf[pos])) ++pos;
      if (pos >= buf.size() || buf[pos] != '<' || !markup() || tok.kind != MarkupKind::StartTag || tok.name != "indexList")
        return false;

      std::vector<Entry>* current = nullptr; // null inside an index of another kind
      pos = tok.end;
      while (true)
      {
        std::size_t lt;
        while ((lt = buf.find('<', pos)) == std::string::npos)
        {
          pos = buf.size();
          if (!readOn()) return false;
        }
        pos = lt;
        if (current && plainEntry_(*current)) continue;
        if (!markup()) return false;
        pos = tok.end;
        if (tok.kind == MarkupKind::StartTag && tok.name == "index")
        {
          std::string name;
          attribute(tok.attributes, "name", name);
          current = name == "spectrum" ? &spectra : name == "chromatogram" ? &chromatograms : nullptr;
        }
        else if (tok.kind == MarkupKind::StartTag && tok.name == "offset" && !tok.self_closing)
        {
          if (!current) continue;
          if (!offsetEntry_(*current, lt)) return false;
        }
        else if (tok.kind == MarkupKind::EndTag && tok.name == "index")
        {
          current = nullptr;
        }
        else if (tok.kind == MarkupKind::EndTag && tok.name == "indexList")
        {
          return true;
        }
      }
    }

  private:
    bool readOn()
    {
      buf.erase(0, pos);
      base += pos;
      pos = 0;
      const std::uint64_t at = base + buf.size();
      if (at >= file_size_) return false;
      const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(INDEX_CHUNK, buf.size()), file_size_ - at));
      return in_.readAt(at, length, buf) == length;
    }

    // The markup at buf[pos], read on while it goes past the buffer.
    bool markup()
    {
      TokenResult r;
      while ((r = nextToken(buf, pos, tok)) == TokenResult::Incomplete)
        if (!readOn()) return false;
      return r == TokenResult::Complete;
    }

    // An entry of the plain form at buf[pos] (see plainEntry), appended; false for any other.
    bool plainEntry_(std::vector<Entry>& entries)
    {
      std::string_view id;
      std::uint64_t offset = 0;
      std::size_t after = 0;
      if (!plainEntry(buf, pos, latin1_, id, offset, after)) return false;
      if (entries.empty()) index_begin = base + pos;
      // Room for the rest of the index, told from the bytes of its first entries (none is
      // shorter than `<offset idRef="">0</offset>`).
      if (entries.size() == 64 && entries.capacity() < 128)
      {
        const std::uint64_t per_entry = std::max<std::uint64_t>(27, (base + pos - index_begin) / 64);
        entries.reserve(64 + static_cast<std::size_t>((file_size_ - (base + pos)) / per_entry) + 16);
      }
      Entry& e = entries.emplace_back();
      e.id.assign(id);
      e.offset = offset;
      pos = after;
      return true;
    }

    // The entry whose offset start tag the general scanner read at buf[lt]; pos is after it.
    bool offsetEntry_(std::vector<Entry>& entries, std::size_t lt)
    {
      if (entries.empty()) index_begin = base + lt;
      Entry e;
      std::string id_value;
      if (!attribute(tok.attributes, "idRef", id_value, latin1_)) return false;
      e.id = std::move(id_value);
      // The text up to the next markup; pos stays after the start tag.
      std::size_t text_end;
      while ((text_end = buf.find('<', pos)) == std::string::npos)
        if (!readOn()) return false;
      if (!parseCount(std::string_view(buf).substr(pos, text_end - pos), e.offset)) return false;
      entries.push_back(std::move(e));
      return true;
    }

    Source& in_;
    std::string buf;
    std::uint64_t base; // file offset of buf[0]
    std::size_t pos = 0;
    Token tok;
    std::uint64_t index_begin = 0; // file offset of the current index's first entry
    const std::uint64_t file_size_;
    const bool latin1_;
  };

  bool IndexedMzMLFile::readIndexFromFile_()
  {
    std::string tail;
    std::size_t tail_length = static_cast<std::size_t>(std::min<std::uint64_t>(file_size_, 4096));
    if (in_->readAt(file_size_ - tail_length, tail_length, tail) != tail_length) return false;
    std::size_t open = tail.rfind("<indexListOffset>");
    if (open == std::string::npos) return false;
    open += std::strlen("<indexListOffset>");
    std::size_t close = tail.find("</indexListOffset>", open);
    std::uint64_t list_offset = 0;
    if (close == std::string::npos || !parseCount(std::string_view(tail).substr(open, close - open), list_offset))
      return false;
    if (list_offset >= file_size_ || file_size_ - list_offset > MAX_INDEX_BYTES) return false;
    if (!IndexListReader(*in_, list_offset, file_size_, latin1_).read(spectra_, chromatograms_)) return false;
    return checkOffsets_(spectra_, list_offset) && checkOffsets_(chromatograms_, list_offset);
  }

  bool IndexedMzMLFile::checkOffsets_(const std::vector<Entry>& entries, std::uint64_t end)
  {
    std::uint64_t previous = 0;
    bool first = true;
    for (const Entry& e : entries)
    {
      // Offsets go forward in document order; a repeated or backward one cannot be right.
      if (e.offset >= end || (!first && e.offset <= previous)) return false;
      first = false;
      previous = e.offset;
    }
    index_end_ = end;
    return true;
  }

  bool IndexedMzMLFile::pointsAtEntry_(const Entry& e, Kind kind)
  {
    // A compressed file's entries were compared with what its pass found.
    if (compressed_) return true;
    const std::string_view wanted = elementName(kind == Kind::Spectrum ? 0 : 1);
    std::string buf;
    Token tok;
    std::size_t want = 512;
    TokenResult r = TokenResult::Incomplete;
    while (r == TokenResult::Incomplete && buf.size() < MAX_START_TAG)
    {
      std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(want, index_end_ - e.offset - buf.size()));
      if (length == 0 || in_->readAt(e.offset + buf.size(), length, buf) == 0) return false;
      if (buf[0] != '<') return false;
      r = nextToken(buf, 0, tok);
      want *= 4;
    }
    if (r != TokenResult::Complete || tok.kind != MarkupKind::StartTag ||
        startTagName(item_scopes_[kind == Kind::Spectrum ? 0 : 1], tok, list_depth_ + 1) != wanted)
      return false;
    std::string id;
    if (!attribute(tok.attributes, "id", id, latin1_) || id != e.id) return false;
    return followsListMarkup_(e.offset, kind);
  }

  bool IndexedMzMLFile::followsListMarkup_(std::uint64_t offset, Kind kind)
  {
    // In a list, an element follows (after white space) the end of the one before it, the list's
    // start tag, or a comment or processing instruction. An offset into a comment, a CDATA
    // section or the document type declaration fails this (unless the markup just before it is
    // forged as well, which only a scan of the whole file tells); the index is then rebuilt.
    std::size_t window = 4096;
    std::string before;
    std::size_t close = 0, lt = std::string::npos;
    while (true)
    {
      const std::uint64_t from = offset - std::min<std::uint64_t>(offset, window);
      before.clear();
      if (in_->readAt(from, static_cast<std::size_t>(offset - from), before) != offset - from) return false;
      close = before.size();
      while (close > 0 && isSpace(before[close - 1])) --close;
      if (close == 0 || before[close - 1] != '>') return false;
      // A comment or processing instruction may hold a '<' of its own: look for its opening. A
      // comment cannot hold "<!--" (it holds no "--"), and a "<?" inside an instruction begins
      // one that ends where it does.
      const std::string_view ending = std::string_view(before).substr(0, close);
      const bool comment = ending.size() >= 3 && ending.substr(ending.size() - 3) == "-->";
      const bool instruction = !comment && ending.size() >= 2 && ending.substr(ending.size() - 2) == "?>";
      lt = comment ? ending.rfind("<!--") : instruction ? ending.rfind("<?") : ending.rfind('<');
      // A long comment or instruction may begin before the window.
      if (lt != std::string::npos || !(comment || instruction) || from == 0 || window >= (std::size_t(1) << 20)) break;
      window *= 4;
    }
    Token tok;
    if (lt == std::string::npos || nextToken(before, lt, tok) != TokenResult::Complete || tok.end != close) return false;
    const std::string_view element = elementName(kind == Kind::Spectrum ? 0 : 1);
    const std::string_view list = kind == Kind::Spectrum ? "spectrumList" : "chromatogramList";
    if (tok.kind == MarkupKind::EndTag) return tok.name == element;
    if (tok.kind == MarkupKind::StartTag) return tok.name == list && !tok.self_closing;
    return tok.kind == MarkupKind::Comment || tok.kind == MarkupKind::Instruction;
  }

  long long IndexedMzMLFile::listedChromatograms_()
  {
    // The chromatogram list follows the spectra: look from the last indexed spectrum on (its
    // content passes as markup) to the list's start tag, or to the end of the run.
    std::uint64_t from = spectra_.empty() ? first_list_offset_ : spectra_.back().offset;
    std::string buf;
    std::size_t pos = 0;
    // The list mostly begins soon after the last spectrum's offset: small reads first.
    std::size_t want = FIRST_READ;
    while (from < file_size_)
    {
      const std::size_t lt = buf.find('<', pos);
      Token tok;
      const TokenResult r = lt == std::string::npos ? TokenResult::Incomplete : nextToken(buf, lt, tok);
      if (r == TokenResult::Incomplete)
      {
        const std::size_t keep = lt == std::string::npos ? buf.size() : lt;
        from += keep;
        buf.erase(0, keep);
        pos = 0;
        // Reads grow with what is kept, so a long piece of markup is not scanned again and again.
        want = std::max(want, buf.size());
        if (in_->readAt(from + buf.size(), want, buf) == 0) return 0;
        if (want < CHUNK) want = std::min(want * 2, CHUNK);
        continue;
      }
      if (r == TokenResult::Malformed) return -1; // cannot tell; the check is left to the rebuild
      pos = tok.end;
      if (tok.kind == MarkupKind::StartTag && tok.name == "chromatogramList" &&
          startTagName(list_scope_, tok, list_depth_, &item_scopes_[1]) == "chromatogramList")
      {
        std::string value;
        std::uint64_t count = 0;
        if (!attribute(tok.attributes, "count", value) || !parseCount(value, count)) return -1;
        return static_cast<long long>(std::min<std::uint64_t>(count, INT64_MAX));
      }
      if ((tok.kind == MarkupKind::EndTag && (tok.name == "run" || tok.name == "mzML")) ||
          (tok.kind == MarkupKind::StartTag && tok.name == "indexList"))
        return 0;
    }
    return 0;
  }
}
