// The XML parser set up for input from outside.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <xercesc/util/XercesDefs.hpp>

#include <memory>

namespace XERCES_CPP_NAMESPACE
{
  class SAX2XMLReader;
  class SecurityManager;
}

namespace Varnel::Internal
{
  /// A Xerces SAX2 reader set up for input from outside: no validation, no namespaces (the
  /// handlers read names themselves), no external DTD or entity ever loaded (each resolves to an
  /// empty document), entity expansions bounded, and internal entities longer than 1024
  /// characters refused with an Exception::ParseError naming `filename`. Every reader of the
  /// library's files is made here; callers add their content, error and lexical handlers.
  class SafeSAX2Reader
  {
  public:
    /// Raises what Xerces raises when the reader cannot be made (an XMLException).
    SafeSAX2Reader(const String& filename, XMLSize_t entity_expansion_limit);
    ~SafeSAX2Reader();
    SafeSAX2Reader(const SafeSAX2Reader&) = delete;
    SafeSAX2Reader& operator=(const SafeSAX2Reader&) = delete;

    xercesc::SAX2XMLReader& reader() { return *parser_; }
    /// The file the next document comes from, for the reports the reader makes itself.
    void setFilename(const String& filename) { filename_ = filename; }

  private:
    class NoExternalEntities;
    class EntityGuard;

    String filename_;
    std::unique_ptr<NoExternalEntities> resolver_;
    std::unique_ptr<EntityGuard> guard_;
    std::unique_ptr<xercesc::SecurityManager> security_;
    std::unique_ptr<xercesc::SAX2XMLReader> parser_; // last: gone before what it points at
  };
}
