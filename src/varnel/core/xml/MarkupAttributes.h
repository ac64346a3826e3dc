// The attributes of a start tag as UTF-8 text, whichever parser read them.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <xercesc/sax2/Attributes.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Varnel::Internal
{
  /// One attribute of a start tag: its name and value as views into the parser's text.
  struct MarkupAttribute
  {
    std::string_view name; ///< as written (with its prefix)
    std::string_view value; ///< as the parser reports it
  };

  /// The attributes of one start tag in document order, as views into the text of whoever
  /// delivered them (valid during the start-tag callback only).
  class MarkupAttributes
  {
  public:
    MarkupAttributes() = default;
    MarkupAttributes(const MarkupAttribute* first, std::size_t size) : first_(first), size_(size) {}

    std::size_t size() const { return size_; }
    const MarkupAttribute& operator[](std::size_t i) const { return first_[i]; }
    const MarkupAttribute* begin() const { return first_; }
    const MarkupAttribute* end() const { return first_ + size_; }

    /// The value of attribute `name` (a tag holds each name once), null when it is not there.
    const std::string_view* find(std::string_view name) const
    {
      for (const MarkupAttribute& a : *this)
      {
        if (a.name == name) return &a.value;
      }
      return nullptr;
    }

  private:
    const MarkupAttribute* first_ = nullptr;
    std::size_t size_ = 0;
  };

  /// UTF-8 copies of what a Xerces-C start tag delivers, in buffers kept from one tag to the
  /// next so that a document's thousands of tags allocate next to nothing.
  class Utf8StartTag
  {
  public:
    /// Converts `qname` and `attributes`; the views stay valid until the next call.
    void convert(const XMLCh* qname, const xercesc::Attributes& attributes);

    std::string_view qname() const { return qname_; }
    const MarkupAttributes& attributes() const { return view_; }

  private:
    String qname_;
    std::vector<String> texts_; // name, value, name, value, ...
    std::vector<MarkupAttribute> attributes_;
    MarkupAttributes view_;
  };
}
