/*
 * Copies a start tag's names and values into reused strings, then builds views over them.
 */
#include <varnel/core/xml/MarkupAttributes.h>

#include <varnel/core/xml/StringManager.h>

#include <xercesc/util/XMLString.hpp>

namespace Varnel::Internal
{
  namespace
  {
    void assign(String& into, const XMLCh* chars)
    {
      into.clear();
      StringManager::appendASCII(chars, xercesc::XMLString::stringLen(chars), into);
    }
  }

  void Utf8StartTag::convert(const XMLCh* qname, const xercesc::Attributes& attributes)
  {
    assign(qname_, qname);
    const XMLSize_t count = attributes.getLength();
    // The strings reach their final number before the loop takes views: growing later could move
    // them and leave earlier views dangling. Surplus strings stay for later tags.
    if (texts_.size() < 2 * count) texts_.resize(2 * count);
    attributes_.resize(count);
    for (XMLSize_t i = 0; i < count; ++i)
    {
      assign(texts_[2 * i], attributes.getQName(i));
      assign(texts_[2 * i + 1], attributes.getValue(i));
      attributes_[i] = MarkupAttribute{texts_[2 * i], texts_[2 * i + 1]};
    }
    view_ = MarkupAttributes(attributes_.data(), count);
  }
}
