// MGF peak lists: a line reader over plain or gzip text, the block parser, and the block writer.

#include <varnel/FORMAT/MGFFile.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/system/AtomicOutputFile.h>
#include <varnel/core/system/File.h>
#include <varnel/core/system/GzipOutputBuffer.h>
#include <varnel/core/system/GzipReader.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <locale>
#include <string_view>
#include <vector>

namespace Varnel
{
  namespace
  {
    // Turns MGF text into spectra for a consumer, and spectra back into MGF text. On reading,
    // transform runs a Parser that pulls lines from a LineReader, takes the keys at once and holds
    // peak text back in pending blocks; flush_ parses those on the worker pool and delivers them
    // in file order. load takes the same path with a Collector as consumer. On writing, the run's
    // keys go out once, ahead of the first block, and losses are gathered for one warning.
    // Whichever of close and discard comes first sets done_, and later calls of both do nothing.
    constexpr const char* SRC = "FORMAT/MGFFile";
    // A line longer than this is no MGF line: it is refused rather than buffered without end.
    constexpr std::size_t kMaxLine = std::size_t(64) << 20;

    /// Lines of a plain or gzip-compressed file, read a chunk at a time.
    class LineReader
    {
    public:
      // After construction exactly one of gzip_ and plain_ is set. fill_ picks its source by
      // gzip_, and the destructor closes plain_ only when it was opened.
      explicit LineReader(const String& filename) : filename_(filename), buffer_(std::size_t(1) << 20)
      {
        if (!File::exists(filename)) throw Exception::FileNotFound(SRC, __LINE__, "<unknown>", filename);
        if (GzipReader::isGzip(filename))
        {
          gzip_ = std::make_unique<GzipReader>(filename);
          return;
        }
        // Binary mode keeps the bytes as they are on every platform; the '\r' of a CRLF line end
        // is removed in strip_.
        plain_ = std::fopen(filename.c_str(), "rb");
        if (!plain_) throw Exception::FileNotReadable(SRC, __LINE__, "<unknown>", filename);
      }
      ~LineReader()
      {
        if (plain_) std::fclose(plain_);
      }
      // A copy would hold the same FILE pointer, and both destructors would close it.
      LineReader(const LineReader&) = delete;
      LineReader& operator=(const LineReader&) = delete;

      /// The next line without its end of line; false at the end of the file.
      bool next(std::string_view& line)
      {
        // Each round either finds a whole line in the buffer, ends at the end of the file, or
        // reads more and searches again. The view handed out points into buffer_, so it holds only
        // until the following call, which may move or reallocate the bytes.
        for (;;)
        {
          const char* begin = buffer_.data() + start_;
          const char* end = buffer_.data() + filled_;
          if (const void* nl = std::memchr(begin, '\n', std::size_t(end - begin)))
          {
            const char* stop = static_cast<const char*>(nl);
            start_ = std::size_t(stop + 1 - buffer_.data());
            line = strip_(begin, stop);
            ++line_number_;
            return true;
          }
          // Checked only after the search for '\n' failed, so lines still buffered when the source
          // ran dry are all returned first.
          if (eof_)
          {
            if (begin == end) return false;
            // The last line may lack a '\n'. It is returned once: with start_ at filled_, the next
            // call finds begin == end and reports the end of the file.
            start_ = filled_;
            line = strip_(begin, end);
            ++line_number_;
            return true;
          }
          fill_();
        }
      }

      // Counts from 1 and names the line last returned by next; 0 before the first call. Blank and
      // comment lines count as well, so the number matches what an editor shows.
      std::uint64_t lineNumber() const { return line_number_; }

    private:
      static std::string_view strip_(const char* begin, const char* end)
      {
        // Only one '\r' directly before the line end is dropped. The test for an empty range comes
        // first, since end[-1] of an empty line would lie before it.
        if (end > begin && end[-1] == '\r') --end;
        return {begin, std::size_t(end - begin)};
      }

      void fill_()
      {
        // Keep the unfinished line at the front, and make room when one line fills the buffer.
        const std::size_t rest = filled_ - start_;
        std::memmove(buffer_.data(), buffer_.data() + start_, rest);
        start_ = 0;
        filled_ = rest;
        // Still full after the move means that one unfinished line takes up the whole buffer. It
        // doubles from 1 MiB through 2, 4 and so on to 64 MiB; a line that fills even that without
        // a '\n' is refused.
        if (filled_ == buffer_.size())
        {
          if (buffer_.size() >= kMaxLine)
          {
            throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename_,
                                        "line " + std::to_string(line_number_ + 1) + " of '" + filename_ +
                                            "' is longer than " + std::to_string(kMaxLine) + " bytes: not MGF text");
          }
          buffer_.resize(buffer_.size() * 2);
        }
        // Never zero here, because a full buffer was either doubled or refused above. Hence a read
        // of 0 bytes means the end of the input or an error, not a lack of room.
        const std::size_t room = buffer_.size() - filled_;
        const std::size_t got = gzip_ ? gzip_->read(buffer_.data() + filled_, room)
                                      : std::fread(buffer_.data() + filled_, 1, room, plain_);
        if (got == 0)
        {
          // fread returns 0 both at the end of the file and on an error; only ferror tells them
          // apart. Without this check a failing disc would look like a shorter file.
          if (plain_ && std::ferror(plain_))
          {
            throw Exception::FileNotReadable(SRC, __LINE__, "<unknown>", filename_, "read error");
          }
          eof_ = true;
        }
        filled_ += got;
      }

