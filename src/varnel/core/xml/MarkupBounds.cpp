/*
 * Scans the raw bytes of an XML document ahead of the parser and raises a ParseError once an item
 * grows past its limit. Each read is narrowed to one char per code unit and drives a state machine
 * whose methods consume part of the read and return where they stopped. Counters live in members,
 * so reads may cut an item anywhere. The scan also tracks where the current item began; the stream
 * wrapper uses that to decide how many buffered bytes the parser may have and where a refusal
 * surfaces.
 */
#include <varnel/core/xml/MarkupBounds.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/xml/MarkupScanner.h>

#include <xercesc/util/BinInputStream.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

namespace Varnel::Internal
{
  namespace
  {
    constexpr const char* kSource = "core/xml/MarkupBounds";

    inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    /// Bytes a code unit and their order, from the first bytes of a document (what a parser
    /// goes by when there is no declaration to read yet).
    void detectEncoding(const unsigned char* b, std::size_t n, std::size_t& unit, bool& big_endian)
    {
      unit = 1;
      big_endian = false;
      if (n < 2) return;
      // The four-byte patterns have to be tried first: FF FE 00 00 also starts with the UTF-16
      // mark FF FE, and '<' 00 00 00 with the UTF-16 form of '<'.
      if (n >= 4 && b[0] == 0 && b[1] == 0 && ((b[2] == 0xFE && b[3] == 0xFF) || (b[2] == 0 && b[3] == '<')))
      {
        unit = 4;
        big_endian = true;
      }
      else if (n >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                          (b[0] == '<' && b[1] == 0 && b[2] == 0 && b[3] == 0)))
      {
        unit = 4;
      }
      else if ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0 && b[1] == '<'))
      {
        unit = 2;
        big_endian = true;
      }
      else if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == '<' && b[1] == 0))
      {
        unit = 2;
      }
    }

    // Enough of an element name to tell an array element with any sane prefix.
    constexpr std::size_t kNameKept = 64;
  }

  // The limits are copied, but binary_element in them is a view: the text it refers to must
  // outlive this object.
  MarkupBounds::MarkupBounds(const MarkupLimits& limits, const String& filename) :
    limits_(limits), filename_(filename)
  {
  }

  // Takes the largest unit that divides the number exactly, so nothing is rounded: 8388608 gives
  // "8 MiB", 1536 gives "1536 bytes".
  String MarkupBounds::describe(std::size_t bytes)
  {
    constexpr std::size_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes >= gib && bytes % gib == 0) return std::to_string(bytes / gib) + " GiB";
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
  }

  void MarkupBounds::refuse_(const String& item, std::size_t limit, const char* setting)
  {
    String why = item + " goes past the limit of " + describe(limit);
    if (setting != nullptr) why += String(" (") + setting + ")";
    refuseBecause_(why);
  }

  // The throw leaves item_start_ as it was, which is why settled() still gives the start of the
  // refused item.
  void MarkupBounds::refuseBecause_(const String& why)
  {
    refused_ = true;
    throw Exception::ParseError(kSource, __LINE__, "<unknown>", filename_, "'" + filename_ + "' is refused: " + why);
  }

  void MarkupBounds::feed(const char* data, std::size_t size)
  {
    fed_ += size;
    feedBytes_(data, size);
  }

  void MarkupBounds::feedBytes_(const char* data, std::size_t size)
  {
    if (size == 0) return;
    if (unit_ == 0)
    {
      // The encoding is told by the first four bytes, however the reads cut them.
      const std::size_t taken = std::min<std::size_t>(4 - carry_.size(), size);
      carry_.append(data, taken);
      if (carry_.size() < 4) return;
      detectEncoding(reinterpret_cast<const unsigned char*>(carry_.data()), carry_.size(), unit_, big_endian_);
      // carry_ must be empty before the recursive call, because from then on it holds the pieces
      // of a cut code unit.
      std::string first;
      first.swap(carry_);
      feedBytes_(first.data(), first.size());
      data += taken;
      size -= taken;
      if (size == 0) return;
    }
    if (unit_ == 1)
    {
      feedNarrow_(data, data + size);
      return;
    }
    // Wide code units are looked at as bytes: markup characters as themselves, every other
    // character as a letter. Limits then count code units.
    narrow_.clear();
    std::size_t i = 0;
    if (!carry_.empty())
    {
      while (carry_.size() < unit_ && i < size) carry_ += data[i++];
      if (carry_.size() < unit_) return;
    }
    // Zero stays NUL so that feedNarrow_ finds it. In big-endian UTF-16 the bytes 00 3C give 0x3C
    // from u[1] and 0 from u[0], hence '<'; 0x80 and above become 'x', which cannot pass for
    // markup.
    auto push = [&](const unsigned char* u) {
      unsigned long value = 0;
      for (std::size_t k = 0; k < unit_; ++k) value |= static_cast<unsigned long>(u[big_endian_ ? unit_ - 1 - k : k]) << (8 * k);
      narrow_ += value == 0 ? '\0' : value < 0x80 ? char(value) : 'x';
    };
    if (!carry_.empty())
    {
      push(reinterpret_cast<const unsigned char*>(carry_.data()));
      carry_.clear();
    }
    for (; i + unit_ <= size; i += unit_) push(reinterpret_cast<const unsigned char*>(data + i));
    carry_.assign(data + i, size - i);
    feedNarrow_(narrow_.data(), narrow_.data() + narrow_.size());
  }

  void MarkupBounds::feedNarrow_(const char* p, const char* end)
  {
    // What precedes a NUL is scanned before the NUL is refused, so a limit passed earlier in the
    // read is the one reported.
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', std::size_t(end - p)));
    if (nul != nullptr)
    {
      feedNarrow_(p, nul); // to know whether the document has ended before it
      refuseBecause_(String("it holds a NUL character") + (root_closed_ ? " after the end of its document" : "") +
                     ", which no XML document may hold");
    }
    const char* const begin = p;
    // Where the item being read began, counted in code units from the document's start.
    auto at = [&](const char* q) { return units_ + std::uint64_t(q - begin); };
    while (p < end)
    {
      const State before = state_;
      switch (state_)
      {
        case State::Text: p = text_(p, end); break;
        case State::Open: p = open_(p, end); break;
        case State::StartTag: p = startTag_(p, end); break;
        case State::EndTag: p = endTag_(p, end); break;
        case State::Comment: p = terminated_(p, end, "-->", 3); break;
        case State::CData: p = terminated_(p, end, "]]>", 3); break;
        case State::Instruction: p = terminated_(p, end, "?>", 2); break;
        case State::Doctype: p = declaration_(p, end, true); break;
        case State::Declaration: p = declaration_(p, end, false); break;
      }
      // In "<a>hi</a>" the start moves to 0 at the first '<', to 3 after its '>' and to 5 at the
      // next '<'. Leaving Open for a tag state changes nothing, so a tag counts from its '<'.
      if (state_ == State::Text && before != State::Text) item_start_ = at(p);          // just after '>'
      else if (state_ == State::Open && before == State::Text) item_start_ = at(p) - 1; // at '<'
    }
    units_ += std::uint64_t(end - begin);
  }

  // Resets what belongs to one piece of markup. text_count_, binary_text_ and depth_ belong to the
  // open element and stay, so a comment inside an element does not restart the count of its text.
  void MarkupBounds::enter_(State state)
  {
    state_ = state;
    count_ = 0;
    quote_ = 0;
    value_ = 0;
    attributes_ = 0;
    name_ = 0;
    in_element_name_ = state == State::StartTag;
    element_name_.clear();
    last_ = 0;
    tail_[0] = tail_[1] = 0;
    brackets_ = 0;
  }

  const char* MarkupBounds::text_(const char* p, const char* end)
  {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p)));
    const char* stop = lt != nullptr ? lt : end;
    // Added and checked in each read, even one without a '<', so a long text is refused before its
    // end has come.
    text_count_ += std::size_t(stop - p);
    if (binary_text_ && text_count_ > limits_.binary_text)
      refuse_("the text of a binary data array", limits_.binary_text, "PeakFileOptions::setMaxBinaryTextSize");
    if (!binary_text_ && text_count_ > limits_.text) refuse_("the text of an element", limits_.text);
    if (lt == nullptr) return end;
    state_ = State::Open;
    opening_length_ = 0;
    return lt + 1;
  }

  // The first byte settles the kind of markup unless it is '!'. Then bytes collect in opening_
  // until they equal a kind or can no longer become one: "!-" waits, "!E" is a plain declaration
  // at once. The longest kinds have 8 bytes, so opening_ cannot overflow.
  const char* MarkupBounds::open_(const char* p, const char* end)
  {
    static constexpr std::string_view kinds[] = {"!--", "![CDATA[", "!DOCTYPE"};
    static constexpr State states[] = {State::Comment, State::CData, State::Doctype};
    while (p < end)
    {
      const char c = *p;
      if (opening_length_ == 0 && c != '!')
      {
        if (c == '/') enter_(State::EndTag);
        else if (c == '?') enter_(State::Instruction);
        else
        {
          enter_(State::StartTag);
          return p; // the name's first byte
        }
        return p + 1;
      }
      opening_[opening_length_++] = c;
      ++p;
      const std::string_view so_far(opening_, opening_length_);
      bool may_grow = false;
      for (std::size_t k = 0; k < 3; ++k)
      {
        if (so_far == kinds[k])
        {
          enter_(states[k]);
          return p;
        }
        may_grow = may_grow || kinds[k].substr(0, so_far.size()) == so_far;
      }
      if (!may_grow)
      {
        enter_(State::Declaration);
        count_ = opening_length_;
        if (c == '>') state_ = State::Text;
        return p;
      }
    }
    return p;
  }

  const char* MarkupBounds::startTag_(const char* p, const char* end)
  {
    while (p < end)
    {
      if (quote_ != 0)
      {
        // A quoted value is skipped whole, so a '>' in it does not end the tag, and last_ does not
        // see its bytes: <a b="/"> is not self-closing. Its length still counts towards the tag.
        const char* q = static_cast<const char*>(std::memchr(p, quote_, std::size_t(end - p)));
        const char* stop = q != nullptr ? q : end;
        value_ += std::size_t(stop - p);
        count_ += std::size_t(stop - p);
        if (value_ > limits_.text) refuse_("an attribute value", limits_.text);
        if (count_ > limits_.tag) refuse_("a start tag", limits_.tag);
        if (q == nullptr) return end;
        quote_ = 0;
        last_ = *q;
        ++count_;
        p = q + 1;
        continue;
      }
      const char c = *p++;
      if (++count_ > limits_.tag) refuse_("a start tag", limits_.tag);
      if (c == '>')
      {
        const bool self_closing = last_ == '/';
        if (!self_closing && ++depth_ > limits_.depth)
          refuseBecause_("its elements nest deeper than the limit of " + std::to_string(limits_.depth) + " levels");
        if (self_closing && depth_ == 0) root_closed_ = true;
        binary_text_ = !self_closing && MarkupScanner::localName(element_name_) == limits_.binary_element;
        text_count_ = 0;
        state_ = State::Text;
        return p;
      }
      if (c == '"' || c == '\'')
      {
        quote_ = c;
        value_ = 0;
        in_element_name_ = false;
        name_ = 0;
      }
      else if (isSpace(c) || c == '=' || c == '/')
      {
        in_element_name_ = false;
        name_ = 0;
        // Attributes are counted by the '=' outside quotes, so one too many is refused before its
        // value is read.
        if (c == '=' && ++attributes_ > limits_.attributes)
          refuseBecause_("a start tag has more attributes than the limit of " + std::to_string(limits_.attributes));
      }
      else
      {
        if (++name_ > limits_.name) refuse_("an element or attribute name", limits_.name);
        if (in_element_name_ && element_name_.size() < kNameKept) element_name_ += c;
      }
      last_ = c;
    }
    return p;
  }

  const char* MarkupBounds::endTag_(const char* p, const char* end)
  {
    const char* gt = static_cast<const char*>(std::memchr(p, '>', std::size_t(end - p)));
    const char* stop = gt != nullptr ? gt : end;
    count_ += std::size_t(stop - p);
    if (count_ > limits_.name) refuse_("an element or attribute name", limits_.name);
    if (gt == nullptr) return end;
    // The test for 0 keeps a stray end tag from wrapping the unsigned depth. In <a><b/></a> the
    // depth is 1 throughout b and falls to 0 here.
    if (depth_ > 0 && --depth_ == 0) root_closed_ = true;
    binary_text_ = false;
    text_count_ = 0;
    state_ = State::Text;
    return gt + 1;
  }

  // The terminators all end in '>', so the scan jumps from one '>' to the next and checks the
  // bytes before it. enter_ cleared tail_, so the dashes of "<!--" do not count and "<!-->" leaves
  // the comment open.
  const char* MarkupBounds::terminated_(const char* p, const char* end, const char* terminator, std::size_t length)
  {
    const char* item = state_ == State::Comment ? "a comment" : state_ == State::CData ? "a CDATA section"
                                                                                        : "a processing instruction";
    while (p < end)
    {
      const char* gt = static_cast<const char*>(std::memchr(p, '>', std::size_t(end - p)));
      const char* stop = gt != nullptr ? gt + 1 : end;
      count_ += std::size_t(stop - p);
      if (count_ > limits_.text) refuse_(item, limits_.text);
      bool closed = false;
      if (gt != nullptr)
      {
        // The bytes before the '>', from this read or the one before.
        const std::size_t here = std::size_t(gt - p);
        // k counts back from the '>'. If one read ends in "--" and the next begins with '>', here
        // is 0, so before(1) is tail_[1] and before(2) is tail_[0].
        auto before = [&](std::size_t k) { return k <= here ? gt[-std::ptrdiff_t(k)] : tail_[2 - (k - here)]; };
        closed = before(1) == terminator[length - 2] && (length == 2 || before(2) == terminator[0]);
      }
      // Keep the last two bytes for a terminator cut by the end of this read.
      const std::size_t seen = std::size_t(stop - p);
      if (seen >= 2)
      {
        tail_[0] = stop[-2];
        tail_[1] = stop[-1];
      }
      else
      {
        tail_[0] = tail_[1];
        tail_[1] = stop[-1];
      }
      p = stop;
      if (!closed) continue;
      if (state_ == State::CData)
      {
        // Character data of the element like any other text.
        text_count_ += count_;
        // The section adds to the text around it, so many short sections cannot hold more together
        // than one text may.
        const std::size_t limit = binary_text_ ? limits_.binary_text : limits_.text;
        if (text_count_ > limit) refuse_(binary_text_ ? "the text of a binary data array" : "the text of an element", limit);
      }
      state_ = State::Text;
      return p;
    }
    return p;
  }

  // Goes byte by byte, since a '>' ends the declaration only outside quotes and brackets: in
  // <!DOCTYPE a [<!ELEMENT a ANY>]> the first '>' lies within the brackets and the second one
  // closes.
  const char* MarkupBounds::declaration_(const char* p, const char* end, bool doctype)
  {
    while (p < end)
    {
      const char c = *p++;
      if (++count_ > limits_.text) refuse_(doctype ? "a document type declaration" : "a markup declaration", limits_.text);
      if (brackets_ > 0)
      {
        // The internal subset: its own declarations and comments, quoted or not, end at its ']'.
        if (c == ']') --brackets_;
        continue;
      }
      if (quote_ != 0)
      {
        if (c == quote_) quote_ = 0;
      }
      else if (c == '"' || c == '\'')
        quote_ = c;
      else if (doctype && c == '[')
        ++brackets_;
      else if (c == '>')
      {
        state_ = State::Text;
        return p;
      }
    }
    return p;
  }

  namespace
  {
    /// Passes the bytes of another stream through a MarkupBounds.
    ///
    /// A refusal reaches the reader where the refused item begins, after everything before it:
    /// so the reader meets what precedes it (and its faults) first, whichever way the input was
    /// cut into reads and however far ahead it was read. For the same reason an item that is not
    /// yet whole waits here while it is short; a long one is handed on as it comes. A document
    /// refused within its first megabyte fails when its stream is made, before it is parsed: the
    /// parser reads the first bytes in the constructor of its reader, which does not free what it
    /// holds when a read raises there.
    class BoundedStream : public xercesc::BinInputStream
    {
    public:
      BoundedStream(std::unique_ptr<xercesc::BinInputStream> inner, const MarkupLimits& limits, const String& filename) :
        inner_(std::move(inner)), bounds_(limits, filename)
      {
        while (!eof_ && !error_ && bounds_.fed() < kEarly) readMore_();
        // inner_ is a finished member by now, so throwing from the constructor still frees it.
        if (error_) std::rethrow_exception(error_);
      }

      XMLFilePos curPos() const override { return delivered_; }
      const XMLCh* getContentType() const override { return inner_->getContentType(); }

      XMLSize_t readBytes(XMLByte* const to_fill, const XMLSize_t max_to_read) override
      {
        while (true)
        {
          // Buffered bytes go out first, then a kept refusal, then the end. Xerces-C takes 0 for
          // the end of input, so while an item is held back the loop reads on instead of
          // returning.
          const std::uint64_t until = handOnUntil_();
          if (until > delivered_)
          {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(max_to_read, until - delivered_));
            std::memcpy(to_fill, buffer_.data() + (delivered_ - buffer_start_), n);
            delivered_ += n;
            const std::size_t done = std::size_t(delivered_ - buffer_start_);
            // Erasing moves the rest of the buffer to the front. Waiting for half of it keeps the
            // moved part no larger than the dropped one: with 64 of 100 KiB delivered, 36 KiB
            // move.
            if (done >= kRead && 2 * done >= buffer_.size())
            {
              buffer_.erase(0, done);
              buffer_start_ = delivered_;
            }
            return n;
          }
          if (error_) std::rethrow_exception(error_);
          if (eof_) return 0;
          readMore_();
        }
      }

      const xercesc::BinInputStream* inner() const { return inner_.get(); }

    private:
      static constexpr std::size_t kRead = std::size_t(1) << 16;
      static constexpr std::uint64_t kHold = std::uint64_t(1) << 16;
      static constexpr std::uint64_t kEarly = std::uint64_t(1) << 20;

      // With 200000 bytes settled and 230000 fed, the open item's 30000 bytes are under kHold
      // (65536) and wait; at 270000 fed they are 70000 and go out. At the end of input an
      // unfinished item goes out too. After a refusal the answer is settled(), which may lie
      // before delivered_ if part of the item had gone; readBytes then raises at once.
      std::uint64_t handOnUntil_() const
      {
        if (error_ || !eof_)
        {
          const std::uint64_t settled = bounds_.settled();
          return error_ || bounds_.fed() - settled < kHold ? settled : bounds_.fed();
        }
        return bounds_.fed();
      }

      void readMore_()
      {
        const std::size_t kept = buffer_.size();
        // Grows the buffer so the read lands in place, then cuts it to what came. bounds_ gets
        // just the new bytes, as it must see each byte once.
        buffer_.resize(kept + kRead);
        const XMLSize_t got = inner_->readBytes(reinterpret_cast<XMLByte*>(&buffer_[kept]), kRead);
        buffer_.resize(kept + got);
        if (got == 0)
        {
          eof_ = true;
          return;
        }
        try
        {
          bounds_.feed(buffer_.data() + kept, got);
        }
        catch (const Exception::ParseError&)
        {
          // Kept rather than raised, since bytes before the refused item may still wait in the
          // buffer. Both callers stop reading once it is set, so bounds_ is not fed again in the
          // middle of an item.
          error_ = std::current_exception();
        }
      }

      std::unique_ptr<xercesc::BinInputStream> inner_;
      MarkupBounds bounds_;
      std::string buffer_;            // the bytes from buffer_start_ on that were read
      std::uint64_t buffer_start_ = 0;
      std::uint64_t delivered_ = 0;
      bool eof_ = false;
      std::exception_ptr error_;
    };
  }

  BoundedInputSource::BoundedInputSource(std::unique_ptr<xercesc::InputSource> inner, const MarkupLimits& limits,
                                         const String& filename) :
    inner_(std::move(inner)), limits_(limits), filename_(filename)
  {
    // Xerces-C names the input by this id in its locations and resolves relative references
    // against it.
    setSystemId(inner_->getSystemId());
  }

  // Each stream gets its own MarkupBounds, so no counts carry over. The constructor already scans
  // the first megabyte, so a ParseError can come from here. The caller owns the stream.
  xercesc::BinInputStream* BoundedInputSource::makeStream() const
  {
    std::unique_ptr<xercesc::BinInputStream> inner(inner_->makeStream());
    if (!inner) return nullptr;
    return new BoundedStream(std::move(inner), limits_, filename_);
  }

  // The cast gives null for a null stream or one of another class, and both come back unchanged.
  const xercesc::BinInputStream* BoundedInputSource::innerOf(const xercesc::BinInputStream* stream)
  {
    const auto* bounded = dynamic_cast<const BoundedStream*>(stream);
    return bounded != nullptr ? bounded->inner() : stream;
  }
}
