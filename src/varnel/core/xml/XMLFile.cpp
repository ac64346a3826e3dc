#include <varnel/core/xml/XMLFile.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/File.h>
#include <varnel/core/xml/XMLHandler.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax2/DeclHandler.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <filesystem>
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

    /// Internal entities longer than this are refused. With the bound on expansions, what
    /// entities can add to a document stays a few megabytes, whatever its size; mzML needs none.
    constexpr XMLSize_t kEntityTextLimit = 1024;

    /// Refuses the declaration of an internal entity whose text exceeds kEntityTextLimit.
    class EntityGuard : public xercesc::DeclHandler
    {
    public:
      explicit EntityGuard(const String& filename) : filename_(filename) {}

      void internalEntityDecl(const XMLCh* const name, const XMLCh* const value) override
      {
        const XMLSize_t length = xercesc::XMLString::stringLen(value);
        if (length <= kEntityTextLimit) return;
        throw Exception::ParseError(kSource, __LINE__, "<unknown>", filename_,
                                    "The document type of '" + filename_ + "' declares the entity '" +
                                      StringManager::toString(name) + "' of " + std::to_string(length) +
                                      " characters; entities longer than " + std::to_string(kEntityTextLimit) +
                                      " characters are refused");
      }
      void elementDecl(const XMLCh* const, const XMLCh* const) override {}
      void attributeDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const, const XMLCh* const,
                         const XMLCh* const) override
      {
      }
      void externalEntityDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {}

    private:
      const String& filename_;
    };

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
    // A pipe or a device could not be read more than once (several readers take two passes)
    // and may never end.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(std::filesystem::path(filename.c_str()), ignored))
    {
      throw Exception::FileNotReadable(kSource, __LINE__, "<unknown>", filename,
                                       "it is not a regular file (a pipe or a device); give a file on disc");
    }
    if (handler->file_name_.empty())
    {
      handler->file_name_ = filename; // so that every report names the file
    }
    XMLHandler::initializeParser();
    xercesc::TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(filename.c_str()), filename.size(), "UTF-8");
    run_(filename, [&] { return handler->inputSource_(wide.str()); }, handler);
  }

  void XMLFile::parseBuffer_(const std::string& document, const String& name, XMLHandler* handler)
  {
    if (handler == nullptr)
    {
      throw Exception::IllegalArgument(kSource, __LINE__, "<unknown>", "no handler given for '" + name + "'");
    }
    if (handler->file_name_.empty()) handler->file_name_ = name;
    XMLHandler::initializeParser();
    run_(name, [&] { return handler->inputSource_(document); }, handler);
  }

  void XMLFile::run_(const String& filename,
                     const std::function<std::unique_ptr<xercesc::InputSource>()>& make_source, XMLHandler* handler)
  {
    std::unique_ptr<xercesc::SAX2XMLReader> parser;
    NoExternalEntities resolver;
    EntityGuard entity_guard(filename);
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
      // The default scanner, not the well-formedness one: that one checks each attribute
      // against all before it, quadratic in their number.
      parser->setEntityResolver(&resolver);
      parser->setDeclarationHandler(&entity_guard);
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