      String filename_;
      std::unique_ptr<GzipReader> gzip_;
      std::FILE* plain_ = nullptr;
      std::vector<char> buffer_;
      // The bytes from start_ up to filled_ are read but not yet returned; start_ never exceeds
      // filled_, nor filled_ the size of buffer_.
      std::size_t start_ = 0;
      std::size_t filled_ = 0;
      bool eof_ = false;
      std::uint64_t line_number_ = 0;
    };

    std::string_view trim(std::string_view s)
    {
      const auto blank = [](char c) { return c == ' ' || c == '\t'; };
      while (!s.empty() && blank(s.front())) s.remove_prefix(1);
      while (!s.empty() && blank(s.back())) s.remove_suffix(1);
      return s;
    }

    bool equalsNoCase(std::string_view a, std::string_view b)
    {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
      {
        // toupper is undefined for negative values other than EOF, which a plain char above 127
        // can be, so each byte goes through unsigned char.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
      }
      return true;
    }

    /// One number at the front of `s` (a leading '+' allowed), C notation; advances past it.
    template <typename T>
    bool readNumber(std::string_view& s, T& value)
    {
      const char* p = s.data();
      const char* end = p + s.size();
      // from_chars takes a leading '-' but no '+', so the '+' is stepped over by hand.
      if (p != end && *p == '+') ++p;
      const auto [stop, ec] = std::from_chars(p, end, value);
      // A number outside the range of T fails like text that is no number: 1e39 is read as a
      // double but refused as a float.
      if (ec != std::errc() || stop == p) return false;
      // Measured from s.data() and not from p, so that a skipped '+' is removed too: "+12 7" loses
      // three characters and leaves " 7".
      s.remove_prefix(std::size_t(stop - s.data()));
      return true;
    }

    /// Skips blanks; false when there were none and text follows (numbers run together).
    bool skipBlanks(std::string_view& s)
    {
      std::size_t n = 0;
      while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
      s.remove_prefix(n);
      // An empty rest counts as success, so a caller that needs a further number has to test for
      // empty itself, as peakLine_ does.
      return n > 0 || s.empty();
    }

    /// "2+", "3-", "+2", "2", "2+ and 3+", "2+,3+": the charges, in their order.
    bool parseCharges(std::string_view text, std::vector<int>& charges)
    {
      charges.clear();
      // One charge is taken off the front in each round. For "2+ and 3+" the first round finds "
      // and " at 2, so cut is 2 and skip 5: "2+" gives 2, and removing 7 characters leaves "3+".
      // The second round finds no separator, cut equals the size, and the result is {2, 3}.
      while (true)
      {
        text = trim(text);
        std::size_t cut = text.size();
        std::size_t skip = 0;
        const std::size_t comma = text.find(',');
        const std::size_t word = text.find(" and ");
        // find gives npos, the largest size_t, when there is no match, so these comparisons pick
        // the nearer separator and leave cut at the end of the text when neither occurs.
        if (comma < cut) cut = comma, skip = 1;
        if (word < cut) cut = word, skip = 5;
        std::string_view one = trim(text.substr(0, cut));
        int sign = 1;
        // A sign behind the number is looked for before one in front, and only one is removed.
        // "3-" and "-3" both give -3, while "-3+" keeps its '-' and is refused below as not
        // positive.
        if (!one.empty() && (one.back() == '+' || one.back() == '-'))
        {
          sign = one.back() == '-' ? -1 : 1;
          one.remove_suffix(1);
        }
        else if (!one.empty() && (one.front() == '+' || one.front() == '-'))
        {
          sign = one.front() == '-' ? -1 : 1;
          one.remove_prefix(1);
        }
        int value = 0;
        const auto [stop, ec] = std::from_chars(one.data(), one.data() + one.size(), value);
        // The number must use up the whole piece and be above zero, so "2x", "0" and the empty
        // piece after the comma of "2+," are all refused. On failure charges may already hold the
        // values before the bad one, so callers must not use it.
        if (one.empty() || ec != std::errc() || stop != one.data() + one.size() || value <= 0) return false;
        charges.push_back(sign * value);
        if (cut == text.size()) return true;
        text.remove_prefix(cut + skip);
      }
    }

