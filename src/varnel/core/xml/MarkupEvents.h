// The events of a document in UTF-8, for the handlers that can be driven by a reader of UTF-8.
#pragma once

#include <varnel/core/xml/MarkupAttributes.h>

#include <string_view>

namespace Varnel::Internal
{
  /// What a document says, in UTF-8 and in document order: start and end tags (qualified names as
  /// written, namespace declarations among the attributes), character data (CDATA sections
  /// included, references replaced) and processing instructions.
  class MarkupEvents
  {
  public:
    virtual ~MarkupEvents() = default;
    virtual void startTag(std::string_view qname, const MarkupAttributes& attributes) = 0;
    virtual void endTag(std::string_view qname) = 0;
    virtual void text(std::string_view chars) = 0;
    virtual void instruction(std::string_view target) = 0;
  };
}
