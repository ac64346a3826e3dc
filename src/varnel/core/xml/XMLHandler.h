#pragma once

#include <varnel/core/concept/Exception.h>
#include <varnel/core/datastructures/DateTime.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/xml/MarkupAttributes.h>
#include <varnel/core/xml/MarkupBounds.h>
#include <varnel/core/xml/MarkupEvents.h>
#include <varnel/core/xml/StringManager.h>

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include <iosfwd>
#include <memory>
#include <vector>

namespace Varnel::Internal
{
  /// Base of the library's SAX2 handlers (reading) and writers (writeTo).
  ///
  /// Reporting: warning() and error() log one line and return; fatalError() raises
  /// Exception::ParseError. The parser's own error callbacks go the same way, with the parser's
  /// line and column. A handler may raise EndParsingSoftly to stop a parse early without error.
  class XMLHandler : public xercesc::DefaultHandler
  {
  public:
    /// Raised by a handler to end the parse early; XMLFile treats it as a normal end.
    class EndParsingSoftly : public Exception::BaseException
    {
    public:
      EndParsingSoftly(const char* file, int line, const char* function);
    };

    /// Whether a report comes from reading (LOAD) or writing (STORE).
    enum ActionMode
    {
      LOAD = 0,
      STORE = 1
    };

    XMLHandler(const String& filename, const String& version);
    ~XMLHandler() override;

    // Parser callbacks of the SAX error handler.
    void fatalError(const xercesc::SAXParseException& exception) override;
    void error(const xercesc::SAXParseException& exception) override;
    void warning(const xercesc::SAXParseException& exception) override;

    /// Raises Exception::ParseError naming the file (and line and column when given).
    [[noreturn]] void fatalError(ActionMode mode, const String& msg, unsigned line = 0, unsigned column = 0) const;
    /// Logs an error line; reading or writing goes on.
    void error(ActionMode mode, const String& msg, unsigned line = 0, unsigned column = 0) const;
    /// Logs a warning line; reading or writing goes on.
    void warning(ActionMode mode, const String& msg, unsigned line = 0, unsigned column = 0) const;

    /// Writes the handler's document; the base writes nothing.
    virtual void writeTo(std::ostream& os);

    /// The text as the value of an attribute of a UTF-8 document (XMLEscaper::attribute).
    static String writeXMLEscape(const String& to_escape);

    /// Initialises Xerces-C once per process (idempotent, also safe before the first parse).
    static void initializeParser();

    const String& getFileName() const { return file_name_; }

  protected:
    friend class XMLFile;

    /// What the parser reads for the local file `path`; the base reads the file as it is.
    virtual std::unique_ptr<xercesc::InputSource> inputSource_(const String& path);
    /// The same for a document in memory (which outlives the source); the base reads it as it is.
    virtual std::unique_ptr<xercesc::InputSource> inputSource_(const std::string& document);
    /// The handler as a receiver of UTF-8 events, for a reader that delivers them; null when it
    /// takes the Xerces-C callbacks only.
    virtual MarkupEvents* markupEvents_() { return nullptr; }
    /// What one document may make this handler hold; every input source above checks it.
    virtual MarkupLimits markupLimits_() const { return MarkupLimits(); }
    /// `inner` with its bytes checked against markupLimits_().
    std::unique_ptr<xercesc::InputSource> bounded_(std::unique_ptr<xercesc::InputSource> inner) const;

    String file_name_;
    String handler_version_;
    StringManager string_manager_;
    std::vector<String> open_tag_stack_;

    /// Value of a required attribute (valid until string_manager_.clear()); fatalError when missing.
    const char* attributeAsString_(const xercesc::Attributes& a, const char* name) const;
    const char* attributeAsString_(const xercesc::Attributes& a, const XMLCh* name) const;
    /// Value of a required integer attribute (XMLString::parseInt); fatalError when missing or not a number.
    int attributeAsInt_(const xercesc::Attributes& a, const char* name) const;
    int attributeAsInt_(const xercesc::Attributes& a, const XMLCh* name) const;
    /// Replaces `value` with a required attribute (keeping its capacity); fatalError when missing.
    void requiredAttributeInto_(String& value, const xercesc::Attributes& a, const XMLCh* name) const;
    /// Assigns `value` and returns true when the attribute exists and is not empty.
    bool optionalAttributeAsString_(String& value, const xercesc::Attributes& a, const char* name) const;
    bool optionalAttributeAsString_(String& value, const xercesc::Attributes& a, const XMLCh* name) const;
    // The same for attributes in UTF-8, with the same reports.
    const char* attributeAsString_(const MarkupAttributes& a, std::string_view name) const;
    int attributeAsInt_(const MarkupAttributes& a, std::string_view name) const;
    void requiredAttributeInto_(String& value, const MarkupAttributes& a, std::string_view name) const;
    bool optionalAttributeAsString_(String& value, const MarkupAttributes& a, std::string_view name) const;
    /// Trimmed and parsed with its zone, or else cut to "yyyy-MM-ddThh:mm:ss" and parsed; an
    /// unreadable date is reported with error() and gives the default (invalid) DateTime, as does
    /// an empty string.
    DateTime asDateTime_(String date_string) const;

  private:
    String where_(ActionMode mode, unsigned line, unsigned column) const;
    // The string manager hands out pointers from const helpers; conversion is not observable state.
    StringManager& strings_() const { return const_cast<StringManager&>(string_manager_); }
  };
}
