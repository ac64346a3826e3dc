#include <varnel/FORMAT/IndexedMzMLFile.h>

#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/system/GzipRandomAccess.h>
#include <varnel/core/system/GzipReader.h>
#include <varnel/core/metadata/PeakFileOptions.h>
#include <varnel/core/xml/MarkupBounds.h>
#include <varnel/core/xml/MarkupScanner.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace Varnel
{
  namespace
  {
    constexpr const char* SRC = "FORMAT/IndexedMzMLFile";

    // Bytes read at a time when scanning or reading an element.
    constexpr std::size_t CHUNK = 1 << 20;
    // The first read where little is wanted (the header, the start of the chromatogram list);
    // later reads double up to CHUNK.
    constexpr std::size_t FIRST_READ = 16 << 10;
    // An index list longer than this is not trusted (a real one holds ~100 bytes per entry).
    constexpr std::uint64_t MAX_INDEX_BYTES = 512ull << 20;
    // Start tags longer than this are not believed to be spectrum or chromatogram tags.
    constexpr std::size_t MAX_START_TAG = 1 << 20;

    using Markup = Internal::MarkupScanner;
    using Token = Markup::Token;
    using TokenResult = Markup::Result;
    using MarkupKind = Markup::Kind;

    bool isSpace(char c) { return Markup::isSpace(c); }
    TokenResult nextToken(std::string_view buf, std::size_t lt, Token& tok) { return Markup::next(buf, lt, tok); }
    bool attribute(std::string_view attrs, std::string_view name, std::string& value, bool latin1 = false)
    {
      return Markup::attribute(attrs, name, value, latin1);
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

    /// Why the markup from `lt` (npos: the text from `pos`) that goes on past `buf` is not read on:
    /// longer than any the reader accepts (and a parse of it would refuse); empty when it may be.
    std::string pastLimit(std::string_view buf, std::size_t pos, std::size_t lt)
    {
      const Internal::MarkupLimits limits;
      const std::size_t text = PeakFileOptions().getMaxBinaryTextSize();
      if (lt == std::string_view::npos)
      {
        if (buf.size() - pos > text) return "A text goes past the limit of " + Internal::MarkupBounds::describe(text);
      }
      else if (buf.size() - lt > limits.tag)
      {
        return "Markup goes past the limit of " + Internal::MarkupBounds::describe(limits.tag);
      }
      return std::string();
    }

    // The name of the mzML element the start tag opens at `depth` under `scope` (empty for one of
    // another namespace), its own declarations taken; `inside` gets the scope within it.
    std::string_view startTagName(const Internal::NamespaceScope& scope, const Token& tok, std::size_t depth,
                                  Internal::NamespaceScope* inside = nullptr)
    {
      if (tok.attributes.find("xmlns") == std::string_view::npos)
      {
        if (inside) *inside = scope;
        return scope.mzmlName(tok.qname);
      }
      Internal::NamespaceScope own = scope;
      own.enter(tok.attributes, depth);
      const std::string_view name = own.mzmlName(tok.qname);
      if (inside) *inside = std::move(own);
      return name;
    }

    // The namespaces inside one element read on its own, from those in scope around it (copied
    // only when the element declares some), and the depth reached in it.
    class ElementScope
    {
    public:
      ElementScope(const Internal::NamespaceScope& outer, std::size_t depth) : scope_(&outer), outer_depth_(depth), depth_(depth) {}
      ElementScope(const ElementScope&) = delete;
      ElementScope& operator=(const ElementScope&) = delete;

      /// The mzML name of a tag (empty for other markup and other namespaces); call it for each in turn.
      std::string_view name(const Token& tok)
      {
        if (tok.kind == MarkupKind::StartTag)
        {
          if (tok.attributes.find("xmlns") != std::string_view::npos)
          {
            if (scope_ != &own_)
            {
              own_ = *scope_;
              scope_ = &own_;
            }
            own_.enter(tok.attributes, depth_ + 1);
          }
          const std::string_view n = scope_->mzmlName(tok.qname);
          if (!tok.self_closing)
          {
            ++depth_;
            open_.emplace_back(tok.qname);
          }
          else if (scope_ == &own_) own_.leave(depth_);
          return n;
        }
        if (tok.kind != MarkupKind::EndTag) return {};
        // An end tag closes the element open last, by the same name; anything else is
        // markup that does not parse (a stray or doubled end tag, a start tag lost).
        if (open_.empty() || open_.back() != tok.qname)
        {
          if (mismatch_.empty())
          {
            mismatch_ = "the end tag '</" + std::string(tok.qname) + ">' " +
                        (open_.empty() ? std::string("follows the element's end")
                                       : "does not close the open '<" + open_.back() + ">'");
          }
        }
        else
        {
          open_.pop_back();
        }
        const std::string_view n = scope_->mzmlName(tok.qname);
        if (depth_ > 0) --depth_;
        if (scope_ == &own_) own_.leave(depth_);
        return n;
      }

      /// Whether the element it began in has ended.
      bool closed() const { return depth_ == outer_depth_; }

      /// Why the tags read so far do not nest; empty while they do.
      const std::string& mismatch() const { return mismatch_; }

    private:
      const Internal::NamespaceScope* scope_;
      Internal::NamespaceScope own_;
      std::size_t outer_depth_, depth_;
      std::vector<std::string> open_; // qualified names of the elements open inside
      std::string mismatch_;
    };
  }

  class IndexedMzMLFile::Source
  {
  public:
    int fd = -1;
    std::unique_ptr<GzipRandomAccess> inflated;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source()
    {
      if (fd >= 0) ::close(fd);
    }

    // Reads up to `length` bytes at `offset`, appending to `out`; returns how many came.
    std::size_t readAt(std::uint64_t offset, std::size_t length, std::string& out)
    {
      std::size_t old = out.size();
      if (inflated)
      {
        out.resize(old + length);
        out.resize(old + inflated->read(offset, &out[old], length));
        return out.size() - old;
      }
      // By offset, without a shared file position: threads read side by side.
      out.resize(old + length);
      std::size_t got = 0;
      while (got < length)
      {
        const ssize_t r = ::pread(fd, &out[old + got], length - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      out.resize(old + got);
      return got;
    }
  };

  IndexedMzMLFile::IndexedMzMLFile() = default;
  IndexedMzMLFile::~IndexedMzMLFile() = default;
  IndexedMzMLFile::IndexedMzMLFile(IndexedMzMLFile&&) noexcept = default;
  IndexedMzMLFile& IndexedMzMLFile::operator=(IndexedMzMLFile&&) noexcept = default;

  namespace
  {
    // The encoding the XML declaration names (after a UTF-8 byte-order mark, if any); false
    // without a declaration or without an encoding in it.
    bool declaredEncoding(std::string_view head, std::string& encoding)
    {
      if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
      const std::size_t end = head.find("?>");
      if (head.substr(0, 5) != "<?xml" || end == std::string_view::npos) return false;
      return attribute(head.substr(5, end - 5), "encoding", encoding);
    }

    // Whether the XML declaration names ISO-8859-1; UTF-8 (the default) and ASCII need nothing.
    template<typename Source>
    bool declaresLatin1(Source& in)
    {
      std::string head;
      in.readAt(0, 256, head);
      std::string encoding;
      if (!declaredEncoding(head, encoding)) return false;
      for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return encoding == "iso-8859-1" || encoding == "iso_8859-1" || encoding == "latin1" || encoding == "l1" ||
             encoding == "iso-ir-100" || encoding == "cp819";
    }
  }

  namespace
  {
    // The name of the encoding when the document is in UTF-16 or UTF-32 (by its byte-order mark,
    // by the zero bytes around its first '<', or by its declaration); empty otherwise.
    template<typename Source>
    std::string wideEncoding(Source& in)
    {
      std::string head;
      in.readAt(0, 256, head);
      auto starts = [&](std::string_view p) { return head.compare(0, p.size(), p) == 0; };
      using namespace std::string_view_literals;
      if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\x00<"sv) ||
          starts("<\x00\x00\x00"sv))
        return "UTF-32";
      if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv) || starts("\x00<"sv) || starts("<\x00"sv)) return "UTF-16";
      std::string encoding;
      if (!declaredEncoding(head, encoding)) return std::string();
      for (char& c : encoding) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (encoding.rfind("UTF-16", 0) == 0 || encoding.rfind("UCS-2", 0) == 0 || encoding == "ISO-10646-UCS-2")
        return "UTF-16";
      if (encoding.rfind("UTF-32", 0) == 0 || encoding.rfind("UCS-4", 0) == 0 || encoding == "ISO-10646-UCS-4")
        return "UTF-32";
      return std::string();
    }
  }

  struct IndexedMzMLFile::Item
  {
    Entry entry;
    Internal::NamespaceScope scope; // of the item's list
    std::size_t list_depth = 0;
    std::shared_ptr<const ParamGroups> groups;
  };

  void IndexedMzMLFile::openFile(String filename)
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    filename_ = std::move(filename);
    in_ = std::make_unique<Source>();
    compressed_ = false;
    file_size_ = 0;
    parsing_success_ = false;
    index_valid_ = false;
    spectra_.clear();
    chromatograms_.clear();
    checked_[0].clear();
    checked_[1].clear();
    index_end_ = 0;
    param_groups_ = std::make_shared<ParamGroups>();
    retired_.clear();
    listed_spectra_ = -1;
    first_list_offset_ = 0;
    latin1_ = false;
    parsing_error_.clear();
    header_.clear();
    list_tags_[0].clear();
    list_tags_[1].clear();
    item_scopes_[0] = item_scopes_[1] = list_scope_ = Internal::NamespaceScope();
    list_depth_ = 0;

    if (filename_.empty())
    {
      parsing_error_ = "no file name given";
      return;
    }
    std::error_code ignored;
    if (std::filesystem::exists(filename_.c_str(), ignored) && !std::filesystem::is_regular_file(filename_.c_str(), ignored))
    {
      // Opening a pipe would wait for a writer, and its data could not be read at offsets.
      throw Exception::FileNotReadable(SRC, __LINE__, "<unknown>", filename_,
                                       "it is not a regular file (a pipe or a device); give a file on disc");
    }
    if (GzipReader::isGzip(filename_))
    {
      openCompressed_();
      return;
    }
    in_->fd = ::open(filename_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_->fd < 0)
    {
      parsing_error_ = "the file cannot be opened";
      return;
    }
    struct stat st{};
    if (::fstat(in_->fd, &st) != 0 || st.st_size <= 0)
    {
      parsing_error_ = "the file is empty or cannot be read";
      return;
    }
    file_size_ = static_cast<std::uint64_t>(st.st_size);
    if (!acceptEncoding_()) return;

    if (readIndexFromFile_())
    {
      parsing_success_ = scanFile_(true);
      // An index of whole, correct entries may still leave items out; the lists' counts tell.
      const auto complete = [](long long listed, std::size_t indexed) {
        return listed < 0 || static_cast<std::uint64_t>(listed) == indexed;
      };
      if (parsing_success_ && complete(listed_spectra_, spectra_.size()) &&
          complete(listedChromatograms_(), chromatograms_.size()))
      {
        index_valid_ = true;
        // Each offset is checked when it is first used (see entry_): reading every one here
        // would read most of the file on a cold disc.
        checked_[0].assign(spectra_.size(), 0);
        checked_[1].assign(chromatograms_.size(), 0);
        return;
      }
    }
    rebuildIndex_();
  }

  void IndexedMzMLFile::rebuildIndex_()
  {
    // A scan that raises leaves no file open, not part of one.
    parsing_success_ = false;
    index_valid_ = false;
    checked_[0].clear();
    checked_[1].clear();
    // Ids handed out of the old lists stay valid; reads under way keep the groups they took.
    retired_.push_back(std::move(spectra_));
    retired_.push_back(std::move(chromatograms_));
    spectra_.clear();
    chromatograms_.clear();
    param_groups_ = std::make_shared<ParamGroups>();
    parsing_success_ = scanFile_(false);
    if (!parsing_success_)
    {
      parsing_error_ = "not an mzML file";
    }
    else
    {
      warnRebuilt_();
    }
  }

  void IndexedMzMLFile::warnRebuilt_()
  {
    Log::warning("No usable offset index in '" + filename_ + "'; rebuilt it by scanning the file (" +
                 std::to_string(spectra_.size()) + " spectra, " + std::to_string(chromatograms_.size()) +
                 " chromatograms)" + (count_note_.empty() ? std::string() : "; " + count_note_));
  }

  void IndexedMzMLFile::openCompressed_()
  {
    compressed_ = true;
    try
    {
      in_->inflated = std::make_unique<GzipRandomAccess>(filename_);
      if (!acceptEncoding_()) return;
      // One pass finds the elements and lays the restart points; the file's own index is then
      // taken when it names the same elements at the same offsets (checking each offset by
      // reading there would inflate the file a second time).
      parsing_success_ = scanFile_(false);
      file_size_ = in_->inflated->size();
      if (!parsing_success_ || file_size_ == 0)
      {
        parsing_success_ = false;
        parsing_error_ = file_size_ == 0 ? "the file is empty or cannot be read" : "not an mzML file";
        return;
      }
      std::vector<Entry> spectra = std::move(spectra_), chromatograms = std::move(chromatograms_);
      spectra_.clear();
      chromatograms_.clear();
      auto same = [](const std::vector<Entry>& a, const std::vector<Entry>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Entry& x, const Entry& y) {
                 return x.offset == y.offset && x.id == y.id;
               });
      };
      index_valid_ = readIndexFromFile_() && same(spectra_, spectra) && same(chromatograms_, chromatograms);
      spectra_ = std::move(spectra);
      chromatograms_ = std::move(chromatograms);
    }
    catch (const Exception::ParseError& e)
    {
      // Raised as for a plain file (broken compression, a damaged document), the cause kept.
      parsing_success_ = false;
      index_valid_ = false;
      parsing_error_ = e.getMessage();
      spectra_.clear();
      chromatograms_.clear();
      throw;
    }
    if (!index_valid_) warnRebuilt_();
    else if (!count_note_.empty()) Log::warning("In '" + filename_ + "', " + count_note_);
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

  bool IndexedMzMLFile::getParsingSuccess() const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    return parsing_success_;
  }

  std::size_t IndexedMzMLFile::getNrSpectra() const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    return spectra_.size();
  }

  std::size_t IndexedMzMLFile::getNrChromatograms() const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    return chromatograms_.size();
  }

  bool IndexedMzMLFile::hasValidIndex() const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    return index_valid_;
  }

  const String& IndexedMzMLFile::getSpectrumNativeId(int id) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= spectra_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(spectra_.size()));
    return spectra_[static_cast<std::size_t>(id)].id;
  }

  const String& IndexedMzMLFile::getChromatogramNativeId(int id) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= chromatograms_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(chromatograms_.size()));
    return chromatograms_[static_cast<std::size_t>(id)].id;
  }

  int IndexedMzMLFile::findSpectrumByNativeId(const String& native_id) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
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
    std::lock_guard<std::mutex> lock(lock_.mutex);
    for (std::size_t i = 0; i < spectra_.size(); ++i)
    {
      const long long number = scanNumberOf(spectra_[i].id);
      if (number >= 0 && static_cast<std::uint64_t>(number) == scan) return static_cast<int>(i);
    }
    return -1;
  }

  std::uint64_t IndexedMzMLFile::getSpectrumOffset(int id) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= spectra_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(spectra_.size()));
    return spectra_[static_cast<std::size_t>(id)].offset;
  }

  std::uint64_t IndexedMzMLFile::getChromatogramOffset(int id) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= chromatograms_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(chromatograms_.size()));
    return chromatograms_[static_cast<std::size_t>(id)].offset;
  }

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

    // buf holds the list's bytes from file offset `base` on; everything before buf[pos] has been
    // read. readOn drops that and appends at least as much as is kept, so a long piece of
    // markup is scanned a bounded number of times.
    std::string buf;
    std::uint64_t base = list_offset;
    std::size_t pos = 0;
    auto readOn = [&]() {
      buf.erase(0, pos);
      base += pos;
      pos = 0;
      const std::uint64_t at = base + buf.size();
      if (at >= file_size_) return false;
      const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(INDEX_CHUNK, buf.size()), file_size_ - at));
      return in_->readAt(at, length, buf) == length;
    };
    Token tok;
    // The markup at buf[pos], read on while it goes past the buffer.
    auto markup = [&]() {
      TokenResult r;
      while ((r = nextToken(buf, pos, tok)) == TokenResult::Incomplete)
        if (!readOn()) return false;
      return r == TokenResult::Complete;
    };
    if (!readOn()) return false;

    // Some writers point a few blanks before the list; the entries are checked one by one anyway.
    while (pos < buf.size() && pos < 16 && isSpace(buf[pos])) ++pos;
    if (pos >= buf.size() || buf[pos] != '<' || !markup() || tok.kind != MarkupKind::StartTag || tok.name != "indexList")
      return false;

    std::vector<Entry>* current = nullptr; // null inside an index of another kind
    std::uint64_t index_begin = 0;          // file offset of the current index's first entry
    bool finished = false;
    pos = tok.end;
    while (!finished)
    {
      std::size_t lt;
      while ((lt = buf.find('<', pos)) == std::string::npos)
      {
        pos = buf.size();
        if (!readOn()) return false;
      }
      pos = lt;
      std::string_view id;
      std::uint64_t offset = 0;
      std::size_t after = 0;
      if (current && plainEntry(buf, pos, latin1_, id, offset, after))
      {
        if (current->empty()) index_begin = base + pos;
        // Room for the rest of the index, told from the bytes of its first entries (none is
        // shorter than `<offset idRef="">0</offset>`).
        if (current->size() == 64 && current->capacity() < 128)
        {
          const std::uint64_t per_entry = std::max<std::uint64_t>(27, (base + pos - index_begin) / 64);
          current->reserve(64 + static_cast<std::size_t>((file_size_ - (base + pos)) / per_entry) + 16);
        }
        Entry& e = current->emplace_back();
        e.id.assign(id);
        e.offset = offset;
        pos = after;
        continue;
      }
      if (!markup()) return false;
      pos = tok.end;
      if (tok.kind == MarkupKind::StartTag && tok.name == "index")
      {
        std::string name;
        attribute(tok.attributes, "name", name);
        current = name == "spectrum" ? &spectra_ : name == "chromatogram" ? &chromatograms_ : nullptr;
      }
      else if (tok.kind == MarkupKind::StartTag && tok.name == "offset" && !tok.self_closing)
      {
        if (!current) continue;
        if (current->empty()) index_begin = base + lt;
        Entry e;
        std::string id_value;
        if (!attribute(tok.attributes, "idRef", id_value, latin1_)) return false;
        e.id = std::move(id_value);
        // The text up to the next markup; pos stays after the start tag.
        std::size_t text_end;
        while ((text_end = buf.find('<', pos)) == std::string::npos)
          if (!readOn()) return false;
        if (!parseCount(std::string_view(buf).substr(pos, text_end - pos), e.offset)) return false;
        current->push_back(std::move(e));
      }
      else if (tok.kind == MarkupKind::EndTag && tok.name == "index")
      {
        current = nullptr;
      }
      else if (tok.kind == MarkupKind::EndTag && tok.name == "indexList")
      {
        finished = true;
      }
    }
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

  bool IndexedMzMLFile::acceptEncoding_()
  {
    const std::string wide = wideEncoding(*in_);
    if (!wide.empty())
    {
      parsing_error_ = "the file is encoded in " + wide +
                       "; random access reads only ASCII-compatible encodings such as UTF-8 or ISO-8859-1";
      return false;
    }
    latin1_ = declaresLatin1(*in_);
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

  bool IndexedMzMLFile::scanFile_(bool header_only)
  {
    std::string buf;
    std::uint64_t base = 0; // file offset of buf[0]
    std::size_t pos = 0;
    bool seen_mzml = false;
    bool eof = false;

    std::vector<String>* group = nullptr; // cvParams of the open referenceableParamGroup
    bool header_done = false;
    std::vector<std::string> open; // qualified names of the open elements, up to the first list
    std::uint64_t child_begin = 0; // of the open child of mzML
    // Elements count by the namespace their name resolves to, as the parser's reader decides.
    Internal::NamespaceScope scope;
    std::size_t depth = 0;      // of the open elements
    std::size_t mzml_depth = 0; // of the mzML element, once open
    header_end_ = 0;
    header_open_.clear();
    header_parts_.clear();
    groups_part_ = std::size_t(-1);
    bool in_element = false;
    Kind element_kind = Kind::Spectrum;
    Entry element;

    // What the lists declare and whether they end, to tell a rebuild that missed elements.
    struct ListState
    {
      bool open = false, closed = false;
      long long declared = -1;
    } lists[2];
    bool mzml_closed = false;
    const auto listOf = [](std::string_view name) { return name == "spectrumList" ? 0 : name == "chromatogramList" ? 1 : -1; };
    // The names the scan looks for after the header (by length first: it runs for every tag).
    const auto matters = [](std::string_view n, bool in_group) {
      switch (n.size())
      {
        case 4: return n == "mzML";
        case 7: return in_group && n == "cvParam";
        case 8: return n == "spectrum";
        case 9: return n == "indexList";
        case 12: return n == "spectrumList" || n == "chromatogram";
        case 16: return n == "chromatogramList";
        case 23: return n == "referenceableParamGroup";
        default: return false;
      }
    };

    // Reads at least as much as is kept: markup that goes on for long is scanned a bounded
    // number of times, not once per chunk. The header is mostly a few KB, and filling a whole
    // chunk of fresh memory for it would cost more than reading it: its reads start small.
    std::size_t chunk = header_only ? FIRST_READ : CHUNK;
    auto refill = [&]() {
      if (eof) return false;
      const std::size_t want = std::max(chunk, buf.size());
      chunk = std::min(chunk * 2, CHUNK);
      std::size_t got = in_->readAt(base + buf.size(), want, buf);
      if (got < want) eof = true;
      return got > 0;
    };
    refill();

    // The end of a comment, CDATA section or processing instruction that goes on past the
    // buffer: its text is passed over as it comes, not kept.
    bool passing = false;
    MarkupKind passing_kind = MarkupKind::Comment;
    // Whether the tags nest (a full scan only): a list that holds fewer items than it declares
    // is believed when they do, since nothing can then hide an item.
    std::string open_names;           // qualified names of the open elements, end to end
    std::vector<std::size_t> open_at; // where each begins in open_names
    constexpr std::uint64_t nests = UINT64_MAX;
    std::uint64_t nesting_fault = nests; // offset of the first markup that does not nest
    count_note_.clear();
    while (true)
    {
      if (passing)
      {
        std::size_t resume = 0;
        const std::size_t after = Markup::findEnd(buf, pos, passing_kind, resume);
        if (after == std::string::npos)
        {
          base += resume;
          buf.erase(0, resume);
          pos = 0;
          if (!refill()) break; // the file ends inside it
          continue;
        }
        pos = after;
        passing = false;
      }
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
        const Markup::Opening o = Markup::opening(std::string_view(buf).substr(lt));
        if (!o.partial && (o.kind == MarkupKind::Comment || o.kind == MarkupKind::CData || o.kind == MarkupKind::Instruction))
        {
          passing = true;
          passing_kind = o.kind;
          pos = lt + o.length;
          continue;
        }
        const std::string too_long = pastLimit(buf, pos, lt);
        if (!too_long.empty())
          throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename_, too_long + " in '" + filename_ + "'");
        buf.erase(0, lt);
        base += lt;
        pos = 0;
        if (!refill()) break; // the file ends inside markup
        continue;
      }
      if (r == TokenResult::Malformed)
      {
        if (!header_only && nesting_fault == nests) nesting_fault = base + lt;
        pos = lt + 1;
        continue;
      }
      pos = tok.end;
      if (!header_only && nesting_fault == nests)
      {
        if (tok.kind == MarkupKind::StartTag && !tok.self_closing)
        {
          open_at.push_back(open_names.size());
          open_names += tok.qname;
        }
        else if (tok.kind == MarkupKind::EndTag)
        {
          if (open_at.empty() || std::string_view(open_names).substr(open_at.back()) != tok.qname)
          {
            nesting_fault = base + lt;
          }
          else
          {
            open_names.resize(open_at.back());
            open_at.pop_back();
          }
        }
      }
      // Past the header only a few names matter; the others are not resolved.
      const bool resolve = !header_done || matters(tok.name, group != nullptr);
      std::string_view name;
      if (tok.kind == MarkupKind::StartTag && !tok.self_closing)
      {
        scope.enter(tok.attributes, ++depth);
        if (resolve) name = scope.mzmlName(tok.qname);
      }
      else if (tok.kind == MarkupKind::StartTag && resolve)
      {
        // What an empty element declares holds for its own name only.
        scope.enter(tok.attributes, depth + 1);
        name = scope.mzmlName(tok.qname);
        scope.leave(depth);
      }
      else if (tok.kind == MarkupKind::EndTag)
      {
        if (resolve) name = scope.mzmlName(tok.qname);
        if (depth > 0) --depth;
        scope.leave(depth);
      }
      if (!header_done)
      {
        // What is open where the first list begins: an item read on its own is put back inside.
        // Of the children of mzML, items refer to the parts kept here; the run's start tag
        // follows them.
        auto kept = [](std::string_view name) {
          return name == "referenceableParamGroupList" || name == "fileDescription" || name == "softwareList" ||
                 name == "dataProcessingList";
        };
        const std::size_t parent_depth = tok.kind == MarkupKind::StartTag && !tok.self_closing ? depth - 1 : depth;
        const bool in_mzml = mzml_depth != 0 && parent_depth == mzml_depth;
        if (tok.kind == MarkupKind::StartTag && (name == "spectrumList" || name == "chromatogramList"))
        {
          header_done = true;
          header_end_ = base + lt;
          header_open_ = open;
          // Items read on their own resolve their names in the namespaces of the lists' parent.
          const std::size_t parent = tok.self_closing ? depth : depth - 1;
          list_scope_ = scope;
          list_scope_.leave(parent);
          list_depth_ = parent + 1;
        }
        else if (tok.kind == MarkupKind::StartTag)
        {
          if (name == "mzML" && header_parts_.empty()) header_parts_.emplace_back(0, base + tok.end);
          else if (in_mzml && name == "run") header_parts_.emplace_back(base + lt, base + tok.end);
          else if (in_mzml && tok.self_closing && kept(name))
          {
            if (name == "referenceableParamGroupList") groups_part_ = header_parts_.size();
            header_parts_.emplace_back(base + lt, base + tok.end);
          }
          else if (in_mzml) child_begin = base + lt;
          if (name == "mzML" && mzml_depth == 0 && !tok.self_closing) mzml_depth = depth;
          if (!tok.self_closing) open.emplace_back(tok.qname);
        }
        else if (tok.kind == MarkupKind::EndTag && !open.empty())
        {
          open.pop_back();
          if (in_mzml && kept(name))
          {
            if (name == "referenceableParamGroupList") groups_part_ = header_parts_.size();
            header_parts_.emplace_back(child_begin, base + tok.end);
          }
        }
      }
      if (tok.kind == MarkupKind::StartTag)
      {
        std::string value;
        if (name == "mzML")
        {
          seen_mzml = true;
        }
        else if (name == "referenceableParamGroup" && attribute(tok.attributes, "id", value))
        {
          group = &((*param_groups_)[String(value)]);
          if (tok.self_closing) group = nullptr;
        }
        else if (name == "cvParam" && group && attribute(tok.attributes, "accession", value))
        {
          group->push_back(String(value));
          if (attribute(tok.attributes, "unitAccession", value) && value == "UO:0000031") group->push_back(String(value));
        }
        else if (header_only && (name == "spectrumList" || name == "chromatogramList"))
        {
          std::uint64_t count = 0;
          first_list_offset_ = base + lt;
          if (name == "chromatogramList") listed_spectra_ = 0;
          else if (attribute(tok.attributes, "count", value) && parseCount(value, count))
            listed_spectra_ = static_cast<long long>(std::min<std::uint64_t>(count, INT64_MAX));
          // The offsets are checked one at a time later: in the namespaces of their list.
          item_scopes_[listOf(name)] = scope;
          return seen_mzml;
        }
        else if (listOf(name) >= 0 && seen_mzml)
        {
          ListState& list = lists[listOf(name)];
          item_scopes_[listOf(name)] = scope;
          std::uint64_t count = 0;
          list.open = true;
          list.closed = tok.self_closing;
          if (attribute(tok.attributes, "count", value) && parseCount(value, count))
            list.declared = static_cast<long long>(std::min<std::uint64_t>(count, INT64_MAX));
        }
        else if (name == "indexList")
        {
          break;
        }
        else if ((name == "spectrum" || name == "chromatogram") && seen_mzml)
        {
          element_kind = name == "spectrum" ? Kind::Spectrum : Kind::Chromatogram;
          element = Entry();
          attribute(tok.attributes, "id", value, latin1_);
          element.id = std::move(value);
          element.offset = base + lt;
          in_element = !tok.self_closing;
          if (tok.self_closing) (element_kind == Kind::Spectrum ? spectra_ : chromatograms_).push_back(element);
        }
      }
      else if (tok.kind == MarkupKind::EndTag)
      {
        if (name == "referenceableParamGroup")
        {
          group = nullptr;
        }
        else if (listOf(name) >= 0)
        {
          lists[listOf(name)].closed = true;
        }
        else if (name == "mzML")
        {
          mzml_closed = true;
        }
        else if (in_element && name == elementName(element_kind == Kind::Spectrum ? 0 : 1))
        {
          // Only whole elements count, so a truncated last spectrum is not offered.
          (element_kind == Kind::Spectrum ? spectra_ : chromatograms_).push_back(element);
          in_element = false;
        }
      }
    }
    if (!header_only && seen_mzml)
    {
      // A rebuild that stops short would serve part of the file as if it were all of it.
      if (!mzml_closed)
      {
        throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename_,
                                    "Cannot rebuild the index of '" + filename_ +
                                      "': the document ends early (a truncated or damaged file); found " +
                                      std::to_string(spectra_.size()) + " spectra and " +
                                      std::to_string(chromatograms_.size()) + " chromatograms");
      }
      for (int k = 0; k < 2; ++k)
      {
        const ListState& list = lists[k];
        const std::size_t found = (k == 0 ? spectra_ : chromatograms_).size();
        const std::string what = k == 0 ? "spectra" : "chromatograms";
        if (list.open && !list.closed)
        {
          throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename_,
                                      "Cannot rebuild the index of '" + filename_ + "': the list of " + what +
                                        " does not end (a truncated or damaged file); found " +
                                        std::to_string(found) + " of " + std::to_string(std::max(0LL, list.declared)));
        }
        if (list.declared < 0 || found == static_cast<std::uint64_t>(list.declared)) continue;
        if (found < static_cast<std::uint64_t>(list.declared) && nesting_fault != nests)
        {
          throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename_,
                                      "Cannot rebuild the index of '" + filename_ + "': found " + std::to_string(found) +
                                        " of the " + std::to_string(list.declared) + " " + what +
                                        " its list declares, and its markup does not parse at line " +
                                        std::to_string(lineOf(nesting_fault)) + " (a damaged file)");
        }
        // Whole elements in a document whose tags nest: the count is what is wrong.
        if (!count_note_.empty()) count_note_ += "; ";
        count_note_ += "its list of " + what + " declares " + std::to_string(list.declared) + " and holds " +
                       std::to_string(found) + " (a wrong count)";
      }
    }
    return seen_mzml;
  }

  IndexedMzMLFile::RawRecordPtr IndexedMzMLFile::getSpectrumById(int id) { return readRecord_(Kind::Spectrum, id); }

  std::string IndexedMzMLFile::getSpectrumDocument(int id, Span* element, Span* groups)
  {
    return itemDocument_(Kind::Spectrum, id, element, groups);
  }

  std::string IndexedMzMLFile::getChromatogramDocument(int id, Span* element, Span* groups)
  {
    return itemDocument_(Kind::Chromatogram, id, element, groups);
  }

  IndexedMzMLFile::Entry IndexedMzMLFile::entry_(Kind kind, int id)
  {
    const int k = kind == Kind::Spectrum ? 0 : 1;
    const std::vector<Entry>& entries = k == 0 ? spectra_ : chromatograms_;
    auto checkOpenAndId = [&] {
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
    };
    checkOpenAndId();
    const std::size_t at = static_cast<std::size_t>(id);
    if (index_valid_ && at < checked_[k].size() && !checked_[k][at])
    {
      if (pointsAtEntry_(entries[at], kind))
      {
        checked_[k][at] = 1;
      }
      else
      {
        // One wrong offset and the index is not trusted any more: every item then comes from
        // the offsets a scan finds, as when the file is opened without an index.
        rebuildIndex_();
        checkOpenAndId();
      }
    }
    return entries[at];
  }

  std::uint64_t IndexedMzMLFile::lineOf(std::uint64_t offset)
  {
    std::uint64_t line = 1;
    if (!in_) return line;
    std::string buf;
    for (std::uint64_t at = 0; at < offset;)
    {
      buf.clear();
      const std::size_t got = in_->readAt(at, static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, offset - at)), buf);
      if (got == 0) break;
      line += static_cast<std::uint64_t>(std::count(buf.begin(), buf.end(), '\n'));
      at += got;
    }
    return line;
  }

  IndexedMzMLFile::Item IndexedMzMLFile::item_(Kind kind, int id)
  {
    Item item;
    item.entry = entry_(kind, id);
    item.scope = item_scopes_[kind == Kind::Spectrum ? 0 : 1];
    item.list_depth = list_depth_;
    item.groups = param_groups_;
    return item;
  }

  namespace
  {
    // The attribute text with the value of `name` replaced by `value` (unchanged without one).
    std::string replaceAttribute(std::string_view attrs, std::string_view name, std::string_view value)
    {
      std::size_t begin = 0, end = 0;
      if (!Markup::findAttribute(attrs, name, begin, end)) return std::string(attrs);
      return std::string(attrs.substr(0, begin)) + std::string(value) + std::string(attrs.substr(end));
    }
  }

  std::string IndexedMzMLFile::itemDocument_(Kind kind, int id, Span* element_span, Span* groups_span)
  {
    const int k = kind == Kind::Spectrum ? 0 : 1;
    const std::string_view element = elementName(k);
    const std::string list = std::string(element) + "List";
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
    if (header_.empty())
    {
      // The document's start, the parts of the header items refer to and the run's start tag:
      // the rest of the header (instruments, samples, ...) is the run's, and reading it for
      // every item would cost more than the item.
      std::vector<std::pair<std::uint64_t, std::uint64_t>> parts = header_parts_;
      std::size_t groups = groups_part_;
      if (parts.size() < 2 || parts.front().first != 0 || parts.back().second > header_end_)
      {
        parts.assign(1, {0, header_end_});
        groups = std::size_t(-1);
      }
      groups_span_ = Span(0, 0);
      for (std::size_t p = 0; p < parts.size(); ++p)
      {
        const auto [begin, end] = parts[p];
        const std::size_t at = header_.size();
        if (in_->readAt(begin, static_cast<std::size_t>(end - begin), header_) != end - begin)
        {
          header_.clear();
          throw parseError(__LINE__, "The file cannot be read");
        }
        if (p == groups) groups_span_ = Span(at, header_.size());
        header_ += '\n';
      }
    }

    // The start tag of the list (its count made 1: the document holds one item), found once
    // between the end of what comes before the list and the list's first item.
    const std::vector<Entry>& entries = k == 0 ? spectra_ : chromatograms_;
    std::string& list_tag = list_tags_[k];
    if (list_tag.empty())
    {
      std::uint64_t from = header_end_;
      if (kind == Kind::Chromatogram && !spectra_.empty()) from = spectra_.back().offset;
      const std::uint64_t to = entries.front().offset;
      std::string buf;
      if (to < from || in_->readAt(from, static_cast<std::size_t>(to - from), buf) != to - from)
        throw parseError(__LINE__, "No list start found before the element");
      std::size_t pos = 0, lt;
      Token tok;
      while ((lt = buf.find('<', pos)) != std::string::npos && nextToken(buf, lt, tok) == TokenResult::Complete)
      {
        pos = tok.end;
        if (tok.kind == MarkupKind::StartTag && tok.name == list && !tok.self_closing &&
            startTagName(list_scope_, tok, list_depth_) == list)
        {
          list_tag = "<" + std::string(tok.qname) + replaceAttribute(tok.attributes, "count", "1") + ">";
          list_qnames_[k] = std::string(tok.qname);
        }
      }
      if (list_tag.empty()) throw parseError(__LINE__, "No list start found before the element");
    }
    document = header_;
    document += list_tag;
    if (groups_span) *groups_span = groups_span_;
    closing = "</" + list_qnames_[k] + ">";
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

  bool IndexedMzMLFile::readElement_(const Item& item, std::string_view element, std::string& out,
                                     std::string& why)
  {
    const Entry& entry = item.entry;
    const std::size_t begin = out.size();
    std::size_t want = 32 << 10;
    std::size_t pos = begin;
    bool started = false;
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
        const std::uint64_t at = entry.offset + (out.size() - begin);
        if (at >= file_size_) return false;
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(want, file_size_ - at));
        if (in_->readAt(at, length, out) == 0) return false;
        want = std::min<std::size_t>(want * 2, 64u << 20);
        continue;
      }
      pos = tok.end;
      const std::string_view name = scope.name(tok);
      if (!started)
      {
        std::string id;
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
    out.resize(pos);
    return true;
  }

  IndexedMzMLFile::RawRecordPtr IndexedMzMLFile::getChromatogramById(int id)
  {
    return readRecord_(Kind::Chromatogram, id);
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
      std::size_t text_begin = 0, text_end = 0;
      bool has_text = false;
      bool minutes = false; // a time array given in minutes
    };

    constexpr std::string_view minute_unit = "UO:0000031";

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

  IndexedMzMLFile::RawRecordPtr IndexedMzMLFile::readRecord_(Kind kind, int id)
  {
    const Item item = [&] {
      std::lock_guard<std::mutex> lock(lock_.mutex);
      return item_(kind, id);
    }();
    const Entry& entry = item.entry;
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
      std::size_t got = in_->readAt(entry.offset + buf.size(), length, buf);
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
    ElementScope scope(item.scope, item.list_depth);
    auto applyArrayTerm = [&](std::string_view accession) {
      if (Internal::BinaryArrayEncoding::isExternalDataTerm(accession))
        throw parseError(__LINE__, std::string("The array holds ") + Internal::BinaryArrayEncoding::kExternalData +
                                     " (term " + std::string(accession) + ")");
      applyTerm(*current, accession, position_term);
    };

    while (!finished)
    {
      std::size_t lt = buf.find('<', pos);
      TokenResult r = lt == std::string::npos ? TokenResult::Incomplete : nextToken(buf, lt, tok);
      if (r == TokenResult::Incomplete)
      {
        const std::string too_long = pastLimit(buf, pos, lt);
        if (!too_long.empty()) throw parseError(__LINE__, too_long);
        if (!readMore()) throw parseError(__LINE__, "The file ends inside the element (truncated file?)");
        continue;
      }
      if (r == TokenResult::Malformed)
        throw parseError(__LINE__, "Malformed markup at line " + std::to_string(lineOf(entry.offset + lt)));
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
      if (started && !scope.mismatch().empty())
      {
        throw parseError(__LINE__, "Malformed markup: " + scope.mismatch() + " at line " +
                                     std::to_string(lineOf(entry.offset + lt)));
      }
      if (!started)
      {
        if (tok.kind != MarkupKind::StartTag || name != element)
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
      if (tok.kind == MarkupKind::StartTag)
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
            current->length = default_length;
            current->has_length = true;
          }
          if (tok.self_closing) current = nullptr;
        }
        else if (current && name == "cvParam" && attribute(tok.attributes, "accession", value))
        {
          applyArrayTerm(value);
          if (attribute(tok.attributes, "unitAccession", value) && value == minute_unit) current->minutes = true;
        }
        else if (current && name == "referenceableParamGroupRef" && attribute(tok.attributes, "ref", value))
        {
          auto g = item.groups->find(String(value));
          if (g != item.groups->end())
            for (const String& acc : g->second) applyArrayTerm(acc);
        }
        else if (current && name == "binary" && !tok.self_closing)
        {
          in_binary = true;
        }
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

    auto record = std::make_shared<RawRecord>();
    RawArrayPtr positions, intensities;
    std::vector<RawArrayPtr> extras;
    for (const ArrayDescription& a : arrays)
    {
      // Other arrays follow the two, in file order, when they hold numbers.
      const bool numeric = a.encoding.bits != 0 || a.encoding.numpress != Internal::BinaryArrayEncoding::Numpress::None;
      if (a.role == ArrayDescription::Extra && !numeric) continue;
      if (a.role == ArrayDescription::Extra) extras.emplace_back();
      RawArrayPtr& slot = a.role == ArrayDescription::Extra       ? extras.back()
                          : a.role == ArrayDescription::Positions ? positions
                                                                  : intensities;
      if (slot) throw parseError(__LINE__, "Two arrays of the same kind");
      if (!a.has_length) throw parseError(__LINE__, "Binary array without a length");
      std::string_view text = a.has_text ? std::string_view(buf).substr(a.text_begin, a.text_end - a.text_begin)
                                         : std::string_view();
      if (a.length > (std::uint64_t(1) << 31) / 8)
        throw parseError(__LINE__, "Binary array length " + std::to_string(a.length) + " is beyond what can be read");
      try
      {
        slot = std::make_shared<RawArray>(
          Internal::BinaryArrayEncoding::decode(text, a.encoding, static_cast<std::size_t>(a.length), true));
      }
      catch (const Exception::ConversionError& e)
      {
        throw parseError(__LINE__, e.getMessage());
      }
      // Times are seconds, as a load gives them.
      if (a.minutes && !a.encoding.integer)
        for (double& v : *slot) v *= 60.0;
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
    for (RawArrayPtr& extra : extras) record->arrays.push_back(std::move(extra));
    return record;
  }
}
