#pragma once

#include <varnel/core/datastructures/String.h>

#include <xercesc/sax/InputSource.hpp>

#include <cstddef>
#include <memory>
#include <string_view>

namespace Varnel::Internal
{
  /// What one document may make a reader hold, item by item. A parser keeps every attribute
  /// value, comment, CDATA section and text node whole before it reports it, so a small
  /// compressed file could otherwise unpack into gigabytes of one of them.
  struct MarkupLimits
  {
#if defined(VARNEL_FUZZ_LIMITS)
    // Low enough for a fuzzer's small inputs to reach every limit.
    static constexpr std::size_t default_text = 4096;
    static constexpr std::size_t default_name = 256;
    static constexpr std::size_t default_tag = 16384;
    static constexpr std::size_t default_attributes = 32;
    static constexpr std::size_t default_depth = 64;
#else
    static constexpr std::size_t default_text = std::size_t(8) << 20;
    static constexpr std::size_t default_name = std::size_t(64) << 10;
    static constexpr std::size_t default_tag = std::size_t(16) << 20;
    static constexpr std::size_t default_attributes = 1024;
    static constexpr std::size_t default_depth = 1024;
#endif

    /// Bytes of one attribute value, comment, CDATA section, processing instruction, document
    /// type declaration, or text of an element other than `binary`.
    std::size_t text = default_text;
    /// Bytes of an element or attribute name.
    std::size_t name = default_name;
    /// Bytes of one start tag, its attributes included.
    std::size_t tag = default_tag;
    /// Attributes of one start tag.
    std::size_t attributes = default_attributes;
    /// Elements open at once.
    std::size_t depth = default_depth;
    /// Bytes of the text of one `binary` element (a base64 array).
    std::size_t binary_text = std::size_t(256) << 20;
    /// Local name of the element whose text is an array, bounded by `binary_text` (mzXML's
    /// arrays are `peaks`).
    std::string_view binary_element = "binary";
  };

  /// Checks the bytes of a document, as they come, against MarkupLimits, and refuses NUL
  /// characters (which no XML document holds and at which the parser would silently stop, taking
  /// whatever follows for the end of the input). Works in ASCII-compatible encodings and in
  /// UTF-16 and UCS-4 (told by the first bytes). Linear in the input; holds nothing of it.
  class MarkupBounds
  {
  public:
    MarkupBounds(const MarkupLimits& limits, const String& filename);

    /// The next bytes of the document. Raises Exception::ParseError naming the file, the item
    /// and the limit it passes.
    void feed(const char* data, std::size_t size);

    /// Bytes of the document before the item being read (a tag, a comment, a text between
    /// tags, ...): what a reader may hand on without handing on a part of that item. After a
    /// refusal, the start of the item refused.
    std::uint64_t settled() const { return item_start_ * (unit_ == 0 ? 1 : unit_); }
    /// Bytes fed so far.
    std::uint64_t fed() const { return fed_; }
    bool refused() const { return refused_; }

    /// The limit a refusal names, in words ("8 MiB").
    static String describe(std::size_t bytes);

  private:
    enum class State
    {
      Text,
      Open, // after '<', until the kind of markup is known
      StartTag,
      EndTag,
      Comment,
      CData,
      Instruction,
      Doctype,
      Declaration
    };

    void feedBytes_(const char* data, std::size_t size);
    void feedNarrow_(const char* p, const char* end);
    const char* text_(const char* p, const char* end);
    const char* open_(const char* p, const char* end);
    const char* startTag_(const char* p, const char* end);
    const char* endTag_(const char* p, const char* end);
    const char* terminated_(const char* p, const char* end, const char* terminator, std::size_t length);
    const char* declaration_(const char* p, const char* end, bool doctype);
    void enter_(State state);
    [[noreturn]] void refuse_(const String& item, std::size_t limit, const char* setting = nullptr);
    [[noreturn]] void refuseBecause_(const String& why);

    MarkupLimits limits_;
    String filename_;
    State state_ = State::Text;
    // Encoding: bytes a code unit, and where its low byte is (UTF-16, UCS-4); 0 until known.
    std::size_t unit_ = 0;
    bool big_endian_ = false;
    std::string carry_; // the bytes of a code unit cut by the end of a read
    std::string narrow_;
    std::uint64_t fed_ = 0;        // bytes
    std::uint64_t units_ = 0;      // code units looked at
    std::uint64_t item_start_ = 0; // code unit at which the item being read began
    bool refused_ = false;

    std::size_t count_ = 0;      // bytes of the markup being read
    std::size_t text_count_ = 0; // character data of the open element since its last tag
    bool binary_text_ = false;   // the open element is a `binary`
    std::size_t depth_ = 0;
    bool root_closed_ = false; // the document element has ended
    char opening_[9] = {};
    std::size_t opening_length_ = 0;
    // Start tag
    char quote_ = 0;
    std::size_t value_ = 0;
    std::size_t attributes_ = 0;
    std::size_t name_ = 0; // bytes of the name being read (element or attribute)
    bool in_element_name_ = false;
    std::string element_name_; // the first bytes of it, to know a `binary`
    char last_ = 0;
    // Comments, CDATA, instructions: the last bytes seen, for a terminator cut by a read.
    char tail_[2] = {};
    int brackets_ = 0;
  };

  /// An input source whose stream passes the bytes of another one through a MarkupBounds.
  class BoundedInputSource : public xercesc::InputSource
  {
  public:
    BoundedInputSource(std::unique_ptr<xercesc::InputSource> inner, const MarkupLimits& limits,
                       const String& filename);
    xercesc::BinInputStream* makeStream() const override;

    /// The stream a bounded stream reads from (`stream` itself when it is none), for whoever
    /// needs to know what the input is.
    static const xercesc::BinInputStream* innerOf(const xercesc::BinInputStream* stream);

  private:
    std::unique_ptr<xercesc::InputSource> inner_;
    MarkupLimits limits_;
    String filename_;
  };
}
