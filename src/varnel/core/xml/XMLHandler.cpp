/*
 * Gives handlers their common ground: it builds the input sources a parse reads, fetches and
 * converts attribute values, and turns problems into log lines or exceptions. XMLFile asks for a
 * source through inputSource_, which wraps it in the handler's limits, and then the parser calls
 * back into the handler. The attribute helpers exist twice, for Xerces-C's UTF-16 attributes and
 * for UTF-8 ones, and are meant to behave alike. Strings returned as C pointers live in the shared
 * string manager until it is cleared, while the "Into" and "optional" forms write to the caller's
 * String. A missing required value ends in fatalError, which never returns.
 */
#include <varnel/core/xml/XMLHandler.h>

#include <varnel/core/concept/LogStream.h>

#include <varnel/core/xml/FileInputSource.h>
#include <varnel/core/xml/XMLWriter.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/NumberFormatException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <ostream>

namespace Varnel::Internal
{
  namespace
  {
    constexpr const char* kSource = "core/xml/XMLHandler";

    /// Attribute names are ASCII literals: widen them into a small buffer instead of transcoding.
    struct WideName
    {
      // Copies at most 127 characters and then writes the terminating zero, so a longer name is
      // cut and would be looked up in its cut form. The name must not be null.
      explicit WideName(const char* name)
      {
        std::size_t i = 0;
        for (; name[i] && i + 1 < sizeof(buf) / sizeof(buf[0]); ++i)
        {
          buf[i] = XMLCh(static_cast<unsigned char>(name[i]));
        }
        buf[i] = 0;
      }
      XMLCh buf[128];
    };
  }

  namespace
  {
    /// A report holds what it quotes from the document up to this length: the document's texts
    /// may be megabytes long, and one line of a log should not be.
    constexpr std::size_t kReportLength = 1024;

    // Applied to the message alone, so the file name and position put before it by where_ stay
    // whole.
    String shortened(const String& msg)
    {
      if (msg.size() <= kReportLength) return msg;
      // msg[cut] is the first byte to be dropped; while it is a continuation byte the cut moves
      // back. With 1030 bytes and a three-byte character at 1022 to 1024, the cut goes from 1024
      // to 1022 and the report ends in "8 bytes more".
      std::size_t cut = kReportLength;
      while (cut > 0 && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut; // whole UTF-8 characters
      return msg.substr(0, cut) + "... (" + std::to_string(msg.size() - cut) + " bytes more)";
    }
  }

  // It is a BaseException, so a catch for it has to stand before the general one, as in
  // XMLFile::run_; otherwise a deliberate stop would be passed on as an error.
  XMLHandler::EndParsingSoftly::EndParsingSoftly(const char* file, int line, const char* function) :
    BaseException(file, line, function, "EndParsingSoftly", "parsing ended early on purpose")
  {
  }

  void XMLHandler::initializeParser()
  {
    // Never terminated: handlers keep static parser strings for the life of the process.
    static const bool initialised = [] {
      // The static's initialiser runs once even when several threads arrive together: the others
      // wait for it. If it throws, the next call tries again.
      xercesc::XMLPlatformUtils::Initialize();
      return true;
    }();
    (void)initialised;
  }

  XMLHandler::XMLHandler(const String& filename, const String& version) :
    file_name_(filename), handler_version_(version)
  {
    // Xerces-C must be initialised before its objects are used, and a handler may be built before
    // XMLFile runs a parse.
    initializeParser();
  }

  XMLHandler::~XMLHandler() = default;

  String XMLHandler::where_(ActionMode mode, unsigned line, unsigned column) const
  {
    String s = (mode == LOAD ? "While loading '" : "While storing '") + file_name_ + "'";
    // Zero for both means that no position is known. One non-zero value is enough to print the
    // pair.
    if (line != 0 || column != 0)
    {
      s += " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
    }
    return s + ": ";
  }

  void XMLHandler::fatalError(ActionMode mode, const String& msg, unsigned line, unsigned column) const
  {
    // The exception carries the place in compact form, such as "a.mzML:12:5", besides the readable
    // prefix in its message.
    String expression = file_name_;
    if (line != 0 || column != 0)
    {
      expression += ":" + std::to_string(line) + ":" + std::to_string(column);
    }
    throw Exception::ParseError(kSource, __LINE__, "<unknown>", expression, where_(mode, line, column) + shortened(msg));
  }