    /// Whether `value` lies in [min, max) of `range`; a value that is not a number is in every range.
    bool inHalfOpen(const DInterval<1>& range, double value)
    {
      // Written with negated comparisons because any comparison with NaN is false: both negations
      // then hold and NaN passes. The lower bound is inside the range and the upper one is not, so
      // [10, 20) takes 10 and refuses 20.
      return !(value < range.lowerCorner()[0]) && !(value >= range.upperCorner()[0]);
    }

    /// The native id within a converter's title ("... NativeID:\"scan=3\""), or empty.
    std::string_view nativeIdInTitle(std::string_view title)
    {
      constexpr std::string_view tag = "NativeID:\"";
      const std::size_t at = title.find(tag);
      if (at == std::string_view::npos) return {};
      const std::size_t from = at + tag.size();
      const std::size_t to = title.find('"', from);
      // Without a closing quote the id may have been cut short, so none is reported and keyLine_
      // uses the whole title as the id.
      if (to == std::string_view::npos) return {};
      return title.substr(from, to - from);
    }

    /// Reads blocks and hands each spectrum over as soon as its END IONS is read.
    class Parser
    {
    public:
      using SpectrumType = MGFFile::MapType::SpectrumType;

      Parser(const String& filename, const PeakFileOptions& options, MGFFile::Consumer& consumer)
        : filename_(filename), options_(options), lines_(filename), consumer_(consumer)
      {
      }

      void run()
      {
        try
        {
          // Reading and delivering overlap: endBlock_ calls flush_ whenever a batch is full, so
          // the consumer may already hold many spectra when an error is found further down the
          // file.
          readLines_();
        }
        catch (const Exception::ParseError&)
        {
          // A bad peak of a block read earlier comes first in the file: its error is the one raised.
          flush_();
          throw;
        }
        // Delivers the last batch, which as a rule has not reached either limit. After a
        // metadata-only read only the open block is pending, and flush_ leaves that one alone.
        flush_();
      }

    private:
      /// A block read but not yet handed over: its peak lines are parsed by the pool, several
      /// blocks at a time, since turning their text into numbers is most of the work.
      struct Pending
      {
        SpectrumType spectrum;
        std::string peak_text; ///< the block's lines from its first peak on, as read
        // Number in the file of the first line of peak_text. parsePeaks_ counts on from here, so
        // errors found on a pool thread still name the right line.
        std::uint64_t first_line = 0;
        // Set by the pool thread that parsed this block and read by flush_ once forEach is done;
        // null when the peaks were good.
        std::exception_ptr error;
      };
      // Held back at most: the text of this many bytes or blocks (memory stays flat).
      static constexpr std::size_t kBatchBytes = std::size_t(4) << 20;
      static constexpr std::size_t kBatchBlocks = 512;

      void readLines_()
      {
        std::string_view line;
        while (lines_.next(line))
        {
          // The untrimmed line is kept beside the trimmed one, because peak_text stores lines as
          // read. Both are views into the reader's buffer and must be copied before the next call
          // of next.
          const std::string_view raw = line;
          line = trim(line);
          if (in_block_ && !current_().peak_text.empty())
          {
            // Kept whole from the first peak on, so that the parse of the text counts its lines.
            std::string& text = current_().peak_text;
            text.append(raw.data(), raw.size());
            text += '\n';
          }
          // The test for empty has to come first: isComment_ looks at the first character.
          if (line.empty() || isComment_(line)) continue;
          if (in_block_) blockLine_(line, raw);
          else outsideLine_(line);
          // settings_given_ turns true at the first BEGIN IONS, when the consumer has received the
          // run settings. A metadata-only read can stop there, without reading any block.
          if (settings_given_ && options_.getMetadataOnly()) return;
        }
        // The file ended inside a block. The error names the line of its BEGIN IONS, since that is
        // where the reader of the message has to look.
        if (in_block_)
        {
          fail_(block_start_, "the block begun here has no END IONS (the file ends at line " +
                                  std::to_string(lines_.lineNumber()) + ")");
        }
        if (blocks_ == 0)
        {
          throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename_,
                                      "'" + filename_ + "' holds no BEGIN IONS: not an MGF file");
        }
      }

      // Valid only while pending_ is not empty, which holds from BEGIN IONS until endBlock_
      // flushes. The reference must not be kept across the next BEGIN IONS, since emplace_back may
      // move the elements.
      Pending& current_() { return pending_.back(); }
      SpectrumType& spectrum_() { return pending_.back().spectrum; }

