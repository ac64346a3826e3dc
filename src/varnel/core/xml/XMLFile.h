// The base of the XML file formats: their version and the parse run.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <xercesc/sax/InputSource.hpp>

#include <functional>
#include <memory>
#include <string>

namespace Varnel::Internal
{
  class XMLHandler;

  /// Base of the XML file formats: carries the format's version string and runs the parser.
  class XMLFile
  {
  public:
    XMLFile() = default;
    XMLFile(const String& schema_location, const String& version);
    virtual ~XMLFile();

    /// The format version this reader and writer implement (handed to the handlers).
    const String& getVersion() const { return schema_version_; }

  protected:
    /// Parses `filename` with the Xerces-C SAX2 parser, delivering every event to `handler`.
    ///
    /// The parser does not process namespaces and does not validate. It is locked down for
    /// untrusted input: no external DTD, no external entities (they expand to nothing), no network
    /// access, and a bounded number of entity expansions.
    /// XMLHandler::EndParsingSoftly from the handler ends the parse normally. Everything else is
    /// raised as a library exception that names the file: FileNotFound / FileNotReadable,
    /// ParseError (with line and column for malformed XML), or whatever the handler raised.
    void parse_(const String& filename, XMLHandler* handler);
    /// The same for a document held in memory; `name` stands for the file in reports.
    void parseBuffer_(const std::string& document, const String& name, XMLHandler* handler);

  private:
    void run_(const String& filename,
              const std::function<std::unique_ptr<xercesc::InputSource>()>& make_source, XMLHandler* handler);

  protected:
    String schema_location_;
    String schema_version_;
  };
}