  void XMLHandler::error(ActionMode mode, const String& msg, unsigned line, unsigned column) const
  {
    Log::error(where_(mode, line, column) + shortened(msg));
  }

  void XMLHandler::warning(ActionMode mode, const String& msg, unsigned line, unsigned column) const
  {
    Log::warning(where_(mode, line, column) + shortened(msg));
  }

  void XMLHandler::fatalError(const xercesc::SAXParseException& exception)
  {
    // Picks the overload that throws ParseError, so a malformed document leaves the parser as the
    // library's own exception, which XMLFile::run_ passes on unchanged.
    fatalError(LOAD, StringManager::toString(exception.getMessage()), unsigned(exception.getLineNumber()),
               unsigned(exception.getColumnNumber()));
  }

  void XMLHandler::error(const xercesc::SAXParseException& exception)
  {
    error(LOAD, StringManager::toString(exception.getMessage()), unsigned(exception.getLineNumber()),
          unsigned(exception.getColumnNumber()));
  }

  void XMLHandler::warning(const xercesc::SAXParseException& exception)
  {
    warning(LOAD, StringManager::toString(exception.getMessage()), unsigned(exception.getLineNumber()),
            unsigned(exception.getColumnNumber()));
  }

  std::unique_ptr<xercesc::InputSource> XMLHandler::inputSource_(const String& path)
  {
    return bounded_(std::make_unique<FileInputSource>(path));
  }

  std::unique_ptr<xercesc::InputSource> XMLHandler::inputSource_(const std::string& document)
  {
    // The final false leaves the buffer with the caller: the source only points into the document,
    // which must stay alive and unchanged while it is read. XMLFile::run_ may ask for a second
    // source over the same text.
    return bounded_(std::make_unique<xercesc::MemBufInputSource>(reinterpret_cast<const XMLByte*>(document.data()),
                                                                 document.size(), u"", false));
  }

  std::unique_ptr<xercesc::InputSource> XMLHandler::bounded_(std::unique_ptr<xercesc::InputSource> inner) const
  {
    // The limits are asked for each time a source is made, so an override of markupLimits_ takes
    // effect here. The new source owns the inner one.
    return std::make_unique<BoundedInputSource>(std::move(inner), markupLimits_(), file_name_);
  }

  void XMLHandler::writeTo(std::ostream& /*os*/)
  {
  }

  String XMLHandler::writeXMLEscape(const String& to_escape)
  {
    static const XMLEscaper utf8{XMLEscaper::UTF8, true};
    return utf8.attribute(to_escape);
  }

  const char* XMLHandler::attributeAsString_(const xercesc::Attributes& a, const XMLCh* name) const
  {
    const XMLCh* value = a.getValue(name);
    if (value == nullptr)
    {
      // Only a missing attribute is refused; one that is present but empty goes on to the
      // conversion.
      fatalError(LOAD, String("Required attribute '") + StringManager::toString(name) + "' not present!");
    }
    return strings_().convert(value);
  }

  const char* XMLHandler::attributeAsString_(const xercesc::Attributes& a, const char* name) const
  {
    WideName wide(name);
    return attributeAsString_(a, wide.buf);
  }

  void XMLHandler::requiredAttributeInto_(String& value, const xercesc::Attributes& a, const XMLCh* name) const
  {
    const XMLCh* raw = a.getValue(name);
    if (raw == nullptr)
    {
      fatalError(LOAD, String("Required attribute '") + StringManager::toString(name) + "' not present!");
    }
    // appendASCII adds to what is there, so the old text has to go first. When the attribute is
    // missing, the exception comes before this and the value keeps its old text.
    value.clear();
    StringManager::appendASCII(raw, xercesc::XMLString::stringLen(raw), value);
  }

