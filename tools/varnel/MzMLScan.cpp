#include "MzMLScan.h"

#include "Common.h"

#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/system/File.h>
#include <varnel/core/system/GzipReader.h>
#include <varnel/core/xml/MarkupBounds.h>
#include <varnel/core/xml/MarkupScanner.h>
#include <varnel/core/xml/NamespaceScope.h>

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
        // The mapped text is checked beside the scan, which only reads it; verified() tells.
        try
        {
          check_ = std::async(std::launch::async, [this] { checkMapped_(); });
        }
        catch (const std::system_error&)
        {
          checkNow_();
        }
      }

      ~DocumentText()
      {
        if (check_.valid()) check_.wait();
        if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
      }

      /// Raises what the check of the text against the readers' limits found, once it is done.
      /// What is made of a document is given only after this: a summary of a file no reader takes
      /// would mislead.
      void verified()
      {
        if (check_.valid()) check_.get();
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

      void checkMapped_()
      {
        constexpr std::size_t step = std::size_t(1) << 20;
        for (std::size_t at = 0; at < mapped_size_; at += step) checked_(mapped_ + at, std::min(step, mapped_size_ - at));
      }

      void checkNow_()
      {
        try
        {
          checkMapped_();
        }
        catch (...)
        {
          if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
          throw;
        }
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
      std::future<void> check_;
    };

    /// What `work` makes of `text`, once the text has passed the check; a refusal of the check
    /// wins over a failure of the work (which may be its consequence).
    template <typename Work>
    auto whenVerified(DocumentText& text, Work&& work) -> decltype(work())
    {
      try
      {
        auto result = work();
        text.verified();
        return result;
      }
      catch (...)
      {
        text.verified();
        throw;
      }
    }
  }

  namespace
  {
    using Markup = Internal::MarkupScanner;

    std::string_view trim(std::string_view s)
    {
      while (!s.empty() && Markup::isSpace(s.front())) s.remove_prefix(1);
      while (!s.empty() && Markup::isSpace(s.back())) s.remove_suffix(1);
      return s;
    }

    // Accepts s only if the whole of it, apart from white space around it, is a number: " 12 "
    // gives 12, while "12 s" and "" return false. from_chars does not depend on the locale, so the
    // decimal separator is always a point.
    template<typename T>
    bool parseNumber(std::string_view s, T& value)
    {
      s = trim(s);
      const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
      return r.ec == std::errc() && r.ptr == s.data() + s.size();
    }

    /// A cheap hash of element and attribute names for the tables the scan looks every tag up in
    /// (the standard one, on tables this small, compares the name with every entry).
    struct NameHash
    {
      std::size_t operator()(std::string_view name) const noexcept
      {
        return name.empty() ? 0 : name.size() * 131 + static_cast<unsigned char>(name[0]) * 7 +
                                    static_cast<unsigned char>(name[name.size() / 2]) * 3 + static_cast<unsigned char>(name.back());
      }
    };
    template <typename T>
    using NameTable = std::unordered_map<std::string_view, T, NameHash>;

    /// The name on the element stack of an element of another namespace: no mzML name matches it.
    constexpr std::string_view kForeign = "{}";

    /// A start or end tag, at positions of the whole document.
    struct Tag
    {
      bool end_tag = false;
      std::string_view name;       ///< the local name of an mzML element, kForeign for any other
      std::string_view attributes; ///< valid until the window next moves
      bool self_closing = false;
      std::uint64_t begin = 0;        ///< position of '<'
      std::uint64_t end = 0;          ///< position after '>'
      std::uint64_t space_before = 0; ///< where the white space before '<' starts (begin without any)
    };

    /// The tags of a document in order, read with the library's markup scanner; elements are
    /// mzML's by the namespace rule of the reader.
    class TagReader
    {
    public:
      explicit TagReader(DocumentText& text) : text_(text) {}

      /// The next tag; false at the end of the document (a tag cut short by it included).
      bool next(Tag& tag)
      {
        while (true)
        {
          const std::string_view w = text_.window();
          const std::uint64_t base = text_.base();
          const std::size_t at = static_cast<std::size_t>(pos_ - base);
          const std::size_t lt = w.find('<', at);
          if (lt == std::string_view::npos)
          {
            passText_(w, base, at, w.size());
            pos_ = base + w.size();
            if (!text_.more(pos_)) return false;
            continue;
          }
          passText_(w, base, at, lt);
          pos_ = base + lt;
          Markup::Token token;
          const Markup::Result read = Markup::next(w, lt, token);
          if (read == Markup::Result::Incomplete)
          {
            if (text_.complete()) return false; // cut short by the end of the document
            text_.more(pos_);
            continue;
          }
          if (read == Markup::Result::Malformed)
          {
            // No tag the parser would take: what follows the '<' is looked at again.
            pos_ = base + lt + 1;
            space_from_ = pos_;
            continue;
          }
          tag.space_before = space_from_;
          pos_ = base + token.end;
          space_from_ = pos_;
          if (token.kind != Markup::Kind::StartTag && token.kind != Markup::Kind::EndTag) continue;
          take_(token, base + lt, tag);
          return true;
        }
      }

      /// The text after a start tag up to the next markup; the window moves to hold it whole.
      std::string_view textAfter(const Tag& tag)
      {
        while (true)
        {
          const std::string_view w = text_.window();
          const std::size_t from = static_cast<std::size_t>(tag.end - text_.base());
          const std::size_t lt = w.find('<', from);
          if (lt != std::string_view::npos || text_.complete())
            return w.substr(from, (lt == std::string_view::npos ? w.size() : lt) - from);
          text_.more(tag.begin);
        }
      }

    private:
      /// Text without markup in w[from, to): where the white space before the next tag starts.
      void passText_(std::string_view w, std::uint64_t base, std::size_t from, std::size_t to)
      {
        std::size_t space = to;
        while (space > from && Markup::isSpace(w[space - 1])) --space;
        if (space > from) space_from_ = base + space;
      }

      void take_(const Markup::Token& token, std::uint64_t begin, Tag& tag)
      {
        tag.end_tag = token.kind == Markup::Kind::EndTag;
        tag.attributes = token.attributes;
        tag.self_closing = token.self_closing;
        tag.begin = begin;
        tag.end = pos_;
        if (tag.end_tag)
        {
          tag.name = nameOf_(token.qname);
          if (depth_ > 0) scope_.leave(--depth_);
          return;
        }
        scope_.enter(token.attributes, ++depth_);
        tag.name = nameOf_(token.qname);
        if (token.self_closing) scope_.leave(--depth_);
      }

      std::string_view nameOf_(std::string_view qname) const
      {
        const std::string_view name = scope_.mzmlName(qname);
        return name.empty() ? kForeign : name;
      }

      DocumentText& text_;
      Internal::NamespaceScope scope_;
      std::size_t depth_ = 0; // elements open
      std::uint64_t pos_ = 0;
      std::uint64_t space_from_ = 0;
    };

    // One offset element of the index. value is the offset it claims, position the byte where the
    // element itself begins, used to place a problem report.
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

    // One cvParam, unescaped and copied, because terms of a group are kept until something refers
    // to the group. unit holds the unit's accession, not its name.
    struct Term
    {
      std::string accession, name, value, unit;
    };

    // Whether the XML declaration names ISO-8859-1 (as this library's writer does).
    bool declaresLatin1(std::string_view doc)
    {
      if (doc.compare(0, 5, "<?xml") != 0) return false;
      const std::size_t end = doc.find("?>");
      if (end == std::string_view::npos) return false;
      std::string encoding;
      Markup::attribute(doc.substr(5, end - 5), "encoding", encoding);
      std::transform(encoding.begin(), encoding.end(), encoding.begin(), [](unsigned char c) { return std::tolower(c); });
      return encoding == "iso-8859-1" || encoding == "iso_8859-1" || encoding == "latin1" || encoding == "l1";
    }

    /// The one pass of scanMzML: the summary from the terms and attributes of the elements, and
    /// the facts the index is judged by.
    class SummaryScan
    {
    public:
      SummaryScan(DocumentText& text, const ControlledVocabulary* cv, Summary& s) :
        text_(text), cv_(cv), s_(s), tags_(text), latin1_(declaresLatin1(text.window()))
      {
      }

      void run()
      {
        startDigest_();
        Tag tag;
        while (tags_.next(tag))
        {
          if (tag.end_tag)
          {
            if (!stack_.empty()) stack_.pop_back();
            const auto it = kEnds.find(tag.name);
            if (it != kEnds.end()) (this->*it->second)();
            continue;
          }
          const std::string_view parent = stack_.empty() ? std::string_view() : stack_.back();
          // Pushed first: a handler that reads the text after the tag may move the window.
          if (!tag.self_closing) stack_.push_back(held_(tag.name));
          const auto it = kStarts.find(tag.name);
          if (it != kStarts.end()) (this->*it->second)(tag, parent);
        }
        facts_.size = text_.base() + text_.window().size();
        s_.index = judgeIndex(text_, facts_, indexed_, digest_.valid() ? &digest_ : nullptr, digest_end_);
      }

    private:
      using Start = void (SummaryScan::*)(const Tag&, std::string_view parent);
      using End = void (SummaryScan::*)();
      static const NameTable<Start> kStarts;
      static const NameTable<End> kEnds;

      /// The checksum stands at the very end: its digest is computed beside the scan (of a
      /// compressed document, as the text goes by).
      void startDigest_()
      {
        if (!text_.whole()) return;
        const std::string_view doc = text_.window();
        // Looked for in the tail only: searched backwards through a document without one, it costs
        // as much as the scan.
        const std::size_t tail = doc.size() > 4096 ? doc.size() - 4096 : 0;
        const std::size_t at = doc.substr(tail).rfind("<fileChecksum>");
        if (at == std::string_view::npos) return;
        digest_end_ = tail + at + std::strlen("<fileChecksum>");
        const std::uint64_t end = digest_end_;
        digest_ = std::async(std::launch::async, [doc, end] { return sha1Hex(doc.substr(0, end)); });
      }

      /// Names of the open elements: views of the mapped text, or of names kept once each while
      /// a compressed document's window moves on.
      std::string_view held_(std::string_view name)
      {
        if (text_.whole()) return name;
        auto it = names_.find(name);
        if (it == names_.end()) it = names_.emplace(name).first;
        return *it;
      }

      std::string attribute_(const Tag& tag, std::string_view name) const
      {
        std::string value;
        Markup::attribute(tag.attributes, name, value, latin1_);
        return value;
      }

      bool isChild_(const std::string& accession, std::string_view parent)
      {
        if (cv_ == nullptr) return false;
        // The same few terms stand in every array: each is looked up in the vocabulary once.
        auto& known = child_of_[std::string(parent)];
        const auto it = known.find(accession);
        if (it != known.end()) return it->second;
        return known.emplace(accession, cv_->isChildOf(accession, String(parent))).first->second;
      }

      void addRt_(double seconds)
      {
        if (!s_.has_rt) s_.rt_min = s_.rt_max = seconds;
        s_.rt_min = std::min(s_.rt_min, seconds);
        s_.rt_max = std::max(s_.rt_max, seconds);
        s_.has_rt = true;
      }

      void addMz_(double a, double b)
      {
        if (!s_.has_mz) s_.mz_min = a, s_.mz_max = b;
        s_.mz_min = std::min(s_.mz_min, a);
        s_.mz_max = std::max(s_.mz_max, b);
        s_.has_mz = true;
      }

      // --- terms, by the element they stand in

      using Apply = void (SummaryScan::*)(const Term&);
      static const NameTable<Apply> kTermsBy; // the element a term stands in

      void term_(const Term& t, std::string_view parent)
      {
        const auto it = kTermsBy.find(parent);
        if (it != kTermsBy.end()) (this->*it->second)(t);
      }

      void fileContentTerm_(const Term& t) { s_.file_content.push_back(t.name); }

      void softwareTerm_(const Term& t)
      {
        if (software_name_.empty()) software_name_ = t.name;
      }

      void instrumentTerm_(const Term& t)
      {
        if (t.accession != "MS:1000031" && !isChild_(t.accession, "MS:1000031")) return;
        const std::string model = t.accession == "MS:1000031" && !t.value.empty() ? t.value : t.name;
        if (std::find(s_.instrument_models.begin(), s_.instrument_models.end(), model) == s_.instrument_models.end())
          s_.instrument_models.push_back(model);
      }

      void processingTerm_(const Term& t) { actions_.push_back(t.name); }

      void spectrumTerm_(const Term& t)
      {
        double v = 0;
        if (t.accession == "MS:1000511") parseNumber(t.value, level_);
        else if (t.accession == "MS:1000528" && parseNumber(t.value, v)) lo_ = v, has_lo_ = true;
        else if (t.accession == "MS:1000527" && parseNumber(t.value, v)) hi_ = v, has_hi_ = true;
      }

      void scanTerm_(const Term& t)
      {
        double v = 0;
        // Minutes as the reader takes them: in the unit ontology's minute only.
        if (t.accession == "MS:1000016" && parseNumber(t.value, v)) addRt_(t.unit == Internal::BinaryArrayEncoding::kMinuteUnit ? v * 60 : v);
      }

      void arrayTerm_(const Term& t)
      {
        if (Internal::BinaryArrayEncoding::isExternalDataTerm(t.accession))
          throw std::runtime_error("the " + std::string(item_kind_) + " '" + item_id_ + "' holds " +
                                   Internal::BinaryArrayEncoding::kExternalData);
        Internal::BinaryArrayEncoding::applyTerm(encoding_, t.accession);
        if (isChild_(t.accession, "MS:1000513"))
        {
          array_accession_ = t.accession;
          array_name_ = t.accession == "MS:1000786" && !t.value.empty() ? t.value : t.name;
        }
      }

      void chromatogramTerm_(const Term& t)
      {
        if (isChild_(t.accession, "MS:1000626")) ++s_.chromatogram_types[t.name];
      }

      // --- start tags

      void cvParam_(const Tag& tag, std::string_view parent)
      {
        static const NameTable<std::string Term::*> fields = {
          {"accession", &Term::accession}, {"name", &Term::name}, {"value", &Term::value}, {"unitAccession", &Term::unit}};
        const bool grouped = open_group_ != nullptr && parent == "referenceableParamGroup";
        if (!grouped && kTermsBy.find(parent) == kTermsBy.end()) return; // most terms of a spectrum
        Term term;
        std::size_t pos = 0, begin = 0, end = 0;
        std::string_view name;
        while (Markup::nextAttribute(tag.attributes, pos, name, begin, end))
        {
          const auto it = fields.find(name);
          if (it == fields.end()) continue;
          const std::string_view raw = tag.attributes.substr(begin, end - begin);
          term.*(it->second) = latin1_ ? Markup::attributeValue(Markup::latin1ToUtf8(raw)) : Markup::attributeValue(raw);
        }
        if (grouped) open_group_->push_back(std::move(term));
        else term_(term, parent);
      }

      void groupRef_(const Tag& tag, std::string_view parent)
      {
        const auto it = groups_.find(attribute_(tag, "ref"));
        if (it == groups_.end()) return;
        for (const Term& term : it->second) term_(term, parent);
      }

      void group_(const Tag& tag, std::string_view) { open_group_ = &groups_[attribute_(tag, "id")]; }

      void item_(const Tag& tag, std::string_view)
      {
        const bool spectrum = tag.name == "spectrum";
        item_id_ = attribute_(tag, "id");
        item_kind_ = spectrum ? "spectrum" : "chromatogram";
        default_length_ = 0;
        parseNumber(attribute_(tag, "defaultArrayLength"), default_length_);
        (spectrum ? facts_.spectra : facts_.chromatograms).emplace_back(item_id_, tag.begin);
        ++(spectrum ? s_.spectra : s_.chromatograms);
        if (!spectrum) return;
        level_ = 0;
        has_lo_ = has_hi_ = false;
      }

      void array_(const Tag& tag, std::string_view)
      {
        encoding_ = Internal::BinaryArrayEncoding::Encoding();
        array_name_.clear();
        array_accession_.clear();
        has_array_length_ = parseNumber(attribute_(tag, "arrayLength"), array_length_);
      }

      // The m/z range of a spectrum that does not state it comes from its m/z array. Arrays of
      // documents before 1.1 are described otherwise: they are not decoded.
      void binary_(const Tag& tag, std::string_view parent)
      {
        if (cv_ == nullptr || s_.version.compare(0, 3, "1.1") != 0 || array_accession_ != "MS:1000514" ||
            (has_lo_ && has_hi_) || parent != "binaryDataArray" || tag.self_closing)
          return;
        const std::string_view text = tags_.textAfter(tag);
        const std::vector<double> mz =
          Internal::BinaryArrayEncoding::decode(trim(text), encoding_, has_array_length_ ? array_length_ : default_length_);
        if (mz.empty()) return;
        const auto [mn, mx] = std::minmax_element(mz.begin(), mz.end());
        lo_ = *mn, hi_ = *mx, has_lo_ = has_hi_ = true;
      }

      void mzML_(const Tag& tag, std::string_view)
      {
        s_.version = attribute_(tag, "version");
        s_.id = attribute_(tag, "id");
        if (s_.root.empty()) s_.root = "mzML";
      }

      void indexedmzML_(const Tag&, std::string_view)
      {
        indexed_ = true;
        s_.root = "indexedmzML";
      }

      void software_(const Tag& tag, std::string_view)
      {
        software_id_ = attribute_(tag, "id");
        software_version_ = attribute_(tag, "version");
        software_name_.clear();
      }

      void dataProcessing_(const Tag& tag, std::string_view) { processing_id_ = attribute_(tag, "id"); }

      void processingMethod_(const Tag& tag, std::string_view)
      {
        actions_.clear();
        method_software_ = attribute_(tag, "softwareRef");
      }

      void indexList_(const Tag& tag, std::string_view)
      {
        facts_.index_list_position = tag.begin;
        facts_.index_list_space = tag.space_before;
      }

      void index_(const Tag& tag, std::string_view) { current_index_ = attribute_(tag, "name"); }

      void offset_(const Tag& tag, std::string_view)
      {
        IndexEntry e;
        e.index_name = current_index_;
        e.id = attribute_(tag, "idRef");
        e.position = tag.begin;
        e.value_ok = !tag.self_closing && parseNumber(tags_.textAfter(tag), e.value);
        facts_.entries.push_back(std::move(e));
      }

      void indexListOffset_(const Tag& tag, std::string_view)
      {
        facts_.index_list_offset = tag.self_closing ? std::string() : std::string(tags_.textAfter(tag));
        facts_.index_list_offset_position = tag.begin;
      }

      void fileChecksum_(const Tag& tag, std::string_view)
      {
        facts_.checksum = tag.self_closing ? std::string() : std::string(tags_.textAfter(tag));
        facts_.checksum_text_position = tag.end;
        if (!text_.whole()) facts_.checksum_digest = text_.digestTo(tag.end);
      }

      // --- end tags

      void endGroup_() { open_group_ = nullptr; }

      void endSpectrum_()
      {
        ++s_.spectra_per_level[level_];
        s_.peaks += default_length_;
        if (has_lo_ && has_hi_) addMz_(lo_, hi_);
      }

      void endArray_()
      {
        if (cv_ == nullptr) return;
        const bool chromatogram = std::find(stack_.begin(), stack_.end(), "chromatogram") != stack_.end();
        ++s_.arrays[{chromatogram ? "chromatogram" : "spectrum", array_name_.empty() ? "unnamed array" : array_name_,
                     Internal::BinaryArrayEncoding::describe(encoding_)}];
      }

      void endSoftware_()
      {
        std::string line = software_name_.empty() ? software_id_ : software_name_;
        if (!software_version_.empty()) line += " " + software_version_;
        if (!software_name_.empty() && software_id_ != software_name_) line += " (" + software_id_ + ")";
        s_.software.push_back(line);
      }

      void endProcessingMethod_()
      {
        std::string line = processing_id_ + ":";
        for (std::size_t i = 0; i < actions_.size(); ++i) line += (i ? ", " : " ") + actions_[i];
        if (!method_software_.empty()) line += " (software " + method_software_ + ")";
        s_.processing.push_back(line);
      }

      DocumentText& text_;
      const ControlledVocabulary* cv_;
      Summary& s_;
      TagReader tags_;
      const bool latin1_; // names and values are held as UTF-8, whatever the document is declared in
      std::future<std::string> digest_;
      std::uint64_t digest_end_ = 0;
      Facts facts_;
      std::vector<std::string_view> stack_;
      std::set<std::string, std::less<>> names_;
      std::map<std::string, std::vector<Term>> groups_;
      std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>> child_of_; // parent, term
      std::vector<Term>* open_group_ = nullptr;
      bool indexed_ = false;
      std::string current_index_;

      // Of the item being read.
      int level_ = 0;
      bool has_lo_ = false, has_hi_ = false;
      double lo_ = 0, hi_ = 0;
      std::uint64_t default_length_ = 0;
      Internal::BinaryArrayEncoding::Encoding encoding_;
      std::string array_name_, array_accession_;
      std::uint64_t array_length_ = 0;
      bool has_array_length_ = false;
      std::string software_name_, software_id_, software_version_;
      std::string item_id_;
      const char* item_kind_ = "spectrum";
      std::string processing_id_;
      std::vector<std::string> actions_;
      std::string method_software_;
    };

    const NameTable<SummaryScan::Start> SummaryScan::kStarts = {
      {"cvParam", &SummaryScan::cvParam_},
      {"referenceableParamGroupRef", &SummaryScan::groupRef_},
      {"referenceableParamGroup", &SummaryScan::group_},
      {"spectrum", &SummaryScan::item_},
      {"chromatogram", &SummaryScan::item_},
      {"binaryDataArray", &SummaryScan::array_},
      {"binary", &SummaryScan::binary_},
      {"mzML", &SummaryScan::mzML_},
      {"indexedmzML", &SummaryScan::indexedmzML_},
      {"software", &SummaryScan::software_},
      {"dataProcessing", &SummaryScan::dataProcessing_},
      {"processingMethod", &SummaryScan::processingMethod_},
      {"indexList", &SummaryScan::indexList_},
      {"index", &SummaryScan::index_},
      {"offset", &SummaryScan::offset_},
      {"indexListOffset", &SummaryScan::indexListOffset_},
      {"fileChecksum", &SummaryScan::fileChecksum_},
    };

    const NameTable<SummaryScan::End> SummaryScan::kEnds = {
      {"referenceableParamGroup", &SummaryScan::endGroup_},
      {"spectrum", &SummaryScan::endSpectrum_},
      {"binaryDataArray", &SummaryScan::endArray_},
      {"software", &SummaryScan::endSoftware_},
      {"processingMethod", &SummaryScan::endProcessingMethod_},
    };

    const NameTable<SummaryScan::Apply> SummaryScan::kTermsBy = {
      {"fileContent", &SummaryScan::fileContentTerm_},
      {"software", &SummaryScan::softwareTerm_},
      {"instrumentConfiguration", &SummaryScan::instrumentTerm_},
      {"processingMethod", &SummaryScan::processingTerm_},
      {"spectrum", &SummaryScan::spectrumTerm_},
      {"scan", &SummaryScan::scanTerm_},
      {"binaryDataArray", &SummaryScan::arrayTerm_},
      {"chromatogram", &SummaryScan::chromatogramTerm_},
    };

    void scan(DocumentText& text, const ControlledVocabulary* cv, Summary& s) { SummaryScan(text, cv, s).run(); }
  }

  Summary scanMzML(const std::string& path, const ControlledVocabulary& cv)
  {
    DocumentText text(path);
    return whenVerified(text, [&] {
      Summary s;
      scan(text, &cv, s);
      return s;
    });
  }

  IndexCheck checkIndex(const std::string& path)
  {
    DocumentText text(path);
    return whenVerified(text, [&] {
      Summary s;
      scan(text, nullptr, s);
      return s.index;
    });
  }

  Summary scanMzMLBytes(const std::string& path)
  {
    DocumentText text(path);
    return whenVerified(text, [&] {
      Summary s;
      scan(text, nullptr, s);
      return s;
    });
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
    text.verified();
    return lines;
  }

  const ControlledVocabulary& vocabulary()
  {
    // Loaded on the first call and shared until the program ends. Concurrent first calls wait for
    // one load, and if loading throws, the next call tries again.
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
