#include "MzMLScan.h"

#include "Common.h"

#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/system/File.h>
#include <varnel/core/system/GzipReader.h>
#include <varnel/core/xml/MarkupBounds.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varnel::Cli
{
  namespace
  {
    std::string hex(const unsigned char* digest, unsigned length)
    {
      static const char digits[] = "0123456789abcdef";
      std::string out;
      for (unsigned i = 0; i < length; ++i)
      {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
      }
      return out;
    }

    std::string sha1Hex(std::string_view bytes)
    {
      unsigned char digest[SHA_DIGEST_LENGTH];
      SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
      return hex(digest, SHA_DIGEST_LENGTH);
    }

    using Sha1 = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

    Sha1 newSha1()
    {
      Sha1 ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
      if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) throw std::bad_alloc();
      return ctx;
    }

    /// The text of a document as the scan sees it: a window of it, at positions of the whole
    /// document. A plain file is mapped whole, and the window is all of it. A compressed one is
    /// inflated a piece at a time: what the scan has passed is dropped (its SHA-1 kept going, for
    /// the checksum at the end), so that neither memory nor a disc ever holds all of its text. What
    /// the library's readers refuse (markup past their limits, NUL characters) is refused here
    /// too, as the text comes in: a summary of a file no reader takes would mislead.
    class DocumentText
    {
    public:
      explicit DocumentText(const std::string& path) : path_(path), bounds_(Internal::MarkupLimits(), path)
      {
        // Not blocking: a pipe is refused, not waited on for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) throw Failure("cannot read '" + path + "': " + std::strerror(errno));
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
          ::close(fd);
          throw Failure("cannot read '" + path + "': not a regular file");
        }
        if (GzipReader::isGzip(path))
        {
          ::close(fd);
          try
          {
            gzip_ = std::make_unique<GzipReader>(path);
          }
          catch (const std::exception& e)
          {
            throw readFailure(path, e);
          }
          hashed_ = newSha1();
          complete_ = false;
          more(0);
          return;
        }
        mapped_size_ = static_cast<std::size_t>(st.st_size);
        if (mapped_size_ > 0)
        {
          void* p = ::mmap(nullptr, mapped_size_, PROT_READ, MAP_PRIVATE, fd, 0);
          if (p == MAP_FAILED)
          {
            ::close(fd);
            throw Failure("cannot read '" + path + "': " + std::strerror(errno));
          }
          ::madvise(p, mapped_size_, MADV_SEQUENTIAL);
          mapped_ = static_cast<const char*>(p);
        }
        ::close(fd);
        try
        {
          constexpr std::size_t step = std::size_t(1) << 20;
          for (std::size_t at = 0; at < mapped_size_; at += step)
            checked_(mapped_ + at, std::min(step, mapped_size_ - at));
        }
        catch (...)
        {
          if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
          throw;
        }
      }

      ~DocumentText()
      {
        if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
      }

      DocumentText(const DocumentText&) = delete;
      DocumentText& operator=(const DocumentText&) = delete;

      /// The bytes [base(), base() + window().size()) of the document.
      std::string_view window() const { return gzip_ ? std::string_view(buffer_) : std::string_view(mapped_, mapped_size_); }
      std::uint64_t base() const { return base_; }
      /// The window reaches the end of the document.
      bool complete() const { return complete_; }
      /// The whole document is in the window, now and for good.
      bool whole() const { return !gzip_; }

      /// Drops the text before position `keep` and reads more after the window; false once the
      /// document has no more (complete() is then true). Raises Failure when the text from `keep`
      /// on would be longer than kMaxHeldText.
      bool more(std::uint64_t keep)
      {
        if (complete_) return false;
        const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(keep, base_) - base_, buffer_.size()));
        if (drop > 0)
        {
          EVP_DigestUpdate(hashed_.get(), buffer_.data(), drop);
          buffer_.erase(0, drop);
          base_ += drop;
        }
        if (buffer_.size() >= kMaxHeldText)
          throw Failure("cannot read '" + path_ + "': at byte " + std::to_string(base_) +
                        " of its inflated text, one piece of markup or array text is longer than " +
                        humanBytes(kMaxHeldText) + ", more than is read");
        // Reads grow with what must be held, so that a long piece costs linear time.
        const std::size_t want = std::min(std::max<std::size_t>(std::size_t(1) << 20, buffer_.size()), kMaxHeldText - buffer_.size());
        const std::size_t had = buffer_.size();
        buffer_.resize(had + want);
        std::size_t got = 0;
        try
        {
          got = gzip_->read(buffer_.data() + had, want);
        }
        catch (const std::exception& e)
        {
          throw readFailure(path_, e);
        }
        buffer_.resize(had + got);
        checked_(buffer_.data() + had, got);
        if (got == 0) complete_ = true;
        return got > 0;
      }

      /// SHA-1 (hex) of the document's first `end` bytes; `end` lies at or after base().
      std::string digestTo(std::uint64_t end) const
      {
        if (!gzip_) return sha1Hex(std::string_view(mapped_, static_cast<std::size_t>(std::min<std::uint64_t>(end, mapped_size_))));
        Sha1 ctx = newSha1();
        EVP_MD_CTX_copy_ex(ctx.get(), hashed_.get());
        EVP_DigestUpdate(ctx.get(), buffer_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(end - base_, buffer_.size())));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx.get(), digest, &length);
        return hex(digest, length);
      }

    private:
      void checked_(const char* data, std::size_t size)
      {
        if (size > 0) bounds_.feed(data, size);
      }

      std::string path_;
      Internal::MarkupBounds bounds_;
      const char* mapped_ = nullptr;
      std::size_t mapped_size_ = 0;
      std::unique_ptr<GzipReader> gzip_;
      std::string buffer_;
      std::uint64_t base_ = 0;
      bool complete_ = true;
      Sha1 hashed_{nullptr, &EVP_MD_CTX_free};
    };
  }

  namespace
  {
    // Not std::isspace: that asks the locale for every byte.
    inline bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  }

  std::string unescapeXml(std::string_view text)
  {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
      if (text[i] != '&')
      {
        out += text[i];
        continue;
      }
      const std::size_t semi = text.find(';', i);
      if (semi == std::string_view::npos)
      {
        out += text.substr(i);
        break;
      }
      const std::string_view entity = text.substr(i + 1, semi - i - 1);
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (!entity.empty() && entity[0] == '#')
      {
        unsigned long code = 0;
        const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // UTF-8, as the library holds text.
        if (code < 0x80) out += static_cast<char>(code);
        else if (code < 0x800)
        {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
          out += static_cast<char>(0xF0 | (code >> 18));
          out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
      }
      else out += text.substr(i, semi - i + 1);
      i = semi;
    }
    return out;
  }

  namespace
  {
    // Calls fn(name, raw value) for each attribute until it returns false.
    template<typename F>
    void forEachAttribute(std::string_view a, F&& fn)
    {
      std::size_t pos = 0;
      while (pos < a.size())
      {
        while (pos < a.size() && isXmlSpace(a[pos])) ++pos;
        const std::size_t name_begin = pos;
        while (pos < a.size() && a[pos] != '=' && !isXmlSpace(a[pos])) ++pos;
        const std::string_view found = a.substr(name_begin, pos - name_begin);
        while (pos < a.size() && isXmlSpace(a[pos])) ++pos;
        if (pos >= a.size() || a[pos] != '=') return;
        ++pos;
        while (pos < a.size() && isXmlSpace(a[pos])) ++pos;
        if (pos >= a.size() || (a[pos] != '"' && a[pos] != '\'')) return;
        const char quote = a[pos++];
        const std::size_t end = a.find(quote, pos);
        if (end == std::string_view::npos) return;
        if (!fn(found, a.substr(pos, end - pos))) return;
        pos = end + 1;
      }
    }
  }

  std::optional<std::string> attributeValue(std::string_view a, std::string_view name)
  {
    std::size_t pos = 0;
    while (pos < a.size())
    {
      while (pos < a.size() && isXmlSpace((a[pos]))) ++pos;
      const std::size_t name_begin = pos;
      while (pos < a.size() && a[pos] != '=' && !isXmlSpace((a[pos]))) ++pos;
      const std::string_view found = a.substr(name_begin, pos - name_begin);
      while (pos < a.size() && isXmlSpace((a[pos]))) ++pos;
      if (pos >= a.size() || a[pos] != '=') return std::nullopt;
      ++pos;
      while (pos < a.size() && isXmlSpace((a[pos]))) ++pos;
      if (pos >= a.size() || (a[pos] != '"' && a[pos] != '\'')) return std::nullopt;
      const char quote = a[pos++];
      const std::size_t end = a.find(quote, pos);
      if (end == std::string_view::npos) return std::nullopt;
      if (found == name) return unescapeXml(a.substr(pos, end - pos));
      pos = end + 1;
    }
    return std::nullopt;
  }

  void applyEncodingTerm(Internal::BinaryArrayEncoding::Encoding& e, std::string_view accession)
  {
    Internal::BinaryArrayEncoding::applyTerm(e, accession);
  }

  std::string describeEncoding(const Internal::BinaryArrayEncoding::Encoding& e)
  {
    return Internal::BinaryArrayEncoding::describe(e);
  }

  namespace
  {
    struct Token
    {
      enum Kind
      {
        Start,
        End,
        Other
      } kind = Other;
      std::string_view name; ///< local name
      std::string_view attributes;
      bool self_closing = false;
      std::uint64_t begin = 0; ///< position of '<' in the document
      std::uint64_t end = 0;   ///< position after '>'
      /// Where the white space before '<' starts (begin when there is none).
      std::uint64_t space_before = 0;
      // Where name and attributes are, for finding them again once the window has moved.
      std::uint64_t name_at = 0, attributes_at = 0;

      void bind(const DocumentText& text)
      {
        const std::string_view w = text.window();
        name = w.substr(static_cast<std::size_t>(name_at - text.base()), name.size());
        if (!attributes.empty()) attributes = w.substr(static_cast<std::size_t>(attributes_at - text.base()), attributes.size());
      }
    };

    std::string_view localName(std::string_view qname)
    {
      const std::size_t colon = qname.find(':');
      return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    }

    enum class Found
    {
      Token,
      End,       ///< no more markup in the document
      Incomplete ///< the window ends first: more text is needed from `keep` on
    };

    // The next piece of markup at or after `at` (positions in `doc`) when the window holds it
    // whole. A window that reaches the end of the document takes a piece cut short up to its
    // end, as a mapped file always has.
    Found tokenIn(std::string_view doc, bool complete, std::size_t at, Token& t, std::size_t& keep)
    {
      const std::size_t lt = doc.find('<', at);
      if (lt == std::string_view::npos || lt + 1 >= doc.size())
      {
        if (complete) return Found::End;
        keep = lt == std::string_view::npos ? doc.size() : lt;
        return Found::Incomplete;
      }
      keep = lt;
      t = Token();
      t.begin = lt;
      {
        std::size_t space = lt;
        while (space > at && isXmlSpace(doc[space - 1])) --space;
        t.space_before = space;
      }
      auto skipTo = [&](std::string_view closing) {
        const std::size_t e = doc.find(closing, lt + 1);
        if (e == std::string_view::npos && !complete) return Found::Incomplete;
        t.end = e == std::string_view::npos ? doc.size() : e + closing.size();
        return Found::Token;
      };
      const char next = doc[lt + 1];
      // Not enough text to tell a comment or a CDATA section from other markup.
      if (next == '!' && doc.size() - lt < 9 && !complete) return Found::Incomplete;
      if (next == '?') return skipTo("?>");
      if (doc.compare(lt, 4, "<!--") == 0) return skipTo("-->");
      if (doc.compare(lt, 9, "<![CDATA[") == 0) return skipTo("]]>");
      if (next == '!') return skipTo(">");
      if (next == '/')
      {
        t.kind = Token::End;
        const std::size_t gt = doc.find('>', lt);
        if (gt == std::string_view::npos && !complete) return Found::Incomplete;
        t.end = gt == std::string_view::npos ? doc.size() : gt + 1;
        std::string_view name = doc.substr(lt + 2, t.end - 1 - (lt + 2));
        while (!name.empty() && isXmlSpace((name.back()))) name.remove_suffix(1);
        t.name = localName(name);
        t.name_at = static_cast<std::uint64_t>(t.name.data() - doc.data());
        return Found::Token;
      }
      t.kind = Token::Start;
      std::size_t k = lt + 1;
      while (k < doc.size() && !isXmlSpace((doc[k])) && doc[k] != '>' && doc[k] != '/') ++k;
      t.name = localName(doc.substr(lt + 1, k - lt - 1));
      const std::size_t attributes_begin = k;
      char quote = 0;
      for (; k < doc.size(); ++k)
      {
        const char c = doc[k];
        if (quote != 0)
        {
          if (c == quote) quote = 0;
        }
        else if (c == '"' || c == '\'') quote = c;
        else if (c == '>') break;
      }
      if (k == doc.size() && !complete) return Found::Incomplete;
      t.end = k < doc.size() ? k + 1 : doc.size();
      std::size_t attributes_end = k;
      if (k > attributes_begin && doc[k - 1] == '/')
      {
        t.self_closing = true;
        --attributes_end;
      }
      t.attributes = doc.substr(attributes_begin, attributes_end - attributes_begin);
      t.name_at = static_cast<std::uint64_t>(t.name.data() - doc.data());
      t.attributes_at = attributes_begin;
      return Found::Token;
    }

    // The next piece of markup at or after `pos`; false at the end of the document. Its name
    // and attributes stay valid until the window next moves.
    bool nextToken(DocumentText& text, std::uint64_t& pos, Token& t)
    {
      std::uint64_t space_from = pos; // white space before the markup may span windows
      while (true)
      {
        const std::uint64_t base = text.base();
        std::size_t keep = 0;
        const Found found = tokenIn(text.window(), text.complete(), static_cast<std::size_t>(pos - base), t, keep);
        if (found == Found::End) return false;
        if (found == Found::Token)
        {
          for (std::uint64_t* at : {&t.begin, &t.end, &t.name_at, &t.attributes_at}) *at += base;
          t.space_before = t.space_before + base == pos ? space_from : t.space_before + base;
          pos = t.end;
          return true;
        }
        // Text without markup is passed; what may start a piece of markup is kept.
        const std::string_view w = text.window();
        std::size_t last = keep;
        while (last > pos - base && isXmlSpace(w[last - 1])) --last;
        if (last > pos - base) space_from = base + last;
        pos = std::max<std::uint64_t>(pos, base + keep);
        if (!text.more(base + keep)) continue; // the window now reaches the end: look once more
      }
    }

    // The text after a start tag, up to the next markup (the window is moved to hold it whole).
    std::string_view textAfter(DocumentText& text, Token& t)
    {
      while (true)
      {
        const std::string_view w = text.window();
        const std::size_t from = static_cast<std::size_t>(t.end - text.base());
        const std::size_t lt = w.find('<', from);
        if (lt != std::string_view::npos || text.complete())
          return w.substr(from, (lt == std::string_view::npos ? w.size() : lt) - from);
        text.more(t.begin);
        t.bind(text);
      }
    }

    std::string_view trim(std::string_view s)
    {
      while (!s.empty() && isXmlSpace((s.front()))) s.remove_prefix(1);
      while (!s.empty() && isXmlSpace((s.back()))) s.remove_suffix(1);
      return s;
    }

    template<typename T>
    bool parseNumber(std::string_view s, T& value)
    {
      s = trim(s);
      const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
      return r.ec == std::errc() && r.ptr == s.data() + s.size();
    }

    struct Term
    {
      std::string accession, name, value, unit;
    };

    struct IndexEntry
    {
      std::string index_name, id;
      std::uint64_t value = 0;
      bool value_ok = false;
      std::uint64_t position = 0;
    };

    struct Facts
    {
      std::vector<std::pair<std::string, std::uint64_t>> spectra, chromatograms;
      std::vector<IndexEntry> entries;
      std::optional<std::uint64_t> index_list_position;
      std::uint64_t index_list_space = 0; ///< where the white space before the indexList starts
      std::optional<std::string> index_list_offset;
      std::uint64_t index_list_offset_position = 0;
      std::optional<std::string> checksum;
      std::uint64_t checksum_text_position = 0;
      /// SHA-1 of the text before checksum_text_position, taken as a compressed document went by.
      std::optional<std::string> checksum_digest;
      std::uint64_t size = 0; ///< of the whole document
    };

    // Whether the XML declaration names ISO-8859-1 (as this library's writer does).
    bool declaresLatin1(std::string_view doc)
    {
      if (doc.compare(0, 5, "<?xml") != 0) return false;
      const std::size_t end = doc.find("?>");
      if (end == std::string_view::npos) return false;
      std::string encoding = attributeValue(doc.substr(5, end - 5), "encoding").value_or("");
      std::transform(encoding.begin(), encoding.end(), encoding.begin(), [](unsigned char c) { return std::tolower(c); });
      return encoding == "iso-8859-1" || encoding == "iso_8859-1" || encoding == "latin1" || encoding == "l1";
    }

    std::string latin1ToUtf8(std::string_view text)
    {
      std::string out;
      out.reserve(text.size() + 16);
      for (char c : text)
      {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) out += c;
        else
        {
          out += static_cast<char>(0xC0 | (b >> 6));
          out += static_cast<char>(0x80 | (b & 0x3F));
        }
      }
      return out;
    }

    IndexCheck judgeIndex(const DocumentText& text, const Facts& f, bool indexed, std::future<std::string>* early_digest,
                          std::uint64_t early_end)
    {
      IndexCheck c;
      c.indexed = indexed;
      if (!indexed) return c;
      constexpr std::size_t max_listed = 20;
      std::size_t offset_problems = 0;
      auto add = [&](std::uint64_t pos, const std::string& id, const std::string& text, bool offset) {
        if (offset && ++offset_problems > max_listed) return;
        c.problems.push_back({pos, id, text});
      };

      if (!f.index_list_offset)
        add(f.index_list_position.value_or(f.size), "", "the document has no indexListOffset", false);
      else
      {
        std::uint64_t value = 0;
        if (!parseNumber(*f.index_list_offset, value))
          add(f.index_list_offset_position, "", "indexListOffset '" + *f.index_list_offset + "' is not a number", false);
        else if (!f.index_list_position)
          add(f.index_list_offset_position, "", "indexListOffset given, but the document has no indexList", false);
        // Some writers point at the indentation before the tag; white space between is harmless.
        else if (value > *f.index_list_position || value < f.index_list_space)
          add(f.index_list_offset_position, "",
              "indexListOffset is " + std::to_string(value) + ", but the indexList starts at byte " +
                std::to_string(*f.index_list_position),
              false);
      }

      for (const char* kind : {"spectrum", "chromatogram"})
      {
        const auto& items = std::string_view(kind) == "spectrum" ? f.spectra : f.chromatograms;
        std::unordered_map<std::string, std::uint64_t> at;
        for (const auto& [id, pos] : items) at.emplace(id, pos);
        std::unordered_map<std::string, bool> listed;
        for (const IndexEntry& e : f.entries)
        {
          if (e.index_name != kind) continue;
          listed[e.id] = true;
          auto it = at.find(e.id);
          if (!e.value_ok) add(e.position, e.id, std::string("the ") + kind + " index entry of '" + e.id + "' is not a number", true);
          else if (it == at.end())
            add(e.position, e.id, std::string("the ") + kind + " index lists '" + e.id + "', which is no " + kind + " of the file", true);
          else if (it->second != e.value)
            add(e.position, e.id,
                std::string("the ") + kind + " index gives offset " + std::to_string(e.value) + " for '" + e.id +
                  "', but the element starts at byte " + std::to_string(it->second),
                true);
        }
        for (const auto& [id, pos] : items)
          if (!listed.count(id)) add(pos, id, std::string(kind) + " '" + id + "' is missing from the index", true);
      }
      if (offset_problems > max_listed)
        c.problems.push_back({f.size, "", "... and " + std::to_string(offset_problems - max_listed) + " more index problems"});
      c.index_ok = c.problems.empty();

      if (f.checksum)
      {
        c.has_checksum = true;
        c.checksum = std::string(trim(*f.checksum));
        c.computed_checksum = early_digest != nullptr && early_end == f.checksum_text_position
                                ? early_digest->get()
                                : f.checksum_digest ? *f.checksum_digest : text.digestTo(f.checksum_text_position);
        std::string given = c.checksum;
        std::transform(given.begin(), given.end(), given.begin(), [](unsigned char ch) { return std::tolower(ch); });
        c.checksum_ok = given == c.computed_checksum;
        if (!c.checksum_ok)
          c.problems.push_back({f.checksum_text_position, "",
                                "fileChecksum is " + c.checksum + ", but the SHA-1 of the document before it is " +
                                  c.computed_checksum});
      }
      return c;
    }

    void scan(DocumentText& text, const ControlledVocabulary* cv, Summary& s)
    {
      // The checksum stands at the very end: its digest is computed beside the scan (of a
      // compressed document, as the text goes by).
      std::future<std::string> digest;
      std::uint64_t digest_end = 0;
      if (text.whole())
      {
        const std::string_view doc = text.window();
        const std::size_t tail = doc.size() > 4096 ? doc.size() - 4096 : 0;
        const std::size_t at = doc.rfind("<fileChecksum>");
        if (at != std::string_view::npos && at >= tail)
        {
          digest_end = at + std::strlen("<fileChecksum>");
          digest = std::async(std::launch::async, [doc, digest_end] { return sha1Hex(doc.substr(0, digest_end)); });
        }
      }
      Facts facts;
      // Names of the open elements: views of the mapped text, or of names kept once each while
      // a compressed document's window moves on.
      std::vector<std::string_view> stack;
      std::set<std::string, std::less<>> names;
      const auto held = [&](std::string_view name) -> std::string_view {
        if (text.whole()) return name;
        auto it = names.find(name);
        if (it == names.end()) it = names.emplace(name).first;
        return *it;
      };
      std::map<std::string, std::vector<Term>> groups;
      std::vector<Term>* open_group = nullptr;
      bool indexed = false;
      std::string current_index;

      // Per item state.
      int level = 0;
      bool has_lo = false, has_hi = false;
      double lo = 0, hi = 0;
      std::uint64_t default_length = 0;
      Internal::BinaryArrayEncoding::Encoding encoding;
      std::string array_name, array_accession;
      std::uint64_t array_length = 0;
      bool has_array_length = false;
      std::string software_name, software_id, software_version;
      std::string item_id;
      const char* item_kind = "spectrum";
      std::string processing_id;
      std::vector<std::string> actions;
      std::string method_software;

      auto isChild = [cv](const std::string& acc, const char* parent) { return cv != nullptr && cv->isChildOf(acc, parent); };

      auto addRt = [&s](double seconds) {
        if (!s.has_rt) s.rt_min = s.rt_max = seconds;
        s.rt_min = std::min(s.rt_min, seconds);
        s.rt_max = std::max(s.rt_max, seconds);
        s.has_rt = true;
      };
      auto addMz = [&s](double a, double b) {
        if (!s.has_mz) s.mz_min = a, s.mz_max = b;
        s.mz_min = std::min(s.mz_min, a);
        s.mz_max = std::max(s.mz_max, b);
        s.has_mz = true;
      };

      auto handleTerm = [&](const Term& t, std::string_view parent) {
        if (parent == "fileContent") s.file_content.push_back(t.name);
        else if (parent == "software")
        {
          if (software_name.empty()) software_name = t.name;
        }
        else if (parent == "instrumentConfiguration")
        {
          if (isChild(t.accession, "MS:1000031") || t.accession == "MS:1000031")
          {
            const std::string model = t.accession == "MS:1000031" && !t.value.empty() ? t.value : t.name;
            if (std::find(s.instrument_models.begin(), s.instrument_models.end(), model) == s.instrument_models.end())
              s.instrument_models.push_back(model);
          }
        }
        else if (parent == "processingMethod") actions.push_back(t.name);
        else if (parent == "spectrum")
        {
          double v = 0;
          if (t.accession == "MS:1000511") parseNumber(t.value, level);
          else if (t.accession == "MS:1000528" && parseNumber(t.value, v)) lo = v, has_lo = true;
          else if (t.accession == "MS:1000527" && parseNumber(t.value, v)) hi = v, has_hi = true;
        }
        else if (parent == "scan")
        {
          double v = 0;
          if (t.accession == "MS:1000016" && parseNumber(t.value, v))
            addRt(t.unit == "UO:0000031" || t.unit == "MS:1000038" ? v * 60 : v);
        }
        else if (parent == "binaryDataArray")
        {
          if (Internal::BinaryArrayEncoding::isExternalDataTerm(t.accession))
            throw std::runtime_error("the " + std::string(item_kind) + " '" + item_id + "' holds " +
                                     Internal::BinaryArrayEncoding::kExternalData);
          applyEncodingTerm(encoding, t.accession);
          if (isChild(t.accession, "MS:1000513"))
          {
            array_accession = t.accession;
            array_name = t.accession == "MS:1000786" && !t.value.empty() ? t.value : t.name;
          }
        }
        else if (parent == "chromatogram")
        {
          if (isChild(t.accession, "MS:1000626")) ++s.chromatogram_types[t.name];
        }
      };

      const bool latin1 = declaresLatin1(text.window());
      std::string attributes_utf8;
      std::uint64_t pos = 0;
      Token t;
      while (nextToken(text, pos, t))
      {
        if (t.kind == Token::Other) continue;
        // Names and values are held as UTF-8, whatever the document is declared in.
        if (latin1 && t.kind == Token::Start &&
            std::any_of(t.attributes.begin(), t.attributes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        {
          attributes_utf8 = latin1ToUtf8(t.attributes);
          t.attributes = attributes_utf8;
        }
        if (t.kind == Token::End)
        {
          const std::string_view name = t.name;
          if (!stack.empty()) stack.pop_back();
          if (name == "referenceableParamGroup") open_group = nullptr;
          else if (name == "spectrum")
          {
            ++s.spectra_per_level[level];
            s.peaks += default_length;
            if (has_lo && has_hi) addMz(lo, hi);
          }
          else if (name == "binaryDataArray")
          {
            if (cv != nullptr)
            {
              const std::string owner = std::find(stack.begin(), stack.end(), "chromatogram") != stack.end() ? "chromatogram" : "spectrum";
              ++s.arrays[{owner, array_name.empty() ? "unnamed array" : array_name, describeEncoding(encoding)}];
            }
          }
          else if (name == "software")
          {
            std::string line = software_name.empty() ? software_id : software_name;
            if (!software_version.empty()) line += " " + software_version;
            if (!software_name.empty() && software_id != software_name) line += " (" + software_id + ")";
            s.software.push_back(line);
          }
          else if (name == "processingMethod")
          {
            std::string line = processing_id + ":";
            for (std::size_t i = 0; i < actions.size(); ++i) line += (i ? ", " : " ") + actions[i];
            if (!method_software.empty()) line += " (software " + method_software + ")";
            s.processing.push_back(line);
          }
          continue;
        }

        const std::string_view name = t.name;
        const std::string_view parent = stack.empty() ? std::string_view() : stack.back();
        if (name == "cvParam")
        {
          Term term;
          forEachAttribute(t.attributes, [&term](std::string_view n, std::string_view v) {
            if (n == "accession") term.accession = unescapeXml(v);
            else if (n == "name") term.name = unescapeXml(v);
            else if (n == "value") term.value = unescapeXml(v);
            else if (n == "unitAccession") term.unit = unescapeXml(v);
            return true;
          });
          if (open_group != nullptr && parent == "referenceableParamGroup") open_group->push_back(term);
          else handleTerm(term, parent);
        }
        else if (name == "referenceableParamGroupRef")
        {
          auto it = groups.find(attributeValue(t.attributes, "ref").value_or(""));
          if (it != groups.end())
            for (const Term& term : it->second) handleTerm(term, parent);
        }
        else if (name == "referenceableParamGroup")
          open_group = &groups[attributeValue(t.attributes, "id").value_or("")];
        else if (name == "spectrum" || name == "chromatogram")
        {
          const std::string id = attributeValue(t.attributes, "id").value_or("");
          item_id = id;
          item_kind = name == "spectrum" ? "spectrum" : "chromatogram";
          default_length = 0;
          parseNumber(attributeValue(t.attributes, "defaultArrayLength").value_or(""), default_length);
          if (name == "spectrum")
          {
            facts.spectra.emplace_back(id, t.begin);
            ++s.spectra;
            level = 0;
            has_lo = has_hi = false;
          }
          else
          {
            facts.chromatograms.emplace_back(id, t.begin);
            ++s.chromatograms;
          }
        }
        else if (name == "binaryDataArray")
        {
          encoding = Internal::BinaryArrayEncoding::Encoding();
          array_name.clear();
          array_accession.clear();
          has_array_length = parseNumber(attributeValue(t.attributes, "arrayLength").value_or(""), array_length);
        }
        else if (name == "binary")
        {
          // The m/z range of a spectrum that does not state it comes from its m/z array.
          // Arrays of documents before 1.1 are described otherwise: they are not decoded.
          if (cv != nullptr && s.version.compare(0, 3, "1.1") == 0 && array_accession == "MS:1000514" && !(has_lo && has_hi) && parent == "binaryDataArray" &&
              !t.self_closing)
          {
            const std::string_view array_text = textAfter(text, t);
            const std::vector<double> mz = Internal::BinaryArrayEncoding::decode(trim(array_text), encoding, has_array_length ? array_length : default_length);
            if (!mz.empty())
            {
              const auto [mn, mx] = std::minmax_element(mz.begin(), mz.end());
              lo = *mn, hi = *mx, has_lo = has_hi = true;
            }
          }
        }
        else if (name == "mzML")
        {
          s.version = attributeValue(t.attributes, "version").value_or("");
          s.id = attributeValue(t.attributes, "id").value_or("");
          if (s.root.empty()) s.root = "mzML";
        }
        else if (name == "indexedmzML")
        {
          indexed = true;
          s.root = "indexedmzML";
        }
        else if (name == "software")
        {
          software_id = attributeValue(t.attributes, "id").value_or("");
          software_version = attributeValue(t.attributes, "version").value_or("");
          software_name.clear();
        }
        else if (name == "dataProcessing") processing_id = attributeValue(t.attributes, "id").value_or("");
        else if (name == "processingMethod")
        {
          actions.clear();
          method_software = attributeValue(t.attributes, "softwareRef").value_or("");
        }
        else if (name == "indexList")
        {
          facts.index_list_position = t.begin;
          facts.index_list_space = t.space_before;
        }
        else if (name == "index") current_index = attributeValue(t.attributes, "name").value_or("");
        else if (name == "offset")
        {
          IndexEntry e;
          e.index_name = current_index;
          e.id = attributeValue(t.attributes, "idRef").value_or("");
          e.position = t.begin;
          e.value_ok = !t.self_closing && parseNumber(textAfter(text, t), e.value);
          facts.entries.push_back(std::move(e));
        }
        else if (name == "indexListOffset")
        {
          facts.index_list_offset = t.self_closing ? std::string() : std::string(textAfter(text, t));
          facts.index_list_offset_position = t.begin;
        }
        else if (name == "fileChecksum")
        {
          facts.checksum = t.self_closing ? std::string() : std::string(textAfter(text, t));
          facts.checksum_text_position = t.end;
          if (!text.whole()) facts.checksum_digest = text.digestTo(t.end);
        }
        if (!t.self_closing) stack.push_back(held(t.name));
      }
      facts.size = text.base() + text.window().size();
      s.index = judgeIndex(text, facts, indexed, digest.valid() ? &digest : nullptr, digest_end);
    }
  }

  Summary scanMzML(const std::string& path, const ControlledVocabulary& cv)
  {
    DocumentText text(path);
    Summary s;
    scan(text, &cv, s);
    return s;
  }

  IndexCheck checkIndex(const std::string& path)
  {
    DocumentText text(path);
    Summary s;
    scan(text, nullptr, s);
    return s.index;
  }

  Summary scanMzMLBytes(const std::string& path)
  {
    DocumentText text(path);
    Summary s;
    scan(text, nullptr, s);
    return s;
  }

  std::vector<std::uint64_t> linesAt(const std::string& path, const std::vector<std::uint64_t>& positions)
  {
    DocumentText text(path);
    std::vector<std::uint64_t> lines;
    lines.reserve(positions.size());
    std::uint64_t line = 1, counted_to = 0;
    for (const std::uint64_t position : positions)
    {
      while (true)
      {
        const std::string_view w = text.window();
        const std::uint64_t end = std::min<std::uint64_t>(position, text.base() + w.size());
        if (end > counted_to)
        {
          const char* from = w.data() + (counted_to - text.base());
          line += static_cast<std::uint64_t>(std::count(from, w.data() + (end - text.base()), '\n'));
          counted_to = end;
        }
        if (counted_to >= position || !text.more(counted_to)) break;
      }
      lines.push_back(line);
    }
    return lines;
  }

  const ControlledVocabulary& vocabulary()
  {
    static const ControlledVocabulary loaded = [] {
      ControlledVocabulary cv;
      static const std::pair<const char*, const char*> files[] = {
        {"MS", "/CV/psi-ms.obo"}, {"PATO", "/CV/quality.obo"}, {"UO", "/CV/unit.obo"},
        {"BTO", "/CV/brenda.obo"}, {"GO", "/CV/goslim_goa.obo"},
      };
      for (const auto& [name, file] : files) cv.loadFromOBO(name, File::find(file));
      return cv;
    }();
    return loaded;
  }
}
