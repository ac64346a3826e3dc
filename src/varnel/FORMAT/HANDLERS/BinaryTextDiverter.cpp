#include <varnel/FORMAT/HANDLERS/BinaryTextDiverter.h>

#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/system/GzipReader.h>
#include <varnel/core/xml/FileInputSource.h>
#include <varnel/core/xml/MarkupBounds.h>
#include <varnel/core/xml/MarkupScanner.h>
#include <varnel/core/xml/NamespaceScope.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/BinFileInputStream.hpp>
#include <xercesc/util/BinInputStream.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstdio>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace Varnel::Internal
{
  namespace
  {
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    // Files from this size on are diverted on a thread of their own, at most this many chunks
    // ahead of the parser (the array texts of those chunks wait in the diverter meanwhile).
    constexpr XMLFilePos kAheadMinimum = XMLFilePos(1) << 20;
    constexpr std::size_t kAheadChunks = 8;
    // The longest markup start told apart ("<![CDATA[", "</binary>").
    constexpr std::size_t kLookahead = 9;
    // The XML declaration must lie within this many bytes for the encoding to be recognised.
    constexpr std::size_t kDeclarationWindow = 1024;

    constexpr std::array<bool, 256> makeTextTable()
    {
      std::array<bool, 256> t{};
      for (int c = 'A'; c <= 'Z'; ++c) t[std::size_t(c)] = true;
      for (int c = 'a'; c <= 'z'; ++c) t[std::size_t(c)] = true;
      for (int c = '0'; c <= '9'; ++c) t[std::size_t(c)] = true;
      for (char c : {'+', '/', '=', ' ', '\t', '\r', '\n'}) t[static_cast<unsigned char>(c)] = true;
      return t;
    }
    constexpr std::array<bool, 256> kBase64OrSpace = makeTextTable();

    /// Length of the leading run of base64 characters and white space (16 bytes per step where
    /// SSE2 is there: this runs over most of the file).
    std::size_t base64Run(const char* text, std::size_t n)
    {
      std::size_t i = 0;
#if defined(__SSE2__)
      // Every constant made once, outside the loop (made in it, each costs a broadcast per step).
      const __m128i below_a = _mm_set1_epi8('a' - 1), above_z = _mm_set1_epi8('z' + 1);
      const __m128i below_0 = _mm_set1_epi8('0' - 1), above_9 = _mm_set1_epi8('9' + 1);
      const __m128i below_tab = _mm_set1_epi8('\t' - 1), above_lf = _mm_set1_epi8('\n' + 1); // tab, line feed
      const __m128i case_bit = _mm_set1_epi8(0x20);
      const __m128i plus = _mm_set1_epi8('+'), slash = _mm_set1_epi8('/'), equals = _mm_set1_epi8('=');
      const __m128i space = _mm_set1_epi8(' '), cr = _mm_set1_epi8('\r');
      for (; i + 16 <= n; i += 16)
      {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        // Bytes from 0x80 are negative here and fail every range.
        const __m128i lower = _mm_or_si128(v, case_bit);
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, below_a), _mm_cmplt_epi8(lower, above_z));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, below_0), _mm_cmplt_epi8(v, above_9));
        const __m128i tab_lf = _mm_and_si128(_mm_cmpgt_epi8(v, below_tab), _mm_cmplt_epi8(v, above_lf));
        const __m128i sign = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, plus), _mm_cmpeq_epi8(v, slash)),
                                          _mm_cmpeq_epi8(v, equals));
        const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, cr)), tab_lf);
        const __m128i ok = _mm_or_si128(_mm_or_si128(letter, digit), _mm_or_si128(sign, blank));
        const unsigned mask = unsigned(_mm_movemask_epi8(ok));
        if (mask != 0xFFFFu) return i + std::size_t(__builtin_ctz(~mask));
      }