  int XMLHandler::attributeAsInt_(const xercesc::Attributes& a, const XMLCh* name) const
  {
    const XMLCh* value = a.getValue(name);
    if (value == nullptr)
    {
      fatalError(LOAD, String("Required attribute '") + StringManager::toString(name) + "' not present!");
    }
    try
    {
      // White space around the number is accepted, so " 42 " gives 42, whereas "4x" or an empty
      // value throws and is reported below with the text quoted.
      return xercesc::XMLString::parseInt(value);
    }
    catch (const xercesc::XMLException&)
    {
      fatalError(LOAD, String("Attribute '") + StringManager::toString(name) + "' is not an integer: '" +
                         StringManager::toString(value) + "'");
    }
  }

  int XMLHandler::attributeAsInt_(const xercesc::Attributes& a, const char* name) const
  {
    WideName wide(name);
    return attributeAsInt_(a, wide.buf);
  }

  bool XMLHandler::optionalAttributeAsString_(String& value, const xercesc::Attributes& a, const XMLCh* name) const
  {
    const XMLCh* raw = a.getValue(name);
    // Missing and empty count as the same. The value is not touched then, so a default set by the
    // caller survives.
    if (raw == nullptr || *raw == 0)
    {
      return false;
    }
    value.clear();
    StringManager::appendASCII(raw, xercesc::XMLString::stringLen(raw), value);
    return true;
  }

  bool XMLHandler::optionalAttributeAsString_(String& value, const xercesc::Attributes& a, const char* name) const
  {
    WideName wide(name);
    return optionalAttributeAsString_(value, a, wide.buf);
  }

  const char* XMLHandler::attributeAsString_(const MarkupAttributes& a, std::string_view name) const
  {
    const std::string_view* value = a.find(name);
    if (value == nullptr) fatalError(LOAD, "Required attribute '" + String(name) + "' not present!");
    // The view need not end in a zero and may point into the parser's memory, so a terminated copy
    // is kept for the caller.
    return strings_().keep(*value);
  }

  void XMLHandler::requiredAttributeInto_(String& value, const MarkupAttributes& a, std::string_view name) const
  {
    const std::string_view* raw = a.find(name);
    if (raw == nullptr) fatalError(LOAD, "Required attribute '" + String(name) + "' not present!");
    value.assign(raw->data(), raw->size());
  }

  int XMLHandler::attributeAsInt_(const MarkupAttributes& a, std::string_view name) const
  {
    const std::string_view* value = a.find(name);
    if (value == nullptr) fatalError(LOAD, "Required attribute '" + String(name) + "' not present!");
    // Read as the UTF-16 form reads it. Bytes widened one by one: a non-ASCII byte is no digit
    // nor white space there, as the character it is part of is not.
    const std::u16string wide(value->begin(), value->end());
    try
    {
      // parseInt reads up to a terminating zero, which the widened copy has and the view does not
      // promise.
      return xercesc::XMLString::parseInt(wide.c_str());
    }
    catch (const xercesc::XMLException&)
    {
      fatalError(LOAD, "Attribute '" + String(name) + "' is not an integer: '" + String(*value) + "'");
    }
  }

  bool XMLHandler::optionalAttributeAsString_(String& value, const MarkupAttributes& a, std::string_view name) const
  {
    const std::string_view* raw = a.find(name);
    if (raw == nullptr || raw->empty()) return false;
    value.assign(raw->data(), raw->size());
    return true;
  }

  // Takes its argument by value because trimming and cutting change it.
  DateTime XMLHandler::asDateTime_(String date_string) const
  {
    DateTime date;
    if (date_string.empty())
    {
      return date;
    }
    date_string.trim();
    try
    {
      // The whole text keeps its zone; a tail the date does not know (seen in files) costs only
      // that tail.
      date.set(date_string);
      return date;
    }
    catch (const Exception::ParseError&)
    {
    }
    // Nineteen characters hold the date and time to the second, as in "2011-05-06T07:08:09"; a
    // zone or fraction after them is lost on this second try.
    date_string = date_string.prefix(19);
    try
    {
      date.set(date_string);
    }
    catch (const Exception::ParseError&)
    {
      error(LOAD, "DateTime conversion error of \"" + date_string + "\"");
      // A new object is returned instead of date, so nothing a failed set() might have left there
      // reaches the caller.
      return DateTime();
    }
    return date;
  }
}
