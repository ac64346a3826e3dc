// The parser set up for input from outside: no external entities, expansions bounded.
#include <varnel/core/xml/SafeSAX2Reader.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/xml/StringManager.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax2/DeclHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <string>

namespace Varnel::Internal
{
  namespace
  {
    constexpr const char* kSource = "core/xml/SafeSAX2Reader";

    /// Internal entities longer than this are refused. With the bound on expansions, what
    /// entities can add to a document stays a few megabytes, whatever its size; our formats need none.
    constexpr XMLSize_t kEntityTextLimit = 1024;
  }

  /// Every external entity resolves to an empty document: the parser never opens another file
  /// or a URL on behalf of the input.
  class SafeSAX2Reader::NoExternalEntities : public xercesc::EntityResolver
  {
  public:
    xercesc::InputSource* resolveEntity(const XMLCh* const /*public_id*/, const XMLCh* const system_id) override
    {
      static const XMLByte empty[1] = {0};
      return new xercesc::MemBufInputSource(empty, 0, system_id ? system_id : u"", false);
    }
  };

  /// Refuses the declaration of an internal entity whose text exceeds kEntityTextLimit.
  class SafeSAX2Reader::EntityGuard : public xercesc::DeclHandler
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

  SafeSAX2Reader::SafeSAX2Reader(const String& filename, XMLSize_t entity_expansion_limit) :
    filename_(filename),
    resolver_(std::make_unique<NoExternalEntities>()),
    guard_(std::make_unique<EntityGuard>(filename_)),
    security_(std::make_unique<xercesc::SecurityManager>())
  {
    security_->setEntityExpansionLimit(entity_expansion_limit);
    parser_.reset(xercesc::XMLReaderFactory::createXMLReader());
    parser_->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
    parser_->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpacePrefixes, false);
    parser_->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
    parser_->setFeature(xercesc::XMLUni::fgXercesDynamic, false);
    parser_->setFeature(xercesc::XMLUni::fgXercesSchema, false);
    parser_->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    parser_->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    parser_->setProperty(xercesc::XMLUni::fgXercesSecurityManager, security_.get());
    // The default scanner, not the well-formedness one: that one checks each attribute against
    // all before it, quadratic in their number.
    parser_->setEntityResolver(resolver_.get());
    parser_->setDeclarationHandler(guard_.get());
  }

  SafeSAX2Reader::~SafeSAX2Reader() = default;
}
