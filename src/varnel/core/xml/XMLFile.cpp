#include <varnel/core/xml/XMLFile.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/File.h>
#include <varnel/core/xml/XMLHandler.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cctype>
#include <fstream>
#include <functional>
#include <string_view>
#include <memory>
#include <string>

namespace Varnel::Internal
{
  namespace
  {
    constexpr const char* kSource = "core/xml/XMLFile";

    /// Bound on entity expansions per document: far above what real mzML uses (none), far below
    /// what an expansion bomb needs.
    constexpr XMLSize_t kEntityExpansionLimit = 10000;

    /// Every external entity resolves to an empty document: the parser never opens another file
    /// or a URL on behalf of the input.
    class NoExternalEntities : public xercesc::EntityResolver
    {
    public:
      xercesc::InputSource* resolveEntity(const XMLCh* const /*public_id*/, const XMLCh* const system_id) override
      {
        static const XMLByte empty[1] = {0};
        return new xercesc::MemBufInputSource(empty, 0, system_id ? system_id : u"", false);
      }
    };

    /// False when the prolog of `filename` certainly holds no document type declaration: it is
    /// ASCII-compatible and its root element starts within the first 64 KiB, after nothing but
    /// the XML declaration, processing instructions, comments and white space.
    bool mayDeclareDocumentType(std::string_view head)
    {
      std::size_t p = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
      while (p < head.size())
      {
        const char c = head[p];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        {
          ++p;
          continue;
        }
        if (c != '<' || p + 1 >= head.size()) return true;
        const char next = head[p + 1];
        if (next == '?' || head.compare(p, 4, "<!--") == 0)
        {
          const std::size_t end = head.find(next == '?' ? "?>" : "-->", p + 2);
          if (end == std::string::npos) return true;
          p = end + (next == '?' ? 2 : 3);
          continue;
        }
        // A name start (ASCII letter, '_', ':' or a UTF-8 lead byte) is the root element.
        const unsigned char u = static_cast<unsigned char>(next);
        return !(std::isalpha(u) || next == '_' || next == ':' || u >= 0x80);
      }
      return true;
    }

    bool mayDeclareDocumentType(const String& filename)
    {
      std::ifstream in(filename, std::ios::binary);
      std::string head(std::size_t(1) << 16, '\0');
      in.read(&head[0], std::streamsize(head.size()));
      head.resize(std::size_t(in.gcount()));
      return mayDeclareDocumentType(std::string_view(head));
    }

    String fromXerces(const XMLCh* s)
    {
      return StringManager::toString(s);
    }
  }

  XMLFile::XMLFile(const String& schema_location, const String& version) :
    schema_location_(schema_location), schema_version_(version)
  {
  }

  XMLFile::~XMLFile() = default;

  void XMLFile::parse_(const String& filename, XMLHandler* handler)
  {
    if (handler == nullptr)
    {
      throw Exception::IllegalArgument(kSource, __LINE__, "<unknown>", "no handler given for '" + filename + "'");
    }
    if (!File::exists(filename))
    {
      throw Exception::FileNotFound(kSource, __LINE__, "<unknown>", filename);
    }
    if (File::isDirectory(filename) || !File::readable(filename))
    {
      throw Exception::FileNotReadable(kSource, __LINE__, "<unknown>", filename);
    }
    if (handler->file_name_.empty())
    {
      handler->file_name_ = filename; // so that every report names the file
    }
    XMLHandler::initializeParser();
    xercesc::TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(filename.c_str()), filename.size(), "UTF-8");
    run_(filename, mayDeclareDocumentType(filename), [&] { return handler->inputSource_(wide.str()); }, handler);
  }

  void XMLFile::parseBuffer_(const std::string& document, const String& name, XMLHandler* handler)
  {
    if (handler == nullptr)
    {
      throw Exception::IllegalArgument(kSource, __LINE__, "<unknown>", "no handler given for '" + name + "'");
    }
    if (handler->file_name_.empty()) handler->file_name_ = name;
    XMLHandler::initializeParser();
    const bool document_type = mayDeclareDocumentType(std::string_view(document).substr(0, std::size_t(1) << 16));
    run_(name, document_type, [&] { return handler->inputSource_(document); }, handler);
  }

  void XMLFile::run_(const String& filename, bool may_declare_document_type,
                     const std::function<std::unique_ptr<xercesc::InputSource>()>& make_source, XMLHandler* handler)
  {
    std::unique_ptr<xercesc::SAX2XMLReader> parser;
    NoExternalEntities resolver;
    xercesc::SecurityManager security;
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    try
    {
      parser.reset(xercesc::XMLReaderFactory::createXMLReader());
      parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
      parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpacePrefixes, false);
      parser->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
      parser->setFeature(xercesc::XMLUni::fgXercesDynamic, false);
      parser->setFeature(xercesc::XMLUni::fgXercesSchema, false);
      parser->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
      parser->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
      parser->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &security);
      if (!may_declare_document_type)
      {
        // The lighter scanner checks well-formedness alone and skips the grammar bookkeeping
        // the default one does for every element; without a document type there is none.
        parser->setProperty(xercesc::XMLUni::fgXercesScannerName,
                            const_cast<XMLCh*>(xercesc::XMLUni::fgWFXMLScanner));
      }
      parser->setEntityResolver(&resolver);
      parser->setContentHandler(handler);
      parser->setErrorHandler(handler);
    }
    catch (const xercesc::XMLException& e)
    {
      throw Exception::ParseError(kSource, __LINE__, "<unknown>", filename,
                                  "Cannot set up the XML parser for '" + filename + "': " + fromXerces(e.getMessage()));
    }

    try
    {
      const std::unique_ptr<xercesc::InputSource> source = make_source();
      parser->parse(*source);
    }
    catch (const XMLHandler::EndParsingSoftly&)
    {
      // the handler has all it wanted
    }
    catch (const Exception::BaseException&)
    {
      throw; // the handler's own report (ParseError from fatalError, conversion errors, ...)
    }
    catch (const xercesc::OutOfMemoryException&)
    {
      throw Exception::OutOfMemory(kSource, __LINE__, "<unknown>");
    }
    catch (const xercesc::SAXParseException& e)
    {
      throw Exception::ParseError(kSource, __LINE__, "<unknown>", filename,
                                  "Malformed XML in '" + filename + "' (line " + std::to_string(e.getLineNumber()) +
                                    ", column " + std::to_string(e.getColumnNumber()) + "): " +
                                    fromXerces(e.getMessage()));
    }
    catch (const xercesc::SAXException& e)
    {
      throw Exception::ParseError(kSource, __LINE__, "<unknown>", filename,
                                  "XML error in '" + filename + "': " + fromXerces(e.getMessage()));
    }
    catch (const xercesc::XMLException& e)
    {
      throw Exception::ParseError(kSource, __LINE__, "<unknown>", filename,
                                  "XML error in '" + filename + "': " + fromXerces(e.getMessage()));
    }
    catch (const std::bad_alloc&)
    {
      throw Exception::OutOfMemory(kSource, __LINE__, "<unknown>");
    }
    catch (const std::exception& e)
    {
      // A handler failing with a standard exception: report it as a parse failure of this file.
      throw Exception::ParseError(kSource, __LINE__, "<unknown>", filename,
                                  "Error while parsing '" + filename + "': " + e.what());
    }
  }
}
