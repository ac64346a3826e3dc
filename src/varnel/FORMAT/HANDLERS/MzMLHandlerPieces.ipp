// Reading an indexed document in pieces on several threads. Included by MzMLHandler.cpp only.
//
// The handler of the whole read (the "whole" handler) parses the document's start up to the first
// indexed item of a list, followed by a processing instruction that marks the cut. The items
// from there are cut into byte ranges at indexed item starts; each range is parsed on a worker
// by a handler of its own, in a document made of the same start (its events passed over), the
// range and the end tags of what is open at the cut. The whole handler then reads on from the
// last cut (the same start passed over again) and, at its first item, takes the pieces in
// document order: their log lines, their items through its own pools (so flushes, hand-overs and
// decoding failures fall where one pass has them), their counts.
//
// A piece is taken only when it parsed without fault and ended where it began (in the list,
// after whole items, having touched nothing the items after it read); otherwise the whole
// handler reads on from that piece's start in one pass, which gives the error, its message and
// its place exactly as one pass over the file does.
//
// A gzip file is read so too when it can be read at any offset without a pass over it first (a
// table of its pieces or a sidecar of restart points, see GzipRandomAccess); the offsets are
// then those of the uncompressed document.

#include <varnel/core/system/GzipRandomAccess.h>

namespace Varnel::Internal
{
  namespace MzMLPieces
  {
    constexpr std::string_view cut_target = "varnel-cut";
    constexpr const char* cut_mark = "<?varnel-cut?>";

    /// Line and column (as the parser counts them) after some text, given whole or in parts.
    struct TextPosition
    {
      std::uint64_t line = 1;
      std::uint64_t column = 1;
      bool after_cr = false; // the last part ended in a carriage return (a line feed next joins it)