      /// Parses the peaks of the pending blocks and hands them over in file order; the first
      /// error in file order is raised after the blocks before it have been handed over.
      void flush_()
      {
        // The block still being read is the last element and stays behind; its peaks are not
        // complete yet. When run flushes after an error inside a block, that broken block is
        // therefore not delivered.
        const std::size_t complete = in_block_ ? pending_.size() - 1 : pending_.size();
        if (complete == 0) return;
        // Taken out first: after an error nothing of this batch is left to hand over twice.
        std::vector<Pending> batch(std::make_move_iterator(pending_.begin()),
                                   std::make_move_iterator(pending_.begin() + std::ptrdiff_t(complete)));
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(complete));
        batch_bytes_ = 0;
        // Each task touches only its own block and otherwise reads shared options, so no lock is
        // needed. Exceptions are stored instead of leaving the task, because the tasks may finish
        // in any order while the first error of the file has to win.
        WorkerPool::instance().forEach(batch.size(), [this, &batch](std::size_t i) {
          try
          {
            parsePeaks_(batch[i]);
          }
          catch (...)
          {
            batch[i].error = std::current_exception();
          }
        });
        // Runs on the calling thread, so a consumer needs no locking of its own. If block 3 of 5
        // has an error, blocks 1 and 2 are delivered first, and 4 and 5 are dropped with the
        // batch.
        for (Pending& block : batch)
        {
          if (block.error) std::rethrow_exception(block.error);
          deliver_(block.spectrum);
        }
      }

      void parsePeaks_(Pending& block) const
      {
        const std::string& text = block.peak_text;
        SpectrumType& spectrum = block.spectrum;
        // One '\n' per stored line gives an upper bound on the number of peaks; blank lines,
        // comments and keys make the real number smaller.
        if (options_.getFillData()) spectrum.reserve(std::size_t(std::count(text.begin(), text.end(), '\n')));
        std::uint64_t line_number = block.first_line;
        // The line number advances on skipped lines too, because it sits in the loop header that
        // continue passes through. Every stored line ends in '\n', so the search for it succeeds.
        for (std::size_t from = 0; from < text.size(); ++line_number)
        {
          const std::size_t to = text.find('\n', from);
          const std::string_view line = trim(std::string_view(text).substr(from, to - from));
          from = to + 1;
          // Keys and comments among the peaks were taken when the block was read.
          if (line.empty() || isComment_(line) || line.find('=') != std::string_view::npos) continue;
          peakLine_(line, line_number, spectrum);
        }
        // Assigning a new string lets the text go as soon as it is parsed, while the other blocks
        // of the batch are still being worked on.
        block.peak_text = std::string();
      }

      void deliver_(SpectrumType& spectrum)
      {
        // Every spectrum of this reader has level 2, so a choice of levels without 2 delivers
        // none. The filters come after the parse, hence a broken peak in a block that would be
        // filtered out still raises an error.
        if (options_.hasMSLevels() && !options_.containsMSLevel(2)) return;
        if (options_.hasRTRange() && !inHalfOpen(options_.getRTRange(), spectrum.getRetentionTime())) return;
        if (options_.getSortSpectraByMZ() && !spectrum.isSorted()) spectrum.sortByPosition();
        consumer_.consumeSpectrum(spectrum);
      }

      static bool isComment_(std::string_view line)
      {
        return line.front() == '#' || line.front() == ';' || line.front() == '!' || line.front() == '/';
      }

      [[noreturn]] void fail_(std::uint64_t line, const std::string& why) const
      {
        throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename_,
                                    "line " + std::to_string(line) + " of '" + filename_ + "': " + why);
      }

      void outsideLine_(std::string_view line)
      {
        if (equalsNoCase(line, "BEGIN IONS"))
        {
          // The settings go to the consumer once, at the first BEGIN IONS: by then all keys ahead
          // of the blocks are collected, and no spectrum has been delivered yet.
          if (!settings_given_)
          {
            consumer_.setExperimentalSettings(settings_);
            settings_given_ = true;
          }
          in_block_ = true;
          block_start_ = lines_.lineNumber();
          pending_.emplace_back();
          spectrum_().setMsLevel(2);
          // Reset for each block; otherwise a block without TITLE that follows one with a title
          // would get no "index=N" id.
          has_title_ = false;
          return;
        }
        if (equalsNoCase(line, "END IONS")) fail_(lines_.lineNumber(), "END IONS without BEGIN IONS");
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0)
        {
          fail_(lines_.lineNumber(), "expected BEGIN IONS or KEY=VALUE, found \"" +
                                         std::string(line.substr(0, 40)) + "\"");
        }
        if (settings_given_)
        {
          // The run was announced with the first block; a key between blocks belongs to neither.
          Log::warning("line " + std::to_string(lines_.lineNumber()) + " of '" + filename_ + "': \"" +
                       std::string(line.substr(0, 40)) + "\" between blocks is ignored");
          return;
        }
        settings_.setMetaValue(String(std::string(trim(line.substr(0, eq)))), String(std::string(trim(line.substr(eq + 1)))));
      }

      void blockLine_(std::string_view line, std::string_view raw)
      {
        const std::size_t eq = line.find('=');
        // Keys are accepted anywhere in the block, also after the first peak. The split is at the
        // first '=', so a value may contain more: "TITLE=a=b" gives the value "a=b".
        if (eq != std::string_view::npos && eq > 0)
        {
          keyLine_(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
          return;
        }
        if (equalsNoCase(line, "END IONS"))
        {
          endBlock_();
          return;
        }
        if (equalsNoCase(line, "BEGIN IONS"))
        {
          fail_(block_start_, "the block begun here has no END IONS before the next BEGIN IONS at line " +
                                  std::to_string(lines_.lineNumber()));
        }
        // Anything else is a peak ("nan" and "inf" among the numbers), parsed with the block's others.
        Pending& block = current_();
        // Only the first peak is stored here. From then on readLines_ appends each line before
        // calling this method, so storing later ones as well would double them.
        if (block.peak_text.empty())
        {
          block.first_line = lines_.lineNumber();
          block.peak_text.assign(raw.data(), raw.size());
          block.peak_text += '\n';
        }
      }

      void peakLine_(std::string_view line, std::uint64_t line_number, SpectrumType& spectrum) const
      {
        std::string_view rest = line;
        double mz = 0;
        float intensity = 0;
        // Exactly two numbers with blanks between them: "100.5 20" passes, while "100.5", "100.5
        // 20 1" and "100.5x 20" are refused.
        if (!readNumber(rest, mz) || !skipBlanks(rest) || rest.empty() || !readNumber(rest, intensity) ||
            !trim(rest).empty())
        {
          fail_(line_number, "a peak line must be two numbers (m/z and intensity), found \"" +
                                 std::string(line.substr(0, 40)) + "\"");
        }
        // Comes after the syntax check, so a read without peak data still reports broken peak
        // lines.
        if (!options_.getFillData()) return;
        if (options_.hasMZRange() && !inHalfOpen(options_.getMZRange(), mz)) return;
        if (options_.hasIntensityRange() && !inHalfOpen(options_.getIntensityRange(), intensity)) return;
        spectrum.emplace_back(mz, intensity);
      }

      Precursor& precursor_()
      {
        // PEPMASS and CHARGE may come in either order; whichever is first creates the precursor
        // and the other fills in the same one.
        if (spectrum_().getPrecursors().empty()) spectrum_().getPrecursors().emplace_back();
        return spectrum_().getPrecursors().front();
      }

      void keyLine_(std::string_view key, std::string_view value)
      {
        if (equalsNoCase(key, "TITLE"))
        {
          const std::string_view id = nativeIdInTitle(value);
          spectrum_().setNativeID(String(std::string(id.empty() ? value : id)));
          if (!id.empty()) spectrum_().setMetaValue("spectrum title", String(std::string(value)));
          has_title_ = true;
        }
        else if (equalsNoCase(key, "PEPMASS"))
        {
          std::string_view rest = value;
          double mz = 0, intensity = 0;
          // A lone m/z such as "500.25" passes, because skipBlanks accepts an empty rest; the
          // intensity then stays 0.
          if (!readNumber(rest, mz) || !skipBlanks(rest)) fail_(lines_.lineNumber(), "bad PEPMASS \"" + std::string(value) + "\"");
          if (!rest.empty() && (!readNumber(rest, intensity) || !trim(rest).empty()))
          {
            fail_(lines_.lineNumber(), "bad PEPMASS \"" + std::string(value) + "\": expected m/z and an optional intensity");
          }
          precursor_().setMZ(mz);
          precursor_().setIntensity(intensity);
        }
        else if (equalsNoCase(key, "CHARGE"))
        {
          std::vector<int> charges;
          if (!parseCharges(value, charges))
          {
            fail_(lines_.lineNumber(), "bad CHARGE \"" + std::string(value) + "\" (expected e.g. 2+, 3- or 2+ and 3+)");
          }
          // A single charge is a statement about the precursor; several are only candidates and go
          // into the list, leaving the charge itself unset.
          if (charges.size() == 1) precursor_().setCharge(charges.front());
          else precursor_().setPossibleChargeStates(charges);
        }
        else if (equalsNoCase(key, "RTINSECONDS"))
        {
          std::string_view rest = value;
          double rt = 0;
          if (!readNumber(rest, rt) || !rest.empty()) fail_(lines_.lineNumber(), "bad RTINSECONDS \"" + std::string(value) + "\"");
          spectrum_().setRetentionTime(rt);
        }
        else
        {
          spectrum_().setMetaValue(String(std::string(key)), String(std::string(value)));
        }
      }

      void endBlock_()
      {
        // blocks_ is raised only afterwards, so the ids count from 0: the first block without a
        // title gets "index=0". Titled blocks count as well, so the third block is "index=2"
        // whatever came before it.
        if (!has_title_) spectrum_().setNativeID("index=" + std::to_string(blocks_));
        // Must be cleared before flush_ below; otherwise this finished block would be taken for
        // the open one and held back.
        in_block_ = false;
        ++blocks_;
        std::string& text = current_().peak_text;
        if (!text.empty())
        {
          // The END IONS line itself, the last one kept, is no peak.
          text.pop_back();
          // With the final '\n' removed, the last '\n' left is the one ahead of END IONS: "100
          // 5\nEND IONS" is cut to "100 5\n". There is always one, since the text begins with a
          // complete peak line.
          text.resize(text.rfind('\n') + 1);
        }
        batch_bytes_ += text.size();
        // Whichever limit is reached first triggers the flush: bytes for blocks with many peaks,
        // the count for small or empty ones, which add few bytes or none.
        if (batch_bytes_ >= kBatchBytes || pending_.size() >= kBatchBlocks) flush_();
      }

      String filename_;
      const PeakFileOptions& options_;
      LineReader lines_;
      MGFFile::Consumer& consumer_;
      ExperimentalSettings settings_;
      std::vector<Pending> pending_; ///< the blocks held back, the one being read last
      std::size_t batch_bytes_ = 0;
      bool settings_given_ = false;
      bool in_block_ = false;
      bool has_title_ = false;
      std::uint64_t block_start_ = 0;
      std::uint64_t blocks_ = 0;
    };

    /// Collects what a stream gives into an experiment.
    class Collector : public MGFFile::Consumer
    {
    public:
      explicit Collector(MGFFile::MapType& map) : map_(map) {}
      // Moves the peaks out instead of copying them, which is possible because deliver_ does not
      // use the spectrum after handing it over.
      void consumeSpectrum(SpectrumType& spectrum) override { map_.addSpectrum(std::move(spectrum)); }
      void consumeChromatogram(ChromatogramType&) override {}
      void setExpectedSize(std::uint64_t, std::uint64_t) override {}
      void setExperimentalSettings(const ExperimentalSettings& settings) override
      {
        // Assigns only the settings part of the experiment; its spectra are left as they are.
        static_cast<ExperimentalSettings&>(map_) = settings;
      }

    private:
      MGFFile::MapType& map_;
    };

    /// Meta value names written as MGF keys: upper-case letters, digits and '_', starting with a
    /// letter; the ones with fields of their own are written from those.
    bool isMGFKey(const String& name)
    {
      if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
      for (char c : name)
      {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
      }
      // Were these four let through, a meta value named CHARGE, for instance, would add a second
      // CHARGE line to the block.
      return name != "TITLE" && name != "PEPMASS" && name != "CHARGE" && name != "RTINSECONDS";
    }

    /// A value on one line: line breaks would end the KEY=VALUE line and start another.
    bool fitsOneLine(const String& text)
    {
      return text.find_first_of("\r\n") == String::npos;
    }

    void appendCharge(std::string& out, int charge)
    {
      out += std::to_string(charge < 0 ? -charge : charge);
      out += charge < 0 ? '-' : '+';
    }
  }

  void MGFFile::load(const String& filename, MapType& map)
  {
    // Read into a separate experiment first, so an error halfway through the file leaves the
    // caller's map unchanged.
    MapType result;
    Collector collect(result);
    transform(filename, &collect);
    result.setLoadedFilePath(filename);
    if (!options_.getAlwaysAppendData())
    {
      map = std::move(result);
      return;
    }
    // When appending, only the spectra are taken over; the run settings and loaded file path of
    // map stay as they were.
    for (auto& spectrum : result.getSpectra()) map.addSpectrum(std::move(spectrum));
  }

  void MGFFile::transform(const String& filename, Consumer* consumer)
  {
    if (!consumer) throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>", "no consumer given");
    Log::RepeatLimit limit;
    Parser(filename, options_, *consumer).run();
  }

  void MGFFile::store(const String& filename, const MapType& map) const
  {
    // If anything below throws, the writer is destroyed while the stack unwinds and discards the
    // file, so no partial result appears under the name.
    MGFWritingConsumer writer(filename);
    writer.setMSLevel(ms_level_);
    writer.setExperimentalSettings(map);
    for (const auto& spectrum : map.getSpectra())
    {
      // consumeSpectrum takes a non-const reference and map is const, so each spectrum is copied;
      // one copy exists at a time.
      auto copy = spectrum;
      writer.consumeSpectrum(copy);
    }
    for (const auto& chromatogram : map.getChromatograms())
    {
      auto copy = chromatogram;
      writer.consumeChromatogram(copy);
    }
    writer.close();
  }

  // ---- writing ----

  MGFWritingConsumer::MGFWritingConsumer(const String& filename) : filename_(filename)
  {
    file_ = std::make_unique<AtomicOutputFile>(filename);
    std::streambuf* text = file_->rdbuf();
    String lower = filename;
    if (lower.toLower().hasSuffix(".gz"))
    {
      gzip_ = std::make_unique<GzipOutputBuffer>(file_->stream());
      // For a ".gz" name the text passes through the compressor into the file; otherwise it goes
      // straight to the file's own buffer. The stream made below owns neither, so both must
      // outlive it.
      text = gzip_.get();
    }
    out_ = std::make_unique<std::ostream>(text);
    out_->imbue(std::locale::classic());
  }

  MGFWritingConsumer::~MGFWritingConsumer()
  {
    if (done_) return;
    // During unwinding the input was probably cut short, and closing would publish a partial file
    // under the final name.
    if (std::uncaught_exceptions() > 0)
    {
      discard();
      return;
    }
    // An exception leaving a destructor ends the program, so a failed close is logged here.
    // Callers who need to know about failure must call close themselves.
    try
    {
      close();
    }
    catch (const std::exception& e)
    {
      Log::error(e.what());
    }
  }

  void MGFWritingConsumer::setExperimentalSettings(const ExperimentalSettings& settings)
  {
    // Once the header is out, new settings could no longer be written ahead of the blocks, so they
    // are ignored.
    if (!header_written_) settings_ = settings;
  }

  void MGFWritingConsumer::writeHeader_()
  {
    header_written_ = true;
    std::vector<String> keys;
    settings_.getKeys(keys);
    for (const String& key : keys)
    {
      const String value = settings_.getMetaValue(key).toString();
      // Run values under TITLE, PEPMASS, CHARGE or RTINSECONDS are not written either, since
      // isMGFKey refuses them; they are reported as lost.
      if (isMGFKey(key) && fitsOneLine(value)) *out_ << key << '=' << value << '\n';
      else lost_.insert("run meta value \"" + key + "\"");
    }
    if (!settings_.getSourceFiles().empty() || !settings_.getContacts().empty() ||
        settings_.getInstrument() != Instrument() || !settings_.getInstrumentConfigurations().empty() ||
        settings_.getSample() != Sample() || !settings_.getSoftwareList().empty() ||
        !settings_.getDataProcessingLists().empty() || !settings_.getScanSettings().empty())
    {
      lost_.insert("run settings (instrument, sample, source files, software, processing)");
    }
  }

  void MGFWritingConsumer::consumeSpectrum(SpectrumType& spectrum)
  {
    if (done_) throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>", "'" + filename_ + "' is already closed");
    // Done before the level filter, so the header is also written when the first spectrum is
    // skipped.
    if (!header_written_) writeHeader_();
    if (ms_level_ != 0 && spectrum.getMsLevel() != ms_level_)
    {
      ++skipped_levels_[spectrum.getMsLevel()];
      return;
    }
    // Placed after the level filter: a skipped spectrum is reported by its level count alone, not
    // also by each thing it contained.
    noteLosses_(spectrum);

    // The block is built in a member string that keeps its capacity from one spectrum to the next,
    // and reaches the stream in a single write.
    std::string& b = block_;
    b.clear();
    b += "BEGIN IONS\n";
    if (!spectrum.getNativeID().empty())
    {
      String title = spectrum.getNativeID();
      if (!fitsOneLine(title))
      {
        // A line break would end the title and start a line of its own.
        for (char& c : title)
          if (c == '\r' || c == '\n') c = ' ';
        lost_.insert("line breaks in native ids");
      }
      b += "TITLE=" + title + '\n';
    }
    // A negative time is treated as not set and gets no line.
    if (spectrum.getRetentionTime() >= 0) b += "RTINSECONDS=" + String::number(spectrum.getRetentionTime()) + '\n';
    if (!spectrum.getPrecursors().empty())
    {
      const Precursor& p = spectrum.getPrecursors().front();
      if (p.hasMZ() || p.hasIsolationWindowTargetMZ())
      {
        b += "PEPMASS=" + String::number(p.getMZ());
        // Zero is left out, and the reader gives 0 when the intensity is missing, so the value
        // survives a round trip.
        if (p.getIntensity() != 0) b += ' ' + String::number(p.getIntensity());
        b += '\n';
      }
      std::vector<int> charges = p.getPossibleChargeStates();
      // The known charge goes first, ahead of the candidates: charge 2 with the possible charge 3
      // gives "CHARGE=2+ and 3+". Reading that back gives two candidates and no known charge,
      // which noteLosses_ reports.
      if (p.getCharge() != 0) charges.insert(charges.begin(), p.getCharge());
      for (std::size_t i = 0; i < charges.size(); ++i)
      {
        b += i == 0 ? "CHARGE=" : " and ";
        appendCharge(b, charges[i]);
      }
      if (!charges.empty()) b += '\n';
    }
    std::vector<String> keys;
    spectrum.getKeys(keys);
    for (const String& key : keys)
    {
      if (!isMGFKey(key)) continue;
      const String value = spectrum.getMetaValue(key).toString();
      // Values left out here and keys skipped above are recorded by noteLosses_ with the same two
      // tests; change both places together, or the warning will no longer match the file.
      if (fitsOneLine(value)) b += key + '=' + value + '\n';
    }
    for (const auto& peak : spectrum)
    {
      b += String::number(peak.getMZ());
      b += ' ';
      b += String::number(peak.getIntensity());
      b += '\n';
    }
    b += "END IONS\n";
    out_->write(b.data(), std::streamsize(b.size()));
    // The stream may buffer, so a full disc can also show up only at a later block or in close,
    // which checks again.
    if (!*out_)
    {
      throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", filename_,
                                          "writing failed (disc full or device error?)");
    }
    ++written_;
  }

  void MGFWritingConsumer::noteLosses_(const SpectrumType& spectrum)
  {
    // lost_ is a set, so a loss shared by thousands of spectra is named once. Entries must not
    // hold per-spectrum details such as ids, or the warning would grow with the file.
    for (const auto& a : spectrum.getFloatArrays()) lost_.insert("data array \"" + a.getName() + "\"");
    for (const auto& a : spectrum.getIntegerArrays()) lost_.insert("data array \"" + a.getName() + "\"");
    for (const auto& a : spectrum.getStringArrays()) lost_.insert("data array \"" + a.getName() + "\"");
    std::vector<String> keys;
    spectrum.getKeys(keys);
    for (const String& key : keys)
    {
      // A title read from a converter's file is an example: its meta value "spectrum title" has
      // lower-case letters and a blank, so it is listed here and not written.
      if (!isMGFKey(key) || !fitsOneLine(spectrum.getMetaValue(key).toString())) lost_.insert("meta value \"" + key + "\"");
    }
    if (spectrum.getType() != SpectrumSettings::UNKNOWN) lost_.insert("spectrum type (centroid or profile)");
    if (!spectrum.getAcquisitionInfo().empty()) lost_.insert("scan details");
    if (spectrum.getInstrumentSettings() != InstrumentSettings()) lost_.insert("instrument settings (polarity, scan mode)");
    if (!spectrum.getDataProcessing().empty()) lost_.insert("data processing");
    if (!spectrum.getProducts().empty()) lost_.insert("products");
    if (!spectrum.getName().empty() || !spectrum.getComment().empty()) lost_.insert("spectrum names and comments");
    const auto& precursors = spectrum.getPrecursors();
    if (precursors.size() > 1) lost_.insert("precursors after the first");
    if (precursors.empty()) return;
    const Precursor& p = precursors.front();
    if (!p.getActivationMethods().empty() || p.getActivationEnergy() != 0) lost_.insert("precursor activation");
    // PEPMASS carries a single m/z, so a window target that differs from the precursor's m/z is
    // lost, while an equal one is not.
    if (p.hasIsolationWindowLowerOffset() || p.hasIsolationWindowUpperOffset() ||
        (p.hasMZ() && p.hasIsolationWindowTargetMZ() && p.getIsolationWindowTargetMZ() != p.getMZ()))
    {
      lost_.insert("isolation windows");
    }
    if (p.getCharge() != 0 && !p.getPossibleChargeStates().empty()) lost_.insert("charge told from possible charges");
    if (p.getDriftTime() >= 0) lost_.insert("precursor drift time");
    if (!p.getSpectrumRef().empty()) lost_.insert("precursor spectrum references");
    if (!p.isMetaEmpty()) lost_.insert("precursor meta values");
  }

  void MGFWritingConsumer::consumeChromatogram(ChromatogramType&) { ++chromatograms_; }

  String MGFWritingConsumer::lossReport_() const
  {
    std::vector<String> parts;
    // Levels come in ascending order, then chromatograms, then the entries of lost_ in sorted
    // order, for example "3 spectra of MS level 1; 2 chromatograms; products". An empty result
    // means nothing was lost, and close then stays silent.
    for (const auto& [level, count] : skipped_levels_)
    {
      parts.push_back(std::to_string(count) + " spectra of MS level " + std::to_string(level));
    }
    if (chromatograms_ > 0) parts.push_back(std::to_string(chromatograms_) + " chromatograms");
    parts.insert(parts.end(), lost_.begin(), lost_.end());
    String report;
    for (const String& part : parts) report += (report.empty() ? "" : "; ") + part;
    return report;
  }

  void MGFWritingConsumer::close()
  {
    if (done_) return;
    // Set before any step that can throw, so after a failed close the destructor does not try
    // again.
    done_ = true;
    // Without any spectrum the header is still due, so the run's keys are written or reported even
    // then.
    if (!header_written_) writeHeader_();
    // The order matters: text still in the stream goes to the compressor first, then finish ends
    // the gzip data, and only then does commit give the file its name.
    out_->flush();
    if (!*out_ || (gzip_ && !gzip_->finish()))
    {
      file_->discard();
      throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", filename_,
                                          "writing failed (disc full or device error?)");
    }
    file_->commit();
    // Reported only after the commit, so the warning describes a file that exists under its name.
    const String report = lossReport_();
    if (!report.empty())
    {
      Log::warning("'" + filename_ + "' holds " + std::to_string(written_) + " spectra" +
                   (ms_level_ ? " of MS level " + std::to_string(ms_level_) : std::string()) +
                   "; MGF cannot hold, left out: " + report);
    }
  }

  void MGFWritingConsumer::discard()
  {
    if (done_) return;
    // Also makes consumeSpectrum refuse further spectra, and keeps the destructor from closing the
    // abandoned file.
    done_ = true;
    file_->discard();
  }
}