#endif
      while (i < n && kBase64OrSpace[static_cast<unsigned char>(text[i])]) ++i;
      return i;
    }

    inline bool startsWith(std::string_view text, std::string_view prefix)
    {
      return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
    }

    /// Whether the document's bytes are ASCII-compatible as far as markup goes: a UTF-8 byte-order
    /// mark or none, and no declared encoding other than UTF-8, ISO-8859-1 or US-ASCII.
    bool divertableStart(std::string_view head)
    {
      if (startsWith(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
      if (head.empty() || head[0] != '<') return false;
      // "<" then a zero byte: UTF-16 or UCS-4, little-endian, without a byte-order mark.
      if (head.size() < 2 || head[1] == '\0') return false;
      if (!startsWith(head, "<?xml")) return true; // no declaration: UTF-8
      if (head.size() < 6) return false;
      const char after = head[5];
      if (after != ' ' && after != '\t' && after != '\r' && after != '\n')
        return true; // a processing instruction such as <?xml-stylesheet, not the declaration
      const std::size_t end = head.find("?>");
      if (end == std::string_view::npos) return false;
      std::string_view declaration = head.substr(0, end);
      const std::size_t at = declaration.find("encoding");
      if (at == std::string_view::npos) return true;
      declaration.remove_prefix(at + 8);
      const std::size_t quote = declaration.find_first_of("\"'");
      if (quote == std::string_view::npos) return false;
      const std::size_t close = declaration.find(declaration[quote], quote + 1);
      if (close == std::string_view::npos) return false;
      std::string name(declaration.substr(quote + 1, close - quote - 1));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      return name == "utf-8" || name == "iso-8859-1" || name == "us-ascii" || name == "ascii";
    }

    class DivertingStream : public xercesc::BinInputStream
    {
    public:
      DivertingStream(xercesc::BinInputStream* inner, BinaryTextDiverter& diverter) :
        inner_(inner), diverter_(diverter)
      {
        // Large files are diverted on a thread of their own, a few chunks ahead of the parser;
        // so are compressed ones, whose inflating then overlaps with the parsing too.
        const xercesc::BinInputStream* raw = BoundedInputSource::innerOf(inner);
        const auto* file = dynamic_cast<const xercesc::BinFileInputStream*>(raw);
        const bool large = (file != nullptr && file->getSize() >= kAheadMinimum) || FileInputSource::isCompressed(raw);
        if (large && WorkerPool::threadCount() >= 2)
        {
          ahead_ = std::make_unique<Ahead>();
          try
          {
            ahead_->thread = std::thread([this] { produce_(); });
          }
          catch (const std::system_error&)
          {
            ahead_.reset(); // no thread to be had: divert as the parser reads
          }
        }
      }

      ~DivertingStream() override
      {
        if (ahead_)
        {
          {
            std::lock_guard<std::mutex> lock(ahead_->mutex);
            ahead_->stop = true;
          }
          ahead_->room.notify_one();
          ahead_->thread.join();
        }
        delete inner_;
      }

      XMLFilePos curPos() const override { return delivered_; }
      const XMLCh* getContentType() const override { return inner_->getContentType(); }

      XMLSize_t readBytes(XMLByte* const to_fill, const XMLSize_t max_to_read) override
      {
        while (current_pos_ == current_.size())
        {
          current_.clear();
          current_pos_ = 0;
          if (!(ahead_ ? takeChunk_() : divertChunk_())) return 0;
        }
        const std::size_t n = std::min<std::size_t>(max_to_read, current_.size() - current_pos_);
        std::memcpy(to_fill, current_.data() + current_pos_, n);
        current_pos_ += n;
        delivered_ += n;
        return n;
      }

    private:
      /// Chunks of diverted output made by the diverting thread, not yet read by the parser.
      struct Ahead
      {
        std::mutex mutex;
        // Signalled only when the other side sleeps on it: most chunks pass without a wake-up.
        std::condition_variable room;  // the diverting thread waits for the parser to take a chunk
        std::condition_variable chunk; // the parser waits for a chunk
        bool producer_waits = false;
        bool reader_waits = false;
        std::deque<std::string> chunks;
        bool done = false; // the thread made its last chunk (or failed)
        bool stop = false; // the parser is gone
        std::exception_ptr error;
        std::thread thread;
      };

      /// The diverting thread: the same work readBytes does, a bounded number of chunks ahead.
      void produce_()
      {
        try
        {
          while (true)
          {
            {
              std::unique_lock<std::mutex> lock(ahead_->mutex);
              ahead_->producer_waits = true;
              ahead_->room.wait(lock, [this] { return ahead_->stop || ahead_->chunks.size() < kAheadChunks; });
              ahead_->producer_waits = false;
              if (ahead_->stop) return;
            }
            out_.clear();
            fill_();
            const bool finished = eof_ && in_.empty();
            bool wake = false;
            {
              std::lock_guard<std::mutex> lock(ahead_->mutex);
              if (!out_.empty()) ahead_->chunks.push_back(std::move(out_));
              ahead_->done = finished;
              wake = ahead_->reader_waits;
            }
            out_ = std::string();
            if (wake) ahead_->chunk.notify_one();
            if (finished) return;
          }
        }
        catch (...)
        {
          {
            std::lock_guard<std::mutex> lock(ahead_->mutex);
            ahead_->error = std::current_exception();
            ahead_->done = true;
          }
          ahead_->chunk.notify_one();
        }
      }

      /// Diverts in place until there is output to read; false at the end of the document.
      bool divertChunk_()
      {
        out_.clear();
        while (out_.empty() && !(eof_ && in_.empty())) fill_();
        current_.swap(out_);
        return !current_.empty();
      }

      /// Takes the diverting thread's next chunk; false at the end of the document. Its failure
      /// is raised here, where the parser reads, as if the reading had failed in place.
      bool takeChunk_()
      {
        std::unique_lock<std::mutex> lock(ahead_->mutex);
        ahead_->reader_waits = true;
        ahead_->chunk.wait(lock, [this] { return ahead_->done || !ahead_->chunks.empty(); });
        ahead_->reader_waits = false;
        if (ahead_->chunks.empty())
        {
          if (ahead_->error)
          {
            const std::exception_ptr error = ahead_->error;
            ahead_->error = nullptr;
            std::rethrow_exception(error);
          }
          return false;
        }
        current_ = std::move(ahead_->chunks.front());
        ahead_->chunks.pop_front();
        const bool wake = ahead_->producer_waits;
        lock.unlock();
        if (wake) ahead_->room.notify_one();
        return true;
      }

      enum class State
      {
        Start,
        Text,
        Skip, // a comment, CDATA section or processing instruction (skipping_)
        Binary,
        Pass
      };
      using Markup = MarkupScanner;

      void fill_()
      {
        if (!eof_)
        {
          const std::size_t kept = in_.size();
          in_.resize(kept + kChunk);
          const XMLSize_t got = inner_->readBytes(reinterpret_cast<XMLByte*>(&in_[kept]), kChunk);
          in_.resize(kept + got);
          if (got == 0) eof_ = true;
        }
        process_();
      }

      /// Moves what can be decided of in_ to out_; keeps the undecided rest in in_.
      void process_()
      {
        std::size_t p = 0;
        while (p < in_.size())
        {
          if (!step_(p)) return;
        }
        if (eof_ && state_ == State::Binary) giveBack_();
        in_.clear();
      }

      /// One step from in_[p] on; false when the rest must wait for more bytes (it is kept).
      bool step_(std::size_t& p)
      {
        switch (state_)
        {
          case State::Start: return atStart_(p);
          case State::Pass:
            out_.append(in_, p, std::string::npos);
            p = in_.size();
            return true;
          case State::Text: return inText_(p);
          case State::Skip: return inSkip_(p);
          case State::Binary: return inBinary_(p);
        }
        return true;
      }

      bool atStart_(std::size_t p)
      {
        const std::string_view rest = std::string_view(in_).substr(p);
        if (rest.size() < kDeclarationWindow && !eof_) return keep_(p);
        state_ = divertableStart(rest.substr(0, kDeclarationWindow)) ? State::Text : State::Pass;
        return true;
      }

      bool inText_(std::size_t& p)
      {
        const std::string_view in(in_);
        const std::string_view rest = in.substr(p);
        // Ordinary tags are passed on in one run with the text around them; only a '<'
        // followed by 'b', '!' or '?' (or too close to the end to tell) needs a look.
        std::size_t lt = rest.find('<');
        while (lt != std::string_view::npos && lt + 1 < rest.size() && rest[lt + 1] != 'b' && rest[lt + 1] != '!' &&
               rest[lt + 1] != '?')
        {
          lt = rest.find('<', lt + 1);
        }
        if (lt == std::string_view::npos)
        {
          out_.append(rest);
          p = in.size();
          return true;
        }
        out_.append(rest.substr(0, lt));
        p += lt;
        const std::string_view tag = in.substr(p);
        if (tag.size() < kLookahead && !eof_) return keep_(p);
        if (startsWith(tag, "<binary>"))
        {
          p += 8;
          state_ = State::Binary;
          return true;
        }
        const Markup::Opening o = Markup::opening(tag);
        switch (o.kind)
        {
          case Markup::Kind::Comment:
          case Markup::Kind::CData:
          case Markup::Kind::Instruction:
            skipping_ = o.kind;
            passOver_(p, o.length, State::Skip);
            break;
          case Markup::Kind::Doctype:
          case Markup::Kind::Declaration: state_ = State::Pass; break; // a document type declaration
          default: passOver_(p, 1, State::Text); break;
        }
        return true;
      }

      bool inSkip_(std::size_t& p)
      {
        const std::string_view rest = std::string_view(in_).substr(p);
        std::size_t resume = 0;
        const std::size_t after = Markup::findEnd(rest, 0, skipping_, resume);
        if (after != std::string_view::npos)
        {
          passOver_(p, after, State::Text);
          return true;
        }
        if (eof_)
        {
          passOver_(p, rest.size(), state_);
          return true;
        }
        // The end may start in the bytes still to come.
        passOver_(p, resume, state_);
        return keep_(p);
      }

      bool inBinary_(std::size_t& p)
      {
        const std::string_view in(in_);
        const std::string_view rest = in.substr(p);
        const std::size_t q = base64Run(rest.data(), rest.size());
        text_.append(rest.substr(0, q));
        p += q;
        if (p == in.size()) return true;
        const std::string_view tag = in.substr(p);
        if (tag[0] == '<' && tag.size() < kLookahead && !eof_) return keep_(p);
        if (startsWith(tag, "</binary>") && !text_.empty())
        {
          divert_();
          p += 9;
          state_ = State::Text;
          return true;
        }
        // Anything else (markup, references, other characters) goes to the parser untouched.
        giveBack_();
        return true;
      }

      bool keep_(std::size_t p)
      {
        in_.erase(0, p);
        return false;
      }

      void passOver_(std::size_t& p, std::size_t count, State next)
      {
        out_.append(in_, p, count);
        p += count;
        state_ = next;
      }

      void divert_()
      {
        out_ += "<binary divertedText=\"";
        out_ += std::to_string(diverter_.nextId());
        out_ += "\"/>";
        // The line ends of the text, so that the parser counts the same lines.
        if (std::memchr(text_.data(), '\n', text_.size()) || std::memchr(text_.data(), '\r', text_.size()))
        {
          for (char c : text_)
          {
            if (c == '\n' || c == '\r') out_ += c;
          }
        }
        diverter_.put(std::move(text_));
        text_ = String();
      }

      void giveBack_()
      {
        out_ += "<binary>";
        out_ += text_;
        text_.clear();
        state_ = State::Text;
      }

      xercesc::BinInputStream* inner_;
      BinaryTextDiverter& diverter_;
      State state_ = State::Start;
      MarkupScanner::Kind skipping_ = MarkupScanner::Kind::Comment;
      std::string in_;
      std::string out_; // what fill_ diverted, not yet handed to the parser
      String text_;
      XMLFilePos delivered_ = 0;
      bool eof_ = false;
      std::unique_ptr<Ahead> ahead_;
      std::string current_; // the chunk the parser reads from
      std::size_t current_pos_ = 0;
    };

    class DivertingSource : public xercesc::InputSource
    {
    public:
      DivertingSource(std::unique_ptr<xercesc::InputSource> inner, BinaryTextDiverter& diverter) :
        inner_(std::move(inner)), diverter_(diverter)
      {
        setSystemId(inner_->getSystemId());
      }

      xercesc::BinInputStream* makeStream() const override
      {
        xercesc::BinInputStream* inner = inner_->makeStream();
        return inner == nullptr ? nullptr : new DivertingStream(inner, diverter_);
      }

    private:
      std::unique_ptr<xercesc::InputSource> inner_;
      BinaryTextDiverter& diverter_;
    };
  }

  std::unique_ptr<xercesc::InputSource> BinaryTextDiverter::source(const String& path)
  {
    return std::make_unique<DivertingSource>(std::make_unique<FileInputSource>(path), *this);
  }

  std::unique_ptr<xercesc::InputSource> BinaryTextDiverter::source(const std::string& document)
  {
    return std::make_unique<DivertingSource>(
      std::make_unique<xercesc::MemBufInputSource>(reinterpret_cast<const XMLByte*>(document.data()), document.size(),
                                                   u"", false),
      *this);
  }

  std::unique_ptr<xercesc::InputSource> BinaryTextDiverter::source(std::unique_ptr<xercesc::InputSource> inner)
  {
    return std::make_unique<DivertingSource>(std::move(inner), *this);
  }

  void BinaryTextDiverter::put(String&& text)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.emplace_back(next_id_++, std::move(text));
  }

  std::uint64_t BinaryTextDiverter::nextId() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_id_;
  }

  bool BinaryTextDiverter::take(const XMLCh* id, String& text)
  {
    if (id == nullptr) return false;
    std::string ascii;
    for (const XMLCh* c = id; *c != 0; ++c)
    {
      if (*c < u'0' || *c > u'9') return false;
      ascii += char(*c);
    }
    return take(std::string_view(ascii), text);
  }

  bool BinaryTextDiverter::take(std::string_view id, String& text)
  {
    if (id.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : id)
    {
      if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return false;
      value = value * 10 + std::uint64_t(c - '0');
    }
    if (waiting_.front().first != value) return false;
    text = std::move(waiting_.front().second);
    waiting_.pop_front();
    return true;
  }

  namespace
  {
    /// The item count of countItems: one pass over the document's bytes, in reads of kRead.
    class ItemCount
    {
    public:
      explicit ItemCount(const std::string& path) : path_(path) {}

      /// False when the file cannot be read or the count could be wrong.
      bool run()
      {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path_.c_str(), "rb"), &std::fclose);
        if (!file) return false;
        // A compressed document is counted in what it holds; broken compression raises.
        std::unique_ptr<GzipReader> inflated = GzipReader::isGzip(path_) ? std::make_unique<GzipReader>(path_) : nullptr;
        std::string data;
        bool eof = false;
        while (!eof)
        {
          const std::size_t kept = data.size();
          data.resize(kept + kRead);
          const std::size_t got =
            inflated ? inflated->read(&data[kept], kRead) : std::fread(&data[kept], 1, kRead, file.get());
          data.resize(kept + got);
          if (got < kRead)
          {
            if (!inflated && std::ferror(file.get())) return false;
            eof = !inflated || got == 0;
          }
          std::size_t keep = 0;
          if (!pass_(data, eof, keep)) return false;
          data.erase(0, keep);
        }
        return true;
      }

      std::uint64_t spectra = 0, chromatograms = 0;

    private:
      using Markup = MarkupScanner;
      enum class State
      {
        Start,
        Text,
        Skip // a comment, CDATA section or processing instruction
      };
      static constexpr std::size_t kRead = std::size_t(1) << 20;
      // Long enough to tell every markup start below, and element names with a prefix.
      static constexpr std::size_t kTagWindow = 64;

      /// Counts in `in`; everything before `keep` is done with, the rest waits for the next bytes.
      bool pass_(std::string_view in, bool eof, std::size_t& keep)
      {
        std::size_t p = 0;
        keep = in.size();
        while (p < in.size())
        {
          if (state_ == State::Start)
          {
            if (in.size() < kDeclarationWindow && !eof)
            {
              keep = 0;
              return true;
            }
            if (!divertableStart(in.substr(0, kDeclarationWindow))) return false;
            state_ = State::Text;
          }
          if (state_ == State::Skip)
          {
            std::size_t resume = 0;
            const std::size_t after = Markup::findEnd(in, p, skipping_, resume);
            if (after == std::string_view::npos)
            {
              // The end may start in the bytes still to come.
              keep = resume;
              return true;
            }
            p = after;
            state_ = State::Text;
            continue;
          }
          const void* lt = std::memchr(in.data() + p, '<', in.size() - p);
          if (lt == nullptr) return true;
          p = std::size_t(static_cast<const char*>(lt) - in.data());
          const std::string_view tag = in.substr(p, kTagWindow);
          if (tag.size() < kTagWindow && !eof)
          {
            keep = p;
            return true;
          }
          const Markup::Opening o = Markup::opening(tag);
          switch (o.kind)
          {
            case Markup::Kind::Comment:
            case Markup::Kind::CData:
            case Markup::Kind::Instruction:
              skipping_ = o.kind;
              state_ = State::Skip;
              break;
            case Markup::Kind::Doctype:
            case Markup::Kind::Declaration: return false; // a document type declaration
            case Markup::Kind::StartTag:
              if (o.partial) break;
              switch (startTag_(in, p, eof))
              {
                case Tag::Counted: break;
                case Tag::Wait: keep = p; return true;
                case Tag::Unsure: return false;
              }
              break;
            case Markup::Kind::EndTag: break;
          }
          p += o.length;
        }
        return true;
      }

      enum class Tag
      {
        Counted, ///< counted when it is a spectrum or chromatogram, or passed
        Wait,    ///< read again with more bytes
        Unsure   ///< the count could be wrong
      };

      /// The start tag at in[p]. Spectra and chromatograms are counted when they are the mzML
      /// namespace's by the reader's rule; declarations are followed up to the mzML element.
      Tag startTag_(std::string_view in, std::size_t p, bool eof)
      {
        const std::string_view window = in.substr(p, kTagWindow);
        const std::size_t end = Markup::nameEnd(window, 1);
        // A name this long is no mzML name, unless it has a long prefix.
        if (end == std::string_view::npos) return window.find(':') != std::string_view::npos ? Tag::Unsure : Tag::Counted;
        const std::string_view local = Markup::localName(window.substr(1, end - 1));
        const bool item = local == "spectrum" || local == "chromatogram";
        Markup::Token token;
        const Markup::Result read = Markup::next(in, p, token);
        if (read == Markup::Result::Incomplete && !eof)
        {
          // Read again from its start with every read: a tag too long for any reader is left to
          // the parse, which refuses it.
          return in.size() - p > MarkupLimits().tag ? Tag::Unsure : Tag::Wait;
        }
        if (read != Markup::Result::Complete) return Tag::Unsure;
        // Inside the document a declaration may rebind a namespace, and what a spectrum is then
        // is the parser's to say.
        if (mzml_seen_ && token.attributes.find("xmlns") != std::string_view::npos) return Tag::Unsure;
        if (!mzml_seen_) scope_.enter(token.attributes, ++prologue_depth_);
        const std::string_view name = scope_.mzmlName(token.qname);
        if (item)
        {
          // One of another namespace cannot be vouched for: the parser decides what it holds.
          if (name.empty()) return Tag::Unsure;
          ++(name == "spectrum" ? spectra : chromatograms);
        }
        else if (name == "mzML")
          mzml_seen_ = true;
        return Tag::Counted;
      }

      std::string path_;
      State state_ = State::Start;
      Markup::Kind skipping_ = Markup::Kind::Comment;
      NamespaceScope scope_; // the declarations up to the mzML element
      std::size_t prologue_depth_ = 0;
      bool mzml_seen_ = false;
    };
  }

  bool BinaryTextDiverter::countItems(const std::string& path, std::uint64_t& spectra, std::uint64_t& chromatograms)
  {
    ItemCount count(path);
    if (!count.run()) return false;
    spectra = count.spectra;
    chromatograms = count.chromatograms;
    return true;
  }
}