      void advance(const char* text, std::size_t n, bool utf8)
      {
        if (n == 0) return;
        // Line ends first (memchr runs over megabytes quickly), then the columns of the last line.
        const char* const end = text + n;
        const char* last_line = text;
        if (after_cr && *text == '\n') last_line = text + 1;
        for (const char* p = last_line; (p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)))); ++p)
        {
          ++line;
          last_line = p + 1;
        }
        for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\r', std::size_t(end - p)))); ++p)
        {
          // A carriage return alone ends a line too.
          if (p + 1 < end && p[1] == '\n') continue;
          ++line;
          if (p + 1 > last_line) last_line = p + 1;
        }
        if (last_line != text) column = 1;
        // The last line holds no carriage return (one would have ended it): a column for each
        // character, the continuation bytes of UTF-8 counted eight at a time.
        const std::size_t length = std::size_t(end - last_line);
        column += length;
        if (utf8)
        {
          std::size_t i = 0;
          for (; i + 8 <= length; i += 8)
          {
            std::uint64_t w;
            std::memcpy(&w, last_line + i, 8);
            // One in the low bit of each byte of the form 10xxxxxx, summed by the multiplication.
            const std::uint64_t continuation = ((w & ~(w << 1)) >> 7) & 0x0101010101010101ull;
            column -= (continuation * 0x0101010101010101ull) >> 56;
          }
          for (; i < length; ++i) column -= (static_cast<unsigned char>(last_line[i]) & 0xC0) == 0x80;
        }
        after_cr = end[-1] == '\r';
      }
    };

    /// A document made of a text in memory, a byte range of a file and a text after it, read
    /// as the parser asks for it: a range is never held whole, copied or counted apart.
    struct Splice
    {
      String file;
      std::uint64_t begin = 0, end = 0;
      std::shared_ptr<GzipRandomAccess> gzip; // what the offsets are read from, when not the file
      std::string tail;
      bool utf8 = true;
      TextPosition* position = nullptr; // advanced over the range's bytes, when given
      bool complete = false;            // every byte of the range has been read
    };

    class SpliceStream : public xercesc::BinInputStream
    {
    public:
      SpliceStream(const std::string& head, Splice& splice) : head_(head), splice_(splice), left_(splice.end - splice.begin)
      {
        splice_.complete = left_ == 0;
      }

      XMLFilePos curPos() const override { return delivered_; }
      const XMLCh* getContentType() const override { return nullptr; }

      XMLSize_t readBytes(XMLByte* const to_fill, const XMLSize_t max_to_read) override
      {
        std::size_t n = 0;
        if (head_at_ < head_.size())
        {
          n = std::min<std::size_t>(max_to_read, head_.size() - head_at_);
          std::memcpy(to_fill, head_.data() + head_at_, n);
          head_at_ += n;
        }
        else if (left_ > 0)
        {
          const std::size_t want = std::size_t(std::min<std::uint64_t>(max_to_read, left_));
          if (splice_.gzip)
          {
            n = splice_.gzip->read(splice_.end - left_, reinterpret_cast<char*>(to_fill), want);
          }
          else
          {
            if (!in_.is_open())
            {
              in_.open(splice_.file.c_str(), std::ios::binary);
              in_.seekg(static_cast<std::streamoff>(splice_.begin));
            }
            in_.read(reinterpret_cast<char*>(to_fill), static_cast<std::streamsize>(want));
            n = static_cast<std::size_t>(in_.gcount());
          }
          if (n == 0) throw Exception::FileNotReadable(__FILE__, __LINE__, "readBytes", splice_.file);
          if (splice_.position) splice_.position->advance(reinterpret_cast<const char*>(to_fill), n, splice_.utf8);
          left_ -= n;
          splice_.complete = left_ == 0;
        }
        else if (tail_at_ < splice_.tail.size())
        {
          n = std::min<std::size_t>(max_to_read, splice_.tail.size() - tail_at_);
          std::memcpy(to_fill, splice_.tail.data() + tail_at_, n);
          tail_at_ += n;
        }
        delivered_ += n;
        return n;
      }

    private:
      const std::string& head_;
      Splice& splice_;
      std::uint64_t left_;
      std::size_t head_at_ = 0, tail_at_ = 0;
      XMLFilePos delivered_ = 0;
      std::ifstream in_;
    };

    class SpliceSource : public xercesc::InputSource
    {
    public:
      SpliceSource(const std::string& head, Splice& splice) : xercesc::InputSource(u""), head_(head), splice_(splice) {}
      xercesc::BinInputStream* makeStream() const override { return new SpliceStream(head_, splice_); }

    private:
      const std::string& head_;
      Splice& splice_;
    };

    /// Whether the document start declares an encoding other than UTF-8, ISO-8859-1 or ASCII.
    inline bool plainEncoding(const std::string& start, bool& utf8, bool& ascii)
    {
      utf8 = true;
      ascii = false;
      std::size_t from = start.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
      if (start.compare(from, 5, "<?xml") != 0) return start.size() > from && start[from] == '<';
      const std::size_t end = start.find("?>", from);
      if (end == std::string::npos) return false;
      const std::string declaration = start.substr(from, end - from);
      const std::size_t at = declaration.find("encoding");
      if (at == std::string::npos) return true;
      const std::size_t quote = declaration.find_first_of("\"'", at);
      if (quote == std::string::npos) return false;
      const std::size_t close = declaration.find(declaration[quote], quote + 1);
      if (close == std::string::npos) return false;
      String name = declaration.substr(quote + 1, close - quote - 1);
      name.toLower();
      if (name == "iso-8859-1" || name == "latin1" || name == "iso_8859-1")
      {
        utf8 = false;
        return true;
      }
      ascii = name == "us-ascii" || name == "ascii";
      return ascii || name == "utf-8";
    }

    inline bool gzipped(const String& filename)
    {
      std::ifstream in(filename.c_str(), std::ios::binary);
      char magic[2] = {0, 0};
      return in.read(magic, 2) && magic[0] == '\x1f' && magic[1] == '\x8b';
    }

    /// The gzip file opened for reads at any offset, or null when it would need a pass over it
    /// first (or cannot be read): then the read in one pass is as quick. What opening it logs
    /// (a sidecar that does not fit) is not the read's business.
    inline std::shared_ptr<GzipRandomAccess> openIndexedGzip(const String& filename)
    {
      std::vector<Log::Capture::Line> ignored;
      Log::Capture capture(ignored);
      try
      {
        auto gzip = std::make_shared<GzipRandomAccess>(filename);
        if (gzip->indexed()) return gzip;
      }
      catch (...)
      {
      }
      return nullptr;
    }

    /// Reads [begin, end) of the file (or of what `gzip` holds), appended to `out`.
    inline bool readRange(const String& filename, GzipRandomAccess* gzip, std::uint64_t begin, std::uint64_t end,
                          std::string& out)
    {
      if (end < begin) return false;
      const std::size_t at = out.size();
      if (gzip)
      {
        out.resize(at + static_cast<std::size_t>(end - begin));
        return gzip->read(begin, &out[at], out.size() - at) == end - begin;
      }
      std::ifstream in(filename.c_str(), std::ios::binary);
      if (!in) return false;
      out.resize(at + static_cast<std::size_t>(end - begin));
      in.seekg(static_cast<std::streamoff>(begin));
      in.read(&out[at], static_cast<std::streamsize>(end - begin));
      return static_cast<std::uint64_t>(in.gcount()) == end - begin;
    }

    /// Whether [begin, end) of `text` is well-formed UTF-8 (`ascii`: bytes below 0x80 only); a
    /// sequence that starts before `end` is read to its last byte, which may lie past it.
    inline bool encodedAsDeclared(std::string_view text, std::size_t begin, std::size_t end, bool ascii)
    {
      std::size_t i = begin;
      while (i < end)
      {
        // Thirty-two, then eight bytes of ASCII at a time: most of a document is.
        if (i + 32 <= end)
        {
          std::uint64_t words[4];
          std::memcpy(words, text.data() + i, 32);
          if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) == 0)
          {
            i += 32;
            continue;
          }
        }
        if (i + 8 <= end)
        {
          std::uint64_t word;
          std::memcpy(&word, text.data() + i, 8);
          if ((word & 0x8080808080808080ull) == 0)
          {
            i += 8;
            continue;
          }
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80)
        {
          ++i;
          continue;
        }
        if (ascii) return false;
        std::size_t length;
        unsigned low = 0x80, high = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
        {
          length = 3;
          if (c == 0xE0) low = 0xA0;       // no overlong forms
          else if (c == 0xED) high = 0x9F; // no surrogates
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
          length = 4;
          if (c == 0xF0) low = 0x90;
          else if (c == 0xF4) high = 0x8F; // nothing past U+10FFFF
        }
        else
          return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
        {
          const unsigned char b = static_cast<unsigned char>(text[i + k]);
          if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
      }
      return true;
    }

    /// Whether the file from `from` to its end holds only bytes its declared encoding allows,
    /// checked in blocks on the worker pool. The parser converts the bytes ahead of where it
    /// reads, and reports a byte it cannot convert at the place it has reached by then: where
    /// that is depends on how far it reads ahead, so a file with such bytes is read in one pass,
    /// which reports them as it always has.
    inline bool fileEncodedAsDeclared(const String& filename, GzipRandomAccess* gzip, std::uint64_t from, bool ascii)
    {
      std::error_code ignored;
      const std::uint64_t size = gzip ? gzip->size() : std::filesystem::file_size(filename.c_str(), ignored);
      if (ignored || size < from) return false;
      // Small blocks: what the check holds at once stays small beside a streaming read.
      constexpr std::uint64_t block = std::uint64_t(256) << 10;
      const std::size_t blocks = static_cast<std::size_t>((size - from + block - 1) / block);
      std::atomic<bool> valid{true};
      std::atomic<std::size_t> next{0};
      auto check = [&] {
        std::ifstream in;
        if (!gzip) in.open(filename.c_str(), std::ios::binary);
        std::string bytes;
        for (std::size_t b = next++; b < blocks && valid.load(std::memory_order_relaxed); b = next++)
        {
          const std::uint64_t begin = from + b * block;
          const std::uint64_t end = std::min(size, begin + block);
          // Three bytes more: the end of a sequence that starts in this block.
          bytes.resize(static_cast<std::size_t>(std::min(size, end + 3) - begin));
          std::size_t got;
          if (gzip)
          {
            got = gzip->read(begin, &bytes[0], bytes.size());
          }
          else
          {
            in.seekg(static_cast<std::streamoff>(begin));
            in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
            got = in ? static_cast<std::size_t>(in.gcount()) : 0;
          }
          if (got != bytes.size())
          {
            valid = false;
            return;
          }
          std::size_t start = 0;
          // Continuation bytes at the start belong to a sequence the block before checks.
          if (b > 0)
          {
            while (start < 3 && start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
              ++start;
          }
          if (!encodedAsDeclared(bytes, start, static_cast<std::size_t>(end - begin), ascii)) valid = false;
        }
      };
      WorkerPool::instance().forEach(std::min<std::size_t>(blocks, WorkerPool::threadCount()),
                                     [&](std::size_t) { check(); });
      return valid;
    }

    inline std::atomic<std::uint64_t> pieces_taken{0};

    /// Input streamed between two returns of free memory to the system.
    constexpr std::uint64_t release_every = std::uint64_t(64) << 20;

    /// Gives the memory the allocator holds free back to the system. Pieces are parsed on many
    /// threads, each allocating from an arena of its own and freed on the consumer's: what the
    /// arenas keep free grows with the length of the run, and a stream's memory would too.
    inline void releaseFreeMemory()
    {
#if defined(__GLIBC__)
      ::malloc_trim(0);
#endif
    }
  }

  template <typename MapType>
  class MzMLHandler<MapType>::PieceFailed : public Exception::BaseException
  {
  public:
    PieceFailed(const char* file, int line, const char* function) : Exception::BaseException(file, line, function) {}
  };

  template <typename MapType>
  struct MzMLHandler<MapType>::PieceState
  {
    // The first parse: the document's start up to the first cut, where no item may come.
    bool first = false;
    // Passing over the prefix of a document until its first start tag after `prefix_starts`.
    bool waiting = false;
    // A range of items read on a worker.
    bool slice = false;
    // The read in one pass from a cut on that a failed piece leaves: nothing falls back from it,
    // so a failure reported inside its prefix (the parser transcodes ahead of where it reads)
    // is the document's own.
    bool last_resort = false;
    bool spectra = true;
    // Watching for the cut mark (and the names of the open elements, for the end tags).
    bool track_cut = false;
    bool cut_reached = false;
    bool cut_in_list = false;
    std::vector<String> qnames;
    std::uint64_t starts = 0;
    std::uint64_t prefix_starts = 0;
    // The open elements at the cut.
    std::size_t list_depth = 0;
    std::vector<String> open_tags;
    std::vector<NamespaceBinding> bindings;
    // A piece: whether its list has been closed (by the end tags after the range).
    bool closed = false;
    PieceResult* result = nullptr;
    // Called at the first start tag after the prefix (the whole handler takes the pieces there).
    std::function<void()> on_resume;
    // Parser positions from (doc_line, doc_column) on are the file's from (file_line, file_column).
    bool mapped = false;
    std::uint64_t doc_line = 0, doc_column = 0, file_line = 0, file_column = 0;
    // What the document given to the parse is followed by (the parse's input source reads it).
    MzMLPieces::Splice* splice = nullptr;
  };

  template <typename MapType>
  struct MzMLHandler<MapType>::PieceResult
  {
    struct Item
    {
      std::size_t lines_before = 0;
      bool pooled = false;
      SpectrumData spectrum;
      ChromatogramData chromatogram;
    };
    bool done = false;
    bool failed = false;
    // For a stream, what the items of one piece may come to decoded (0: no bound), and what
    // they come to so far.
    std::uint64_t byte_budget = 0;
    std::uint64_t held_bytes = 0;
    MzMLPieces::TextPosition range; // the position after the range, from line 1, column 1
    MzMLPieces::Splice splice;      // the range and the end tags after it
    std::vector<Log::Capture::Line> lines;
    std::deque<Item> items; // not a vector: growing one would copy every spectrum in it
  };

  template <typename MapType>
  std::uint64_t MzMLHandler<MapType>::piecesTaken()
  {
    return MzMLPieces::pieces_taken;
  }

  template <typename MapType>
  std::unique_ptr<xercesc::InputSource> MzMLHandler<MapType>::pieceSource_(const std::string& document)
  {
    if (!piece_ || piece_->splice == nullptr) return nullptr;
    binary_text_ = std::make_unique<BinaryTextDiverter>();
    return binary_text_->source(bounded_(std::make_unique<MzMLPieces::SpliceSource>(document, *piece_->splice)));
  }

  template <typename MapType>
  void MzMLHandler<MapType>::pieceIrregular_() const
  {
    throw PieceFailed(__FILE__, __LINE__, "pieceIrregular_");
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::pieceStart_(std::string_view qname, const String& tag, const MarkupAttributes& attributes)
  {
    PieceState& p = *piece_;
    ++p.starts;
    if (p.track_cut) p.qnames.emplace_back(qname);
    if (p.first && (tag == "spectrum" || tag == "chromatogram")) pieceIrregular_(); // the index forgot items
    if (p.waiting)
    {
      if (p.starts <= p.prefix_starts)
      {
        // The diverted texts stay in step.
        const std::string_view* id = tag == "binary" ? attributes.find(BinaryTextDiverter::attribute_utf8) : nullptr;
        String text;
        if (id != nullptr && !binary_text_->take(*id, text)) pieceIrregular_();
        return false;
      }
      p.waiting = false;
      if (p.slice)
      {
        // The open elements must be those of the cut, less the element just opened.
        const std::size_t depth = open_tag_stack_.size() - 1;
        if (depth != p.open_tags.size() || !std::equal(p.open_tags.begin(), p.open_tags.end(), open_tag_stack_.begin()))
          pieceIrregular_();
        // Those of the start tag just read have depth + 1.
        std::size_t outer = 0;
        while (outer < namespace_bindings_.size() && namespace_bindings_[outer].depth <= depth) ++outer;
        if (outer != p.bindings.size()) pieceIrregular_();
        for (std::size_t i = 0; i < outer; ++i)
        {
          const NamespaceBinding &a = namespace_bindings_[i], &b = p.bindings[i];
          if (a.prefix != b.prefix || a.uri != b.uri || a.depth != b.depth) pieceIrregular_();
        }
      }
      else if (p.on_resume)
      {
        const std::function<void()> resume = std::move(p.on_resume);
        p.on_resume = nullptr;
        resume();
      }
    }
    if (p.slice)
    {
      const std::size_t depth = open_tag_stack_.size();
      if (p.closed || depth <= p.list_depth) pieceIrregular_();
      if (depth == p.list_depth + 1 && tag != (p.spectra ? "spectrum" : "chromatogram")) pieceIrregular_();
    }
    return true;
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::pieceEnd_()
  {
    PieceState& p = *piece_;
    if (p.track_cut && !p.qnames.empty()) p.qnames.pop_back();
    if (p.waiting) return false;
    if (p.slice)
    {
      // The list's end tag, then those of its parents: all after the range.
      const std::size_t depth = open_tag_stack_.size() + 1;
      if (depth == p.list_depth)
      {
        if (p.closed) pieceIrregular_();
        p.closed = true;
        return false;
      }
      if (depth < p.list_depth)
      {
        if (!p.closed) pieceIrregular_();
        return false;
      }
    }
    return true;
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::pieceText_(std::string_view chars)
  {
    const PieceState& p = *piece_;
    if (p.waiting) return false;
    if (p.slice && p.closed)
    {
      if (chars.find_first_not_of(" \n\t\r") != std::string_view::npos) pieceIrregular_();
      return false;
    }
    return true;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::processingInstruction(const XMLCh* const target, const XMLCh* const /*data*/)
  {
    if (!piece_ || !piece_->track_cut || piece_->waiting) return;
    instruction(StringManager::toString(target));
  }

  template <typename MapType>
  void MzMLHandler<MapType>::instruction(std::string_view target)
  {
    if (!piece_ || !piece_->track_cut || piece_->waiting || target != MzMLPieces::cut_target) return;
    PieceState& p = *piece_;
    p.cut_reached = true;
    p.open_tags = open_tag_stack_;
    p.bindings = namespace_bindings_;
    p.prefix_starts = p.starts;
    p.list_depth = open_tag_stack_.size();
    const bool in_list = !open_tag_stack_.empty() && !skip_spectrum_ && !skip_chromatogram_ &&
                         open_tag_stack_.back() == (p.spectra ? "spectrumList" : "chromatogramList") &&
                         in_spectrum_list_ == p.spectra;
    p.cut_in_list = in_list;
    throw EndParsingSoftly(MzMLRead::source_path, __LINE__, "processingInstruction");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::mapPosition_(XMLFileLoc& line, XMLFileLoc& column) const
  {
    if (!piece_ || !piece_->mapped || line < piece_->doc_line) return;
    const PieceState& p = *piece_;
    if (line == p.doc_line)
    {
      if (column < p.doc_column) return;
      column = column - p.doc_column + p.file_column;
    }
    line = line - p.doc_line + p.file_line;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::error(const xercesc::SAXParseException& exception)
  {
    XMLFileLoc line = exception.getLineNumber(), column = exception.getColumnNumber();
    mapPosition_(line, column);
    XMLHandler::error(LOAD, StringManager::toString(exception.getMessage()), unsigned(line), unsigned(column));
  }

  template <typename MapType>
  void MzMLHandler<MapType>::warning(const xercesc::SAXParseException& exception)
  {
    XMLFileLoc line = exception.getLineNumber(), column = exception.getColumnNumber();
    mapPosition_(line, column);
    XMLHandler::warning(LOAD, StringManager::toString(exception.getMessage()), unsigned(line), unsigned(column));
  }

  // ------------------------------------------------------------------ items of pieces

  template <typename MapType>
  void MzMLHandler<MapType>::poolSpectrum_(SpectrumData&& record)
  {
    if (piece_ && piece_->slice)
    {
      // Decoded here, on the worker; the whole handler pools it where one pass would.
      typename PieceResult::Item item;
      item.lines_before = piece_->result->lines.size();
      item.pooled = !skip_spectrum_;
      holdInPiece_(record);
      if (item.pooled && file_options_.getFillData())
      {
        Log::Capture capture(record.decode_lines);
        try
        {
          decodeSpectrum_(record);
        }
        catch (const std::exception& e)
        {
          record.decode_failed = true;
          record.decode_failure = Exception::messageOf(e);
        }
        catch (...)
        {
          record.decode_failed = true;
          record.decode_failure = "unknown error";
        }
        record.data.clear();
        record.decoded = true;
      }
      item.spectrum = std::move(record);
      piece_->result->items.push_back(std::move(item));
      return;
    }
    spectrum_pool_bytes_ += MzMLRead::decodedBytes(record);
    spectrum_pool_.push_back(std::move(record));
    // Full by count, or by what it and the pool still being decoded come to.
    const std::uint64_t held = spectrum_pool_bytes_ + (pending_ ? pending_->bytes : 0);
    if (spectrum_pool_.size() >= file_options_.getMaxDataPoolSize() || held >= file_options_.getMaxDataPoolBytes())
    {
      finishPendingPool_();
      if (!startPendingPool_()) populateSpectraWithData();
    }
  }

  template <typename MapType>
  template <typename RecordT>
  void MzMLHandler<MapType>::holdInPiece_(const RecordT& record)
  {
    PieceResult& result = *piece_->result;
    if (result.byte_budget == 0) return;
    // Decoded one by one, each item keeps its peaks and not its arrays: about half the estimate.
    result.held_bytes += MzMLRead::decodedBytes(record) / 2;
    // Pieces decoded ahead would hold more than a stream may: this one is read in one pass.
    if (result.held_bytes > result.byte_budget) throw PieceFailed(__FILE__, __LINE__, "holdInPiece_");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::poolChromatogram_(ChromatogramData&& record)
  {
    if (piece_ && piece_->slice)
    {
      typename PieceResult::Item item;
      item.lines_before = piece_->result->lines.size();
      item.pooled = !skip_chromatogram_;
      holdInPiece_(record);
      if (item.pooled && file_options_.getFillData())
      {
        Log::Capture capture(record.decode_lines);
        try
        {
          decodeChromatogram_(record);
        }
        catch (const std::exception& e)
        {
          record.decode_failed = true;
          record.decode_failure = Exception::messageOf(e);
        }
        catch (...)
        {
          record.decode_failed = true;
          record.decode_failure = "unknown error";
        }
        record.data.clear();
        record.decoded = true;
      }
      item.chromatogram = std::move(record);
      piece_->result->items.push_back(std::move(item));
      return;
    }
    chromatogram_pool_bytes_ += MzMLRead::decodedBytes(record);
    chromatogram_pool_.push_back(std::move(record));
    if (chromatogram_pool_.size() >= file_options_.getMaxDataPoolSize() ||
        chromatogram_pool_bytes_ >= file_options_.getMaxDataPoolBytes())
      populateChromatogramsWithData();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::takePiece_(PieceResult& result, bool spectra)
  {
    std::size_t line = 0;
    auto replayUpTo = [&](std::size_t end) {
      if (end <= line) return;
      const std::vector<Log::Capture::Line> part(result.lines.begin() + std::ptrdiff_t(line),
                                                 result.lines.begin() + std::ptrdiff_t(end));
      Log::Capture::replay(part);
      line = end;
    };
    // The items go into the pools as the whole handler would have put them there itself;
    // piece_ is put aside meanwhile, so that they are pooled, not taken for a piece's.
    std::unique_ptr<PieceState> state = std::move(piece_);
    struct Restore
    {
      std::unique_ptr<PieceState>& slot;
      std::unique_ptr<PieceState>& state;
      ~Restore() { slot = std::move(state); }
    } restore{piece_, state};
    for (typename PieceResult::Item& item : result.items)
    {
      replayUpTo(item.lines_before);
      if (spectra)
      {
        if (item.pooled) poolSpectrum_(std::move(item.spectrum));
        ++spectrum_counter_;
        progress_logger_.setProgress(spectrum_counter_);
      }
      else
      {
        if (item.pooled) poolChromatogram_(std::move(item.chromatogram));
        ++chromatogram_counter_;
        progress_logger_.setProgress(chromatogram_counter_);
      }
    }
    replayUpTo(result.lines.size());
    result.items.clear();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::readPiece_(const MzMLHandler& whole, const PieceState& cut, const std::string& document,
                                        const PieceParsers& parsers, PieceResult& result)
  {
    // The header's records, as the whole handler has them at the cut (it waits meanwhile).
    param_groups_by_id_ = whole.param_groups_by_id_;
    source_files_by_id_ = whole.source_files_by_id_;
    samples_by_id_ = whole.samples_by_id_;
    software_by_id_ = whole.software_by_id_;
    instruments_by_id_ = whole.instruments_by_id_;
    instrument_order_ = whole.instrument_order_;
    source_file_order_ = whole.source_file_order_;
    processing_by_id_ = whole.processing_by_id_;
    default_processing_ref_ = whole.default_processing_ref_;
    current_ref_id_ = whole.current_ref_id_;
    in_spectrum_list_ = whole.in_spectrum_list_;
    selected_ion_counter_ = whole.selected_ion_counter_;
    // The item counters are not taken: the whole handler counts on while it takes earlier
    // pieces (takePiece_), and a piece's items are counted when they are taken.

    auto state = std::make_unique<PieceState>();
    state->waiting = true;
    state->slice = true;
    state->spectra = cut.spectra;
    state->prefix_starts = cut.prefix_starts;
    state->list_depth = cut.list_depth;
    state->open_tags = cut.open_tags;
    state->bindings = cut.bindings;
    state->result = &result;
    state->splice = &result.splice;
    piece_ = std::move(state);

    MapType untouched;
    try
    {
      Log::Capture capture(result.lines);
      parsers.buffer(document, *this);
      result.failed =
        !piece_->closed || piece_->waiting || !result.splice.complete || !(*experiment_ == untouched);
    }
    catch (...)
    {
      result.failed = true;
    }
    if (result.failed)
    {
      result.items.clear();
      result.lines.clear();
    }
  }

  // ------------------------------------------------------------------ the read

  template <typename MapType>
  bool MzMLHandler<MapType>::piecesPossible_(const String& filename, const PeakFileOptions& options)
  {
    if (options.getMetadataOnly() || options.getSizeOnly() || WorkerPool::threadCount() < 2) return false;
    // A pipe or a device is refused by the parse; opening it here could wait for a writer.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(std::filesystem::path(filename.c_str()), ignored)) return false;
    std::ifstream in(filename.c_str(), std::ios::binary);
    char magic[2] = {0, 0};
    if (!in || !in.read(magic, 2)) return false;
    return !(magic[0] == '\x1f' && magic[1] == '\x8b') || MzMLPieces::openIndexedGzip(filename) != nullptr;
  }

  template <typename MapType>
  struct MzMLHandler<MapType>::PiecePlan
  {
    struct Phase
    {
      bool spectra = true;
      std::vector<std::uint64_t> cuts; // the last is read by the whole handler
    };
    std::vector<Phase> phases;
    std::string prefix; // the document up to the first cut
    std::shared_ptr<GzipRandomAccess> gzip; // what the offsets are read from, for a gzip file
    bool utf8 = true, ascii = false;
  };

  template <typename MapType>
  std::shared_ptr<const typename MzMLHandler<MapType>::PiecePlan> MzMLHandler<MapType>::planPieces_(const String& filename,
                                                                                                    std::size_t min_range)
  {
    // The offsets of the index, the cuts checked to point at their items. What the index reader
    // logs (a rebuilt index) is its own business, not the read's.
    auto plan = std::make_shared<PiecePlan>();
    std::vector<typename PiecePlan::Phase>& phases = plan->phases;
    std::vector<Log::Capture::Line> ignored;
    Log::Capture capture(ignored);
    try
    {
      if (MzMLPieces::gzipped(filename) && !(plan->gzip = MzMLPieces::openIndexedGzip(filename))) return nullptr;
      IndexedMzMLFile index;
      index.openFile(filename);
      if (!index.getParsingSuccess()) return nullptr;
      for (int attempt = 0; attempt < 2 && phases.empty(); ++attempt)
      {
        const bool valid = index.hasValidIndex();
        std::uint64_t previous = 0;
        for (const bool spectra : {true, false})
        {
          const int n = int(spectra ? index.getNrSpectra() : index.getNrChromatograms());
          typename PiecePlan::Phase phase;
          phase.spectra = spectra;
          std::vector<int> ids;
          for (int j = 0; j < n; ++j)
          {
            const std::uint64_t at = spectra ? index.getSpectrumOffset(j) : index.getChromatogramOffset(j);
            if (at <= previous && !(phase.cuts.empty() && phases.empty() && previous == 0)) break;
            if (j == n - 1 || phase.cuts.empty() || at >= phase.cuts.back() + min_range)
            {
              phase.cuts.push_back(at);
              ids.push_back(j);
            }
            previous = at;
          }
          if (phase.cuts.size() < 2) continue;
          for (int id : ids) spectra ? (void)index.getSpectrumDocument(id) : (void)index.getChromatogramDocument(id);
          if (index.hasValidIndex() != valid) break; // the offsets have been rebuilt: choose again
          phases.push_back(std::move(phase));
        }
        if (index.hasValidIndex() != valid) phases.clear();
      }
      if (phases.empty()) return nullptr;

      // The document's start: no document type (entities could stand for anything), an encoding
      // whose bytes the cuts can be found in, no cut mark of its own.
      std::string& prefix = plan->prefix;
      if (!MzMLPieces::readRange(filename, plan->gzip.get(), 0, phases.front().cuts.front(), prefix)) return nullptr;
      if (prefix.find("<!DOCTYPE") != std::string::npos || prefix.find("varnel-cut") != std::string::npos ||
          !MzMLPieces::plainEncoding(prefix, plan->utf8, plan->ascii))
        return nullptr;
      if (plan->utf8 && !MzMLPieces::fileEncodedAsDeclared(filename, plan->gzip.get(), phases.front().cuts.front(), plan->ascii))
        return nullptr;
    }
    catch (...)
    {
      return nullptr;
    }
    return plan;
  }

  template <typename MapType>
  std::future<std::shared_ptr<const typename MzMLHandler<MapType>::PiecePlan>>
  MzMLHandler<MapType>::planAhead(const String& filename, const PeakFileOptions& options, std::size_t min_range)
  {
    if (!piecesPossible_(filename, options)) return {};
    try
    {
      return std::async(std::launch::async, [filename, min_range] {
        // The pieces' workers are started now, to be running on processors of their own by the
        // time the pieces come.
        WorkerPool::instance().prepare(WorkerPool::threadCount());
        return planPieces_(filename, min_range);
      });
    }
    catch (const std::system_error&)
    {
      return {}; // no thread to be had: the read plans itself
    }
  }

  /// What the phases of one read in pieces share.
  template <typename MapType>
  struct MzMLHandler<MapType>::PieceRun
  {
    const String& filename;
    const PiecePlan& plan;
    const PieceParsers& parsers;
    unsigned threads = 1;
    std::string prefix;               // the document up to the first cut of the phase being read
    MzMLPieces::TextPosition file_at; // where the next cut is in the file
  };

  /// One list read in pieces: the cut as the whole handler met it, the pieces' results and what
  /// the workers and the taking thread share.
  template <typename MapType>
  struct MzMLHandler<MapType>::PiecePhase
  {
    static constexpr std::size_t none = std::size_t(-1);

    PiecePhase(PieceRun& run_, std::size_t index_, const PieceState& at_cut) :
      run(run_), index(index_), cuts(run_.plan.phases[index_].cuts), spectra(run_.plan.phases[index_].spectra),
      last(index_ + 1 == run_.plan.phases.size()), cut(at_cut), window(run_.threads + 2)
    {
      doc_at.advance(run.prefix.data(), run.prefix.size(), run.plan.utf8);
      cut.spectra = spectra;
      // When the cut is not in the list, the rest is read in one pass.
      pieces = cut.cut_in_list;
      for (auto q = cut.qnames.rbegin(); pieces && q != cut.qnames.rend(); ++q)
      {
        if (!std::all_of(q->begin(), q->end(), [](char c) { return c > 0; })) pieces = false;
        end_tags += "</" + *q + ">";
      }
      if (pieces && cut.qnames.size() != cut.open_tags.size()) pieces = false;
      n_pieces = pieces ? cuts.size() - 1 : 0;
      results.resize(n_pieces);
      for (auto& r : results) r = std::make_unique<PieceResult>();
    }

    PieceRun& run;
    const std::size_t index;
    const std::vector<std::uint64_t>& cuts; // the last is read by the whole handler
    const bool spectra;
    const bool last;
    MzMLPieces::TextPosition doc_at; // the position after the prefix in the documents parsed
    PieceState cut;
    bool pieces = false;
    std::string end_tags; // what closes the elements open at the cut
    std::size_t n_pieces = 0;
    std::size_t resume_from = none; // the piece the whole handler reads on from, when one failed
    std::vector<std::unique_ptr<PieceResult>> results;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t taken = 0;      // pieces handed on so far
    std::uint64_t streamed = 0; // bytes of pieces handed to a consumer since memory was released
    bool stop = false;
    const std::size_t window;
    std::atomic<std::size_t> next{0};
  };

  template <typename MapType>
  typename MzMLHandler<MapType>::PieceOutcome MzMLHandler<MapType>::readInPieces(const String& filename,
                                                                                 const PieceParsers& parsers,
                                                                                 std::size_t min_range)
  {
    std::future<std::shared_ptr<const PiecePlan>> ahead = std::move(plan_ahead_);
    if (!ahead.valid() && !piecesPossible_(filename, file_options_)) return PieceOutcome::not_tried;
    const std::shared_ptr<const PiecePlan> plan = ahead.valid() ? ahead.get() : planPieces_(filename, min_range);
    if (!plan) return PieceOutcome::not_tried;
    if (!readPrefix_(*plan, parsers)) return PieceOutcome::start_again;

    PieceRun run{filename, *plan, parsers, WorkerPool::threadCount(), plan->prefix, {}};
    run.file_at.advance(run.prefix.data(), run.prefix.size(), plan->utf8);
    for (std::size_t p = 0; p < plan->phases.size(); ++p)
    {
      if (!readPhase_(run, p)) break;
    }
    piece_.reset();
    return PieceOutcome::read;
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::readPrefix_(const PiecePlan& plan, const PieceParsers& parsers)
  {
    // The first parse, up to the cut. Its lines are held back: when it cannot reach the cut, the
    // file is read again in one pass, which logs them itself.
    auto state = std::make_unique<PieceState>();
    state->first = true;
    state->track_cut = true;
    state->spectra = plan.phases.front().spectra;
    piece_ = std::move(state);
    std::vector<Log::Capture::Line> lines;
    try
    {
      Log::Capture capture(lines);
      parsers.buffer(plan.prefix + MzMLPieces::cut_mark, *this);
    }
    catch (const PieceFailed&)
    {
      piece_.reset();
      return false;
    }
    catch (...)
    {
      piece_.reset();
      Log::Capture::replay(lines);
      throw;
    }
    Log::Capture::replay(lines);
    if (!piece_->cut_reached)
    {
      piece_.reset();
      return false;
    }
    return true;
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::readPhase_(PieceRun& run, std::size_t p)
  {
    PiecePhase phase(run, p, *piece_);
    // The pieces are parsed on the workers while this thread takes them (each piece catches
    // its own failures).
    WorkerPool::Begun parsing = phase.n_pieces > 0 ? WorkerPool::instance().begin(run.threads, run.threads,
                                                                                   [this, &phase](std::size_t) {
                                                                                     parsePieces_(phase);
                                                                                   })
                                                   : WorkerPool::Begun();
    struct Join
    {
      PiecePhase& phase;
      WorkerPool::Begun& parsing;
      void operator()()
      {
        {
          std::lock_guard<std::mutex> lock(phase.mutex);
          phase.stop = true;
        }
        phase.changed.notify_all();
        try
        {
          parsing.wait();
        }
        catch (...)
        {
        }
      }
      ~Join() { (*this)(); }
    } join{phase, parsing};

    if (!phase.pieces)
    {
      readOn_(phase, 0, false);
      return false;
    }
    try
    {
      readOn_(phase, phase.cuts.size() - 1, true);
    }
    catch (const PieceFailed&)
    {
      // A piece that failed: from its start on, one pass (pieces taken so far stay taken).
      // The workers are stopped first: they read this handler's records.
      join();
      if (phase.resume_from == PiecePhase::none)
      {
        throw Exception::ParseError(__FILE__, __LINE__, "readInPieces", run.filename,
                                    "'" + run.filename + "' could not be read on from a cut");
      }
      readOn_(phase, phase.resume_from, false);
      return false;
    }
    // The document may end before the next list (its error raised).
    if (phase.last || !piece_->cut_reached) return false;
    // The next phase reads on from here: its prefix is what this document held before the mark
    // (the workers, which read the prefix, have all ended).
    join();
    std::string tail_bytes;
    MzMLPieces::readRange(run.filename, run.plan.gzip.get(), phase.cuts.back(), run.plan.phases[p + 1].cuts.front(), tail_bytes);
    run.prefix += tail_bytes;
    run.file_at.advance(tail_bytes.data(), tail_bytes.size(), run.plan.utf8);
    piece_->waiting = false;
    return true;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::parsePieces_(PiecePhase& phase)
  {
    const PieceRun& run = phase.run;
    std::size_t k;
    while ((k = phase.next.fetch_add(1)) < phase.n_pieces)
    {
      {
        std::unique_lock<std::mutex> lock(phase.mutex);
        phase.changed.wait(lock, [&] { return phase.stop || k < phase.taken + phase.window; });
        if (phase.stop) return;
      }
      PieceResult& r = *phase.results[k];
      r.splice.file = run.filename;
      r.splice.begin = phase.cuts[k];
      r.splice.end = phase.cuts[k + 1];
      r.splice.gzip = run.plan.gzip;
      r.splice.tail = phase.end_tags;
      r.splice.utf8 = run.plan.utf8;
      r.splice.position = &r.range;
      // The pieces in the window share the stream's budget.
      if (data_consumer_ != nullptr)
        r.byte_budget = std::max<std::uint64_t>(1, file_options_.getMaxDataPoolBytes() / phase.window);
      {
        MapType scratch;
        ProgressLogger quiet;
        MzMLHandler handler(scratch, file_name_, handler_version_, quiet);
        handler.setOptions(file_options_);
        handler.readPiece_(*this, phase.cut, run.prefix, run.parsers, r);
      }
      {
        std::lock_guard<std::mutex> lock(phase.mutex);
        r.done = true;
      }
      phase.changed.notify_all();
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::takeParsedPieces_(PiecePhase& phase)
  {
    // In order; stops at the first that failed (read on from its start).
    MzMLPieces::TextPosition& file_at = phase.run.file_at;
    for (std::size_t k = 0; k < phase.n_pieces; ++k)
    {
      PieceResult* r;
      {
        std::unique_lock<std::mutex> lock(phase.mutex);
        phase.changed.wait(lock, [&] { return phase.results[k]->done; });
        r = phase.results[k].get();
      }
      if (r->failed)
      {
        phase.resume_from = k;
        throw PieceFailed(__FILE__, __LINE__, "readInPieces");
      }
      takePiece_(*r, phase.spectra);
      ++MzMLPieces::pieces_taken;
      if (data_consumer_ != nullptr &&
          (phase.streamed += phase.cuts[k + 1] - phase.cuts[k]) >= MzMLPieces::release_every)
      {
        MzMLPieces::releaseFreeMemory();
        phase.streamed = 0;
      }
      // The position of the next cut, for the positions of what follows.
      if (r->range.line > 1)
      {
        file_at.line += r->range.line - 1;
        file_at.column = r->range.column;
      }
      else
      {
        file_at.column += r->range.column - 1;
      }
      phase.results[k].reset();
      {
        std::lock_guard<std::mutex> lock(phase.mutex);
        phase.taken = k + 1;
      }
      phase.changed.notify_all();
    }
    phase.resume_from = phase.n_pieces;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::readOn_(PiecePhase& phase, std::size_t from, bool with_pieces)
  {
    // The whole handler reads on from the last cut (or from the first piece that failed), the
    // prefix passed over, positions after it given in the file's lines.
    PieceRun& run = phase.run;
    const bool one_pass = !with_pieces;
    auto state = std::make_unique<PieceState>();
    state->waiting = true;
    state->last_resort = one_pass;
    state->track_cut = with_pieces && !phase.last;
    state->spectra = state->track_cut ? run.plan.phases[phase.index + 1].spectra : phase.spectra;
    state->prefix_starts = phase.cut.prefix_starts;
    state->doc_line = phase.doc_at.line;
    state->doc_column = phase.doc_at.column;
    state->on_resume = [this, &phase, with_pieces] {
      if (with_pieces) takeParsedPieces_(phase);
      piece_->mapped = true;
      piece_->file_line = phase.run.file_at.line;
      piece_->file_column = phase.run.file_at.column;
    };
    MzMLPieces::Splice splice;
    state->splice = &splice;
    piece_ = std::move(state);
    struct Unsplice
    {
      std::unique_ptr<PieceState>& piece;
      ~Unsplice()
      {
        if (piece) piece->splice = nullptr; // the splice ends with this parse
      }
    } unsplice{piece_};
    open_tag_stack_.clear();
    namespace_bindings_.clear();
    if (phase.index == 0 && one_pass && from == 0)
    {
      piece_->splice = nullptr;
      run.parsers.file(*this); // the prefix and the rest: the file itself
      return;
    }
    const bool to_end = one_pass || phase.last;
    splice.file = run.filename;
    splice.begin = phase.cuts[from];
    splice.gzip = run.plan.gzip;
    if (to_end)
    {
      std::error_code failed;
      splice.end = splice.gzip ? splice.gzip->size()
                               : std::filesystem::file_size(std::filesystem::path(run.filename.c_str()), failed);
      if (failed || splice.end < splice.begin)
        throw Exception::FileNotReadable(__FILE__, __LINE__, "readInPieces", run.filename);
    }
    else
    {
      splice.end = run.plan.phases[phase.index + 1].cuts.front();
      splice.tail = MzMLPieces::cut_mark;
    }
    run.parsers.buffer(run.prefix, *this); // the prefix, then the bytes from the cut
  }
}
