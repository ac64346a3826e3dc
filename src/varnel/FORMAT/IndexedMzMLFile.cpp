#include <varnel/FORMAT/IndexedMzMLFile.h>

#include <varnel/FORMAT/RawArrayDecoder.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace Varnel
{
  namespace
  {
    constexpr const char* SRC = "FORMAT/IndexedMzMLFile";

    // Bytes read at a time when scanning or reading an element.
    constexpr std::size_t CHUNK = 1 << 20;
    // An index list longer than this is not trusted (a real one holds ~100 bytes per entry).
    constexpr std::uint64_t MAX_INDEX_BYTES = 512ull << 20;
    // Start tags longer than this are not believed to be spectrum or chromatogram tags.
    constexpr std::size_t MAX_START_TAG = 1 << 20;

    bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // One piece of markup found by nextToken.
    struct Token
    {
      enum Type
      {
        Start,
        End,
        CData,
        Other // comment, processing instruction, declaration
      };
      Type type = Other;
      std::string_view name; // local name, without namespace prefix
      std::string_view attributes;
      std::string_view text; // content of a CDATA section
      bool self_closing = false;
      std::size_t end = 0;   // position just after the token
    };

    enum class TokenResult
    {
      Complete,
      Incomplete, // the buffer ends inside the token
      Malformed
    };

    std::string_view localName(std::string_view qname)
    {
      std::size_t colon = qname.rfind(':');
      return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    }

    TokenResult closeAt(std::string_view buf, std::size_t from, std::string_view terminator, Token& tok)
    {
      std::size_t e = buf.find(terminator, from);
      if (e == std::string_view::npos) return TokenResult::Incomplete;
      tok.end = e + terminator.size();
      return TokenResult::Complete;
    }

    // Parses the markup that starts at buf[lt] == '<'.
    TokenResult nextToken(std::string_view buf, std::size_t lt, Token& tok)
    {
      tok = Token();
      std::string_view rest = buf.substr(lt);
      auto startsWith = [&](std::string_view p) { return rest.substr(0, p.size()) == p; };
      auto couldStartWith = [&](std::string_view p) { return rest.size() < p.size() && p.substr(0, rest.size()) == rest; };

      if (couldStartWith("<!--") || couldStartWith("<![CDATA[")) return TokenResult::Incomplete;
      if (startsWith("<!--")) return closeAt(buf, lt + 4, "-->", tok);
      if (startsWith("<![CDATA["))
      {
        TokenResult r = closeAt(buf, lt + 9, "]]>", tok);
        if (r == TokenResult::Complete)
        {
          tok.type = Token::CData;
          tok.text = buf.substr(lt + 9, tok.end - 3 - (lt + 9));
        }
        return r;
      }
      if (startsWith("<?")) return closeAt(buf, lt + 2, "?>", tok);
      if (startsWith("<!")) return closeAt(buf, lt + 2, ">", tok);
      if (rest.size() < 2) return TokenResult::Incomplete;

      bool end_tag = rest[1] == '/';
      std::size_t p = lt + (end_tag ? 2 : 1);
      std::size_t name_begin = p;
      while (p < buf.size() && !isSpace(buf[p]) && buf[p] != '>' && buf[p] != '/') ++p;
      if (p == buf.size()) return TokenResult::Incomplete;
      if (p == name_begin) return TokenResult::Malformed;
      tok.name = localName(buf.substr(name_begin, p - name_begin));
      std::size_t attr_begin = p;
      char quote = 0;
      for (; p < buf.size(); ++p)
      {
        char c = buf[p];
        if (quote)
        {
          if (c == quote) quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
          quote = c;
        }
        else if (c == '>')
        {
          break;
        }
        else if (c == '<')
        {
          return TokenResult::Malformed;
        }
      }
      if (p == buf.size()) return TokenResult::Incomplete;
      std::size_t attr_end = p;
      if (!end_tag && attr_end > attr_begin && buf[attr_end - 1] == '/')
      {
        tok.self_closing = true;
        --attr_end;
      }
      tok.type = end_tag ? Token::End : Token::Start;
      tok.attributes = buf.substr(attr_begin, attr_end - attr_begin);
      tok.end = p + 1;
      return TokenResult::Complete;
    }

    void appendUtf8(std::string& out, unsigned long cp)
    {
      if (cp < 0x80)
      {
        out += static_cast<char>(cp);
      }
      else if (cp < 0x800)
      {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
      else if (cp < 0x10000)
      {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
      else
      {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }

    // Replaces the predefined entities and character references; anything else stays as written.
    std::string unescape(std::string_view v)
    {
      if (v.find('&') == std::string_view::npos) return std::string(v);
      std::string out;
      out.reserve(v.size());
      for (std::size_t i = 0; i < v.size(); ++i)
      {
        std::size_t semi;
        if (v[i] != '&' || (semi = v.find(';', i)) == std::string_view::npos || semi - i > 12)
        {
          out += v[i];
          continue;
        }
        std::string_view ent = v.substr(i + 1, semi - i - 1);
        if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "amp") out += '&';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (ent.size() > 1 && ent[0] == '#')
        {
          bool hex = ent[1] == 'x';
          std::string digits(ent.substr(hex ? 2 : 1));
          char* endp = nullptr;
          unsigned long cp = std::strtoul(digits.c_str(), &endp, hex ? 16 : 10);
          if (digits.empty() || *endp != '\0' || cp > 0x10FFFF)
          {
            out.append(v.substr(i, semi - i + 1));
          }
          else
          {
            appendUtf8(out, cp);
          }
        }
        else
        {
          out.append(v.substr(i, semi - i + 1));
        }
        i = semi;
      }
      return out;
    }

    // Bytes of an ISO-8859-1 document as UTF-8 (the reader hands out UTF-8 text).
    std::string latin1ToUtf8(std::string_view v)
    {
      std::string out;
      out.reserve(v.size());
      for (char c : v) appendUtf8(out, static_cast<unsigned char>(c));
      return out;
    }

    // The value of attribute `name` of a start tag's attribute text, as UTF-8; `latin1` when the
    // document is encoded in ISO-8859-1.
    bool attribute(std::string_view attrs, std::string_view name, std::string& value, bool latin1 = false)
    {
      std::size_t p = 0;
      while (p < attrs.size())
      {
        while (p < attrs.size() && isSpace(attrs[p])) ++p;
        std::size_t nb = p;
        while (p < attrs.size() && !isSpace(attrs[p]) && attrs[p] != '=') ++p;
        std::string_view n = attrs.substr(nb, p - nb);
        while (p < attrs.size() && isSpace(attrs[p])) ++p;
        if (p >= attrs.size() || attrs[p] != '=') return false;
        ++p;
        while (p < attrs.size() && isSpace(attrs[p])) ++p;
        if (p >= attrs.size() || (attrs[p] != '"' && attrs[p] != '\'')) return false;
        char quote = attrs[p++];
        std::size_t ve = attrs.find(quote, p);
        if (ve == std::string_view::npos) return false;
        if (n == name)
        {
          value = latin1 ? unescape(latin1ToUtf8(attrs.substr(p, ve - p))) : unescape(attrs.substr(p, ve - p));
          return true;
        }
        p = ve + 1;
      }
      return false;
    }

    // A non-negative decimal integer, surrounding white space allowed.
    bool parseCount(std::string_view text, std::uint64_t& out)
    {
      while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
      while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
      if (text.empty() || text.size() > 19) return false;
      std::uint64_t v = 0;
      for (char c : text)
      {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      out = v;
      return true;
    }

    std::string_view elementName(int kind) { return kind == 0 ? "spectrum" : "chromatogram"; }
  }

  IndexedMzMLFile::IndexedMzMLFile() = default;
  IndexedMzMLFile::~IndexedMzMLFile() = default;
  IndexedMzMLFile::IndexedMzMLFile(IndexedMzMLFile&&) noexcept = default;
  IndexedMzMLFile& IndexedMzMLFile::operator=(IndexedMzMLFile&&) noexcept = default;

  namespace
  {
    // Reads up to `length` bytes at `offset`, appending to `out`; returns how many came.
    std::size_t readAt(std::ifstream& in, std::uint64_t offset, std::size_t length, std::string& out)
    {
      in.clear();
      in.seekg(static_cast<std::streamoff>(offset));
      if (!in) return 0;
      std::size_t old = out.size();
      out.resize(old + length);
      in.read(&out[old], static_cast<std::streamsize>(length));
      std::size_t got = static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount()));
      out.resize(old + got);
      return got;
    }
  }

  namespace
  {
    // Whether the XML declaration names ISO-8859-1; UTF-8 (the default) and ASCII need nothing.
    bool declaresLatin1(std::ifstream& in)
    {
      std::string head;
      readAt(in, 0, 256, head);
      std::size_t end = head.find("?>");
      if (head.rfind("<?xml", 0) != 0 || end == std::string::npos) return false;
      std::string encoding;
      if (!attribute(std::string_view(head).substr(5, end - 5), "encoding", encoding)) return false;
      for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return encoding == "iso-8859-1" || encoding == "iso_8859-1" || encoding == "latin1" || encoding == "l1" ||
             encoding == "iso-ir-100" || encoding == "cp819";
    }
  }

  void IndexedMzMLFile::openFile(String filename)
  {
    filename_ = std::move(filename);
    in_ = std::ifstream();
    file_size_ = 0;
    parsing_success_ = false;
    index_valid_ = false;
    spectra_.clear();
    chromatograms_.clear();
    param_groups_.clear();
    listed_spectra_ = -1;
    latin1_ = false;

    if (filename_.empty()) return;
    // Unbuffered: every read here is of a known size at a new position (each offset check reads
    // one start tag), and a stream buffer would refill 8 KB for each of them.
    in_.rdbuf()->pubsetbuf(nullptr, 0);
    in_.open(filename_, std::ios::in | std::ios::binary);
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    std::streamoff size = in_.tellg();
    if (!in_ || size <= 0) return;
    file_size_ = static_cast<std::uint64_t>(size);
    latin1_ = declaresLatin1(in_);

    if (readIndexFromFile_())
    {
      parsing_success_ = scanFile_(true);
      // An index of whole, correct entries may still leave spectra out; the spectrum list's
      // count tells.
      if (parsing_success_ && (listed_spectra_ < 0 || static_cast<std::uint64_t>(listed_spectra_) == spectra_.size()))
      {
        index_valid_ = true;
        return;
      }
    }
    spectra_.clear();
    chromatograms_.clear();
    param_groups_.clear();
    parsing_success_ = scanFile_(false);
    if (parsing_success_)
    {
      Log::warning("No usable offset index in '" + filename_ + "'; rebuilt it by scanning the file (" +
                   std::to_string(spectra_.size()) + " spectra, " + std::to_string(chromatograms_.size()) +
                   " chromatograms)");
    }
  }

  bool IndexedMzMLFile::getParsingSuccess() const { return parsing_success_; }
  std::size_t IndexedMzMLFile::getNrSpectra() const { return spectra_.size(); }
  std::size_t IndexedMzMLFile::getNrChromatograms() const { return chromatograms_.size(); }
  bool IndexedMzMLFile::hasValidIndex() const { return index_valid_; }

  const String& IndexedMzMLFile::getSpectrumNativeId(int id) const
  {
    if (id < 0 || static_cast<std::size_t>(id) >= spectra_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(spectra_.size()));
    return spectra_[static_cast<std::size_t>(id)].id;
  }

  const String& IndexedMzMLFile::getChromatogramNativeId(int id) const
  {
    if (id < 0 || static_cast<std::size_t>(id) >= chromatograms_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(chromatograms_.size()));
    return chromatograms_[static_cast<std::size_t>(id)].id;
  }

  int IndexedMzMLFile::findSpectrumByNativeId(const String& native_id) const
  {
    for (std::size_t i = 0; i < spectra_.size(); ++i)
      if (spectra_[i].id == native_id) return static_cast<int>(i);
    return -1;
  }

  long long IndexedMzMLFile::scanNumberOf(const String& native_id)
  {
    // Keys are separated by spaces: "controllerType=0 controllerNumber=1 scan=42", "scan=42".
    std::string_view id(native_id);
    for (std::size_t pos = id.find("scan="); pos != std::string_view::npos; pos = id.find("scan=", pos + 1))
    {
      if (pos != 0 && id[pos - 1] != ' ') continue;
      std::size_t k = pos + 5;
      unsigned long long value = 0;
      bool digits = false;
      while (k < id.size() && id[k] >= '0' && id[k] <= '9' && value < (1ull << 60))
      {
        value = value * 10 + static_cast<unsigned>(id[k] - '0');
        digits = true;
        ++k;
      }
      if (digits && (k == id.size() || id[k] == ' ')) return static_cast<long long>(value);
    }
    return -1;
  }

  int IndexedMzMLFile::findSpectrumByScanNumber(std::uint64_t scan) const
  {
    for (std::size_t i = 0; i < spectra_.size(); ++i)
    {
      const long long number = scanNumberOf(spectra_[i].id);
      if (number >= 0 && static_cast<std::uint64_t>(number) == scan) return static_cast<int>(i);
    }
    return -1;
  }

  std::uint64_t IndexedMzMLFile::getSpectrumOffset(int id) const
  {
    if (id < 0 || static_cast<std::size_t>(id) >= spectra_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(spectra_.size()));
    return spectra_[static_cast<std::size_t>(id)].offset;
  }

  std::uint64_t IndexedMzMLFile::getChromatogramOffset(int id) const
  {
    if (id < 0 || static_cast<std::size_t>(id) >= chromatograms_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(chromatograms_.size()));
    return chromatograms_[static_cast<std::size_t>(id)].offset;
  }

  bool IndexedMzMLFile::readIndexFromFile_()
  {
    std::string tail;
    std::size_t tail_length = static_cast<std::size_t>(std::min<std::uint64_t>(file_size_, 4096));
    if (readAt(in_, file_size_ - tail_length, tail_length, tail) != tail_length) return false;
    std::size_t open = tail.rfind("<indexListOffset>");
    if (open == std::string::npos) return false;
    open += std::strlen("<indexListOffset>");
    std::size_t close = tail.find("</indexListOffset>", open);
    std::uint64_t list_offset = 0;
    if (close == std::string::npos || !parseCount(std::string_view(tail).substr(open, close - open), list_offset))
      return false;
    if (list_offset >= file_size_ || file_size_ - list_offset > MAX_INDEX_BYTES) return false;

    std::string list;
    std::size_t list_length = static_cast<std::size_t>(file_size_ - list_offset);
    if (readAt(in_, list_offset, list_length, list) != list_length) return false;
    std::string_view buf(list);

    // Some writers point a few blanks before the list; the entries are checked one by one anyway.
    std::size_t start = 0;
    while (start < buf.size() && start < 16 && isSpace(buf[start])) ++start;
    Token tok;
    if (start >= buf.size() || buf[start] != '<' || nextToken(buf, start, tok) != TokenResult::Complete ||
        tok.type != Token::Start || tok.name != "indexList")
      return false;

    std::vector<Entry>* current = nullptr; // null inside an index of another kind
    bool finished = false;
    std::size_t pos = tok.end;
    while (!finished)
    {
      std::size_t lt = buf.find('<', pos);
      if (lt == std::string_view::npos || nextToken(buf, lt, tok) != TokenResult::Complete) return false;
      pos = tok.end;
      if (tok.type == Token::Start && tok.name == "index")
      {
        std::string name;
        attribute(tok.attributes, "name", name);
        current = name == "spectrum" ? &spectra_ : name == "chromatogram" ? &chromatograms_ : nullptr;
      }
      else if (tok.type == Token::Start && tok.name == "offset" && !tok.self_closing)
      {
        if (!current) continue;
        Entry e;
        std::string id;
        if (!attribute(tok.attributes, "idRef", id, latin1_)) return false;
        e.id = std::move(id);
        std::size_t text_end = buf.find('<', pos);
        if (text_end == std::string_view::npos || !parseCount(buf.substr(pos, text_end - pos), e.offset))
          return false;
        current->push_back(std::move(e));
      }
      else if (tok.type == Token::End && tok.name == "index")
      {
        current = nullptr;
      }
      else if (tok.type == Token::End && tok.name == "indexList")
      {
        finished = true;
      }
    }
    return checkOffsets_(spectra_, Kind::Spectrum, list_offset) &&
           checkOffsets_(chromatograms_, Kind::Chromatogram, list_offset);
  }

  bool IndexedMzMLFile::checkOffsets_(const std::vector<Entry>& entries, Kind kind, std::uint64_t end)
  {
    const std::string_view wanted = elementName(kind == Kind::Spectrum ? 0 : 1);
    std::uint64_t previous = 0;
    bool first = true;
    std::string buf;
    for (const Entry& e : entries)
    {
      // Offsets go forward in document order; a repeated or backward one cannot be right.
      if (e.offset >= end || (!first && e.offset <= previous)) return false;
      first = false;
      previous = e.offset;

      buf.clear();
      Token tok;
      std::size_t want = 512;
      TokenResult r = TokenResult::Incomplete;
      while (r == TokenResult::Incomplete && buf.size() < MAX_START_TAG)
      {
        std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(want, end - e.offset - buf.size()));
        if (length == 0 || readAt(in_, e.offset + buf.size(), length, buf) == 0) return false;
        if (buf[0] != '<') return false;
        r = nextToken(buf, 0, tok);
        want *= 4;
      }
      if (r != TokenResult::Complete || tok.type != Token::Start || tok.name != wanted) return false;
      std::string id;
      if (!attribute(tok.attributes, "id", id, latin1_) || id != e.id) return false;
    }
    return true;
  }

  bool IndexedMzMLFile::scanFile_(bool header_only)
  {
    std::string buf;
    std::uint64_t base = 0; // file offset of buf[0]
    std::size_t pos = 0;
    bool seen_mzml = false;
    bool eof = false;

    std::vector<String>* group = nullptr; // cvParams of the open referenceableParamGroup
    bool in_element = false;
    Kind element_kind = Kind::Spectrum;
    Entry element;

    auto refill = [&]() {
      if (eof) return false;
      std::size_t got = readAt(in_, base + buf.size(), CHUNK, buf);
      if (got < CHUNK) eof = true;
      return got > 0;
    };
    refill();

    while (true)
    {
      std::size_t lt = buf.find('<', pos);
      if (lt == std::string::npos)
      {
        base += buf.size();
        buf.clear();
        pos = 0;
        if (!refill()) break;
        continue;
      }
      Token tok;
      TokenResult r = nextToken(buf, lt, tok);
      if (r == TokenResult::Incomplete)
      {
        buf.erase(0, lt);
        base += lt;
        pos = 0;
        if (!refill()) break; // the file ends inside markup
        continue;
      }
      if (r == TokenResult::Malformed)
      {
        pos = lt + 1;
        continue;
      }
      pos = tok.end;
      if (tok.type == Token::Start)
      {
        std::string value;
        if (tok.name == "mzML")
        {
          seen_mzml = true;
        }
        else if (tok.name == "referenceableParamGroup" && attribute(tok.attributes, "id", value))
        {
          group = &(param_groups_[String(value)]);
          if (tok.self_closing) group = nullptr;
        }
        else if (tok.name == "cvParam" && group && attribute(tok.attributes, "accession", value))
        {
          group->push_back(String(value));
        }
        else if (header_only && (tok.name == "spectrumList" || tok.name == "chromatogramList"))
        {
          std::uint64_t count = 0;
          if (tok.name == "chromatogramList") listed_spectra_ = 0;
          else if (attribute(tok.attributes, "count", value) && parseCount(value, count))
            listed_spectra_ = static_cast<long long>(std::min<std::uint64_t>(count, INT64_MAX));
          return seen_mzml;
        }
        else if (tok.name == "indexList")
        {
          break;
        }
        else if ((tok.name == "spectrum" || tok.name == "chromatogram") && seen_mzml)
        {
          element_kind = tok.name == "spectrum" ? Kind::Spectrum : Kind::Chromatogram;
          element = Entry();
          attribute(tok.attributes, "id", value, latin1_);
          element.id = std::move(value);
          element.offset = base + lt;
          in_element = !tok.self_closing;
          if (tok.self_closing) (element_kind == Kind::Spectrum ? spectra_ : chromatograms_).push_back(element);
        }
      }
      else if (tok.type == Token::End)
      {
        if (tok.name == "referenceableParamGroup")
        {
          group = nullptr;
        }
        else if (in_element && tok.name == elementName(element_kind == Kind::Spectrum ? 0 : 1))
        {
          // Only whole elements count, so a truncated last spectrum is not offered.
          (element_kind == Kind::Spectrum ? spectra_ : chromatograms_).push_back(element);
          in_element = false;
        }
      }
    }
    return seen_mzml;
  }

  IndexedMzMLFile::RawRecordPtr IndexedMzMLFile::getSpectrumById(int id) { return readRecord_(Kind::Spectrum, id); }

  IndexedMzMLFile::RawRecordPtr IndexedMzMLFile::getChromatogramById(int id)
  {
    return readRecord_(Kind::Chromatogram, id);
  }

  namespace
  {
    // What one binaryDataArray element says about itself.
    struct ArrayDescription
    {
      Internal::RawArrayDecoder::Encoding encoding;
      bool has_length = false;
      std::uint64_t length = 0;
      enum Role
      {
        Extra,
        Positions,
        Intensities
      } role = Extra;
      std::size_t text_begin = 0, text_end = 0;
      bool has_text = false;
    };

    void applyTerm(ArrayDescription& a, std::string_view accession, std::string_view position_term)
    {
      using NP = Internal::RawArrayDecoder::Numpress;
      static const struct
      {
        const char* accession;
        int bits;
        bool integer;
        bool zlib;
        NP numpress;
        bool sets_precision;
        bool sets_compression;
      } terms[] = {
        {"MS:1000521", 32, false, false, NP::None, true, false}, // 32-bit float
        {"MS:1000523", 64, false, false, NP::None, true, false}, // 64-bit float
        {"MS:1000519", 32, true, false, NP::None, true, false},  // 32-bit integer
        {"MS:1000522", 64, true, false, NP::None, true, false},  // 64-bit integer
        {"MS:1000574", 0, false, true, NP::None, false, true},   // zlib
        {"MS:1000576", 0, false, false, NP::None, false, false}, // no compression
        {"MS:1002312", 0, false, false, NP::Linear, false, true},
        {"MS:1002313", 0, false, false, NP::Pic, false, true},
        {"MS:1002314", 0, false, false, NP::Slof, false, true},
        {"MS:1002746", 0, false, true, NP::Linear, false, true},
        {"MS:1002747", 0, false, true, NP::Pic, false, true},
        {"MS:1002748", 0, false, true, NP::Slof, false, true},
      };
      if (accession == position_term)
      {
        a.role = ArrayDescription::Positions;
        return;
      }
      if (accession == "MS:1000515")
      {
        a.role = ArrayDescription::Intensities;
        return;
      }
      for (const auto& t : terms)
      {
        if (accession != t.accession) continue;
        if (t.sets_precision)
        {
          a.encoding.bits = t.bits;
          a.encoding.integer = t.integer;
        }
        if (t.sets_compression)
        {
          // zlib and numpress may be named by two separate terms; both then apply.
          a.encoding.zlib = a.encoding.zlib || t.zlib;
          if (t.numpress != NP::None) a.encoding.numpress = t.numpress;
        }
        return;
      }
    }
  }

  IndexedMzMLFile::RawRecordPtr IndexedMzMLFile::readRecord_(Kind kind, int id)
  {
    const std::vector<Entry>& entries = kind == Kind::Spectrum ? spectra_ : chromatograms_;
    if (!parsing_success_)
    {
      throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>",
                                       filename_.empty() ? std::string("No mzML file is open")
                                                         : "No readable mzML file is open ('" + filename_ + "')");
    }
    if (id < 0 || static_cast<std::size_t>(id) >= entries.size())
    {
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(entries.size()));
    }
    const Entry& entry = entries[static_cast<std::size_t>(id)];
    const std::string_view element = elementName(kind == Kind::Spectrum ? 0 : 1);
    const std::string_view position_term = kind == Kind::Spectrum ? "MS:1000514" : "MS:1000595";
    const std::string what = std::string(element) + " '" + entry.id + "' (number " + std::to_string(id) + ")";
    auto parseError = [&](int line, const std::string& message) {
      return Exception::ParseError(SRC, line, "<unknown>", filename_, message + " in " + what);
    };

    std::string buf;
    std::size_t want = 32 << 10; // doubled while the element goes on
    bool eof = false;
    auto readMore = [&]() {
      if (eof || entry.offset + buf.size() >= file_size_) return false;
      std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(want, file_size_ - entry.offset - buf.size()));
      std::size_t got = readAt(in_, entry.offset + buf.size(), length, buf);
      if (got < length) eof = true;
      want = std::min<std::size_t>(want * 2, 64u << 20);
      return got > 0;
    };
    if (!readMore() || buf[0] != '<') throw parseError(__LINE__, "The offset does not point at the element");

    Token tok;
    std::size_t pos = 0;
    bool started = false, finished = false;
    std::uint64_t default_length = 0;
    bool has_default_length = false;
    std::vector<ArrayDescription> arrays;
    ArrayDescription* current = nullptr;
    bool in_binary = false;

    while (!finished)
    {
      std::size_t lt = buf.find('<', pos);
      TokenResult r = lt == std::string::npos ? TokenResult::Incomplete : nextToken(buf, lt, tok);
      if (r == TokenResult::Incomplete)
      {
        if (!readMore()) throw parseError(__LINE__, "The file ends inside the element (truncated file?)");
        continue;
      }
      if (r == TokenResult::Malformed) throw parseError(__LINE__, "Malformed markup");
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
      if (!started)
      {
        if (tok.type != Token::Start || tok.name != element)
          throw parseError(__LINE__, "The offset does not point at the element");
        std::string id_attr, length;
        if (!attribute(tok.attributes, "id", id_attr, latin1_) || id_attr != entry.id)
          throw parseError(__LINE__, "The element at the offset has another id");
        if (attribute(tok.attributes, "defaultArrayLength", length))
        {
          if (!parseCount(length, default_length))
            throw parseError(__LINE__, "Invalid defaultArrayLength '" + length + "'");
          has_default_length = true;
        }
        started = true;
        if (tok.self_closing) finished = true;
        continue;
      }
      if (tok.type == Token::Start)
      {
        std::string value;
        if (tok.name == "binaryDataArray")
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
            current->length = default_length;
            current->has_length = true;
          }
          if (tok.self_closing) current = nullptr;
        }
        else if (current && tok.name == "cvParam" && attribute(tok.attributes, "accession", value))
        {
          applyTerm(*current, value, position_term);
        }
        else if (current && tok.name == "referenceableParamGroupRef" && attribute(tok.attributes, "ref", value))
        {
          auto g = param_groups_.find(String(value));
          if (g != param_groups_.end())
            for (const String& acc : g->second) applyTerm(*current, acc, position_term);
        }
        else if (current && tok.name == "binary" && !tok.self_closing)
        {
          in_binary = true;
        }
      }
      else if (tok.type == Token::End)
      {
        if (tok.name == "binary") in_binary = false;
        else if (tok.name == "binaryDataArray") current = nullptr;
        else if (tok.name == element) finished = true;
      }
      else if (tok.type == Token::CData && in_binary)
      {
        throw parseError(__LINE__, "CDATA inside binary data is not supported");
      }
    }

    auto record = std::make_shared<RawRecord>();
    RawArrayPtr positions, intensities;
    for (const ArrayDescription& a : arrays)
    {
      if (a.role == ArrayDescription::Extra) continue;
      RawArrayPtr& slot = a.role == ArrayDescription::Positions ? positions : intensities;
      if (slot) throw parseError(__LINE__, "Two arrays of the same kind");
      if (!a.has_length) throw parseError(__LINE__, "Binary array without a length");
      std::string_view text = a.has_text ? std::string_view(buf).substr(a.text_begin, a.text_end - a.text_begin)
                                         : std::string_view();
      if (a.length > (std::uint64_t(1) << 31) / 8)
        throw parseError(__LINE__, "Binary array length " + std::to_string(a.length) + " is beyond what can be read");
      try
      {
        slot = std::make_shared<RawArray>(
          Internal::RawArrayDecoder::decode(text, a.encoding, static_cast<std::size_t>(a.length)));
      }
      catch (const Exception::ConversionError& e)
      {
        throw parseError(__LINE__, e.getMessage());
      }
    }
    if (!positions && !intensities)
    {
      positions = std::make_shared<RawArray>();
      intensities = std::make_shared<RawArray>();
    }
    if (!positions || !intensities)
      throw parseError(__LINE__, positions ? "Intensity array missing" : "Position array missing");
    if (positions->size() != intensities->size())
      throw parseError(__LINE__, "Position and intensity arrays differ in length");
    record->arrays.push_back(std::move(positions));
    record->arrays.push_back(std::move(intensities));
    return record;
  }
}
