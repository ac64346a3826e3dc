// Reading a document with libxml2's SAX parser, which delivers UTF-8 without transcoding.
#pragma once

#include <varnel/core/datastructures/String.h>
#include <varnel/core/xml/MarkupEvents.h>

#include <xercesc/sax/InputSource.hpp>

namespace Varnel::Internal
{
  class XMLHandler;

  /// Parses a document from the bytes of an input source (its bounds and diversions stay as they
  /// are) and hands its events to `events`. Set up as the Xerces-C reader is for outside input:
  /// no namespace processing, no validation, no network. A document with a document type
  /// declaration, of another XML version than 1.0 or in an encoding libxml2 lacks is left to a
  /// general processor: parse() says so before any element has been reported. A malformed
  /// document is reported to `handler` (fatalError) as the Xerces-C reader reports it, with the
  /// parser's line and column.
  class Utf8MarkupReader
  {
  public:
    enum class Outcome
    {
      Read,
      NeedsGeneralProcessor ///< a DOCTYPE, another XML version than 1.0, an encoding libxml2 lacks
    };

    static Outcome parse(xercesc::InputSource& source, MarkupEvents& events, XMLHandler& handler);

    /// Whether the readers that can use it do (on by default; VARNEL_MARKUP_READER=xerces in the
    /// environment turns it off, for a comparison or a document only Xerces-C reads alike).
    static bool enabled();
    static void setEnabled(bool on);
  };
}
