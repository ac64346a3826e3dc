// Running the parser over a file or a text, with the library's errors for a missing or unreadable file.
#include <varnel/core/xml/XMLFile.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/File.h>
#include <varnel/core/xml/SafeSAX2Reader.h>
#include <varnel/core/xml/Utf8MarkupReader.h>
#include <varnel/core/xml/XMLHandler.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>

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
    run_(filename, [&] { return handler->inputSource_(filename); }, handler);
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
    // Making a reader and taking it apart costs about a tenth of the parse of a small document
    // (a spectrum fetched through the index, a range of a file read in pieces): each thread keeps
    // the reader of its last document that ended normally (about 250 KB) and takes it for the
    // next. A document read while another is being read on the same thread (by a handler) makes a
    // reader of its own.
    thread_local std::unique_ptr<SafeSAX2Reader> spare;
    std::unique_ptr<SafeSAX2Reader> safe = std::move(spare);
    xercesc::SAX2XMLReader* parser = nullptr;
    try
    {
      if (safe)
        safe->setFilename(filename);
      else
        safe = std::make_unique<SafeSAX2Reader>(filename, kEntityExpansionLimit);
      parser = &safe->reader();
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
      std::unique_ptr<xercesc::InputSource> source = make_source();
      MarkupEvents* events = Utf8MarkupReader::enabled() ? handler->markupEvents_() : nullptr;
      // A document with a document type declaration, met before any element, is read again by
      // the general processor.
      if (events == nullptr || Utf8MarkupReader::parse(*source, *events, *handler) != Utf8MarkupReader::Outcome::Read)
      {
        if (events != nullptr) source = make_source();
        parser->parse(*source);
      }
      // Kept without the handler (it may not outlive this call); a reader a failure went through
      // is not kept.
      parser->setContentHandler(nullptr);
      parser->setErrorHandler(nullptr);
      if (!spare) spare = std::move(safe);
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
