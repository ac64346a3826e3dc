#include <varnel/core/xml/Utf8MarkupReader.h>

#include <varnel/core/xml/XMLHandler.h>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace Varnel::Internal
{
  namespace
  {
    constexpr std::size_t read_size = std::size_t(256) << 10;

    std::atomic<bool>& enabledFlag()
    {
      static std::atomic<bool> on{[] {
        const char* value = std::getenv("VARNEL_MARKUP_READER");
        return value == nullptr || std::strcmp(value, "xerces") != 0;
      }()};
      return on;
    }

    std::u16string toUtf16(std::string_view text)
    {
      std::u16string out;
      out.reserve(text.size());
      for (std::size_t i = 0; i < text.size();)
      {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        ++i;
        for (int k = 0; k < extra && i < text.size(); ++k, ++i) cp = (cp << 6) | (text[i] & 0x3F);
        if (cp >= 0x10000)
        {
          cp -= 0x10000;
          out += char16_t(0xD800 + (cp >> 10));
          out += char16_t(0xDC00 + (cp & 0x3FF));
        }
        else
          out += char16_t(cp);
      }
      return out;
    }

    // What the callbacks share. A callback never lets an exception through libxml2's frames: it
    // keeps it, stops the parser, and the exception is raised again once the parser has returned.
    struct Context
    {
      explicit Context(MarkupEvents& receiver) : events(receiver) {}
      MarkupEvents& events;
      xmlParserCtxtPtr parser = nullptr;
      std::exception_ptr failure;
      bool general = false; // the document needs a general processor
      bool ending = false; // the last chunk is being parsed
      std::size_t depth = 0;
      std::string last_started;
      std::vector<MarkupAttribute> attributes;
      // The first error the parser reported.
      bool error = false;
      std::string message;
      int line = 0, column = 0, code = 0;
      bool started = false; // an element has been reported

      template <typename F>
      void guard(F&& f)
      {
        if (failure || general) return;
        try
        {
          f();
        }
        catch (...)
        {
          failure = std::current_exception();
          xmlStopParser(parser);
        }
      }
    };

    Context& of(void* data) { return *static_cast<Context*>(data); }
    std::string_view view(const xmlChar* s) { return s == nullptr ? std::string_view() : reinterpret_cast<const char*>(s); }
    std::string_view view(const xmlChar* s, int length) { return {reinterpret_cast<const char*>(s), std::size_t(length)}; }

    void onStart(void* data, const xmlChar* name, const xmlChar** atts)
    {
      Context& c = of(data);
      c.guard([&] {
        c.attributes.clear();
        for (const xmlChar** a = atts; a != nullptr && *a != nullptr; a += 2)
          c.attributes.push_back(MarkupAttribute{view(a[0]), view(a[1])});
        ++c.depth;
        c.started = true;
        c.last_started.assign(view(name));
        c.events.startTag(view(name), MarkupAttributes(c.attributes.data(), c.attributes.size()));
      });
    }

    void onEnd(void* data, const xmlChar* name)
    {
      Context& c = of(data);
      c.guard([&] {
        --c.depth;
        c.events.endTag(view(name));
      });
    }

    void onText(void* data, const xmlChar* chars, int length)
    {
      Context& c = of(data);
      c.guard([&] { c.events.text(view(chars, length)); });
    }

    void onInstruction(void* data, const xmlChar* target, const xmlChar* /*content*/)
    {
      Context& c = of(data);
      c.guard([&] { c.events.instruction(view(target)); });
    }

    void onDoctype(void* data, const xmlChar*, const xmlChar*, const xmlChar*)
    {
      Context& c = of(data);
      c.general = true;
      xmlStopParser(c.parser);
    }

    // XML 1.1 (which allows references to control characters) is not this parser's.
    void onStartDocument(void* data)
    {
      Context& c = of(data);
      if (c.parser->version != nullptr && view(c.parser->version) == "1.0") return;
      c.general = true;
      xmlStopParser(c.parser);
    }

    // The first error the parser reports, from its record of it (the text handed here is only
    // the first part of a formatted message).
    void onError(void* data, const char* /*format*/, ...)
    {
      Context& c = of(data);
      const xmlError* e = xmlCtxtGetLastError(c.parser);
      if (c.error || e == nullptr || e->level < XML_ERR_ERROR) return;
      c.error = true;
      c.message = e->message != nullptr ? e->message : "malformed document";
      while (!c.message.empty() && (c.message.back() == '\n' || c.message.back() == ' ')) c.message.pop_back();
      c.line = e->line;
      c.column = e->int2;
      c.code = e->code;
    }

    void onWarning(void*, const char*, ...) {}

    xmlSAXHandler makeHandler()
    {
      xmlSAXHandler sax;
      std::memset(&sax, 0, sizeof sax);
      // SAX1: qualified names and the namespace declarations as attributes, as the handlers read
      // them (the SAX2 structure makes the parser resolve namespaces).
      sax.initialized = 1;
      sax.startElement = onStart;
      sax.endElement = onEnd;
      sax.characters = onText;
      sax.ignorableWhitespace = onText;
      sax.cdataBlock = onText;
      sax.processingInstruction = onInstruction;
      sax.internalSubset = onDoctype;
      sax.startDocument = onStartDocument;
      sax.error = onError;
      sax.fatalError = onError;
      sax.warning = onWarning;
      return sax;
    }

    void stoppedSilently(Context& c, int rc)
    {
      c.error = true;
      c.ending = false;
      c.message = rc == XML_ERR_INVALID_ENCODING ? "invalid byte sequence for the encoding of the document"
                                                 : "malformed document";
      if (c.parser->input != nullptr)
      {
        c.line = c.parser->input->line;
        c.column = c.parser->input->col;
      }
    }

    [[noreturn]] void refuse(const Context& c, XMLHandler& handler, const String& system_id)
    {
      std::string message = c.message.empty() ? std::string("malformed document") : c.message;
      if (c.ending)
      {
        // The input stopped: said in the words the handlers know, as the other reader says it.
        message = c.depth > 0 ? "input ended before all started tags were ended; last tag started is '" +
                                  c.last_started + "'"
                              : std::string("unexpected end of input");
      }
      const std::u16string text = toUtf16(message), system = toUtf16(system_id);
      const xercesc::SAXParseException exception(text.c_str(), u"", system.c_str(), XMLFileLoc(c.line),
                                                 XMLFileLoc(c.column));
      handler.fatalError(exception);
      throw exception;
    }
  }

  bool Utf8MarkupReader::enabled() { return enabledFlag().load(std::memory_order_relaxed); }
  void Utf8MarkupReader::setEnabled(bool on) { enabledFlag().store(on, std::memory_order_relaxed); }

  Utf8MarkupReader::Outcome Utf8MarkupReader::parse(xercesc::InputSource& source, MarkupEvents& events,
                                                    XMLHandler& handler)
  {
    const std::unique_ptr<xercesc::BinInputStream> stream(source.makeStream());
    const String system_id = handler.getFileName();
    if (!stream) throw Exception::FileNotReadable(__FILE__, __LINE__, "Utf8MarkupReader::parse", system_id);

    // libxml2's first initialisation is not safe on several threads at once (pieces of one
    // document are read on several).
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
    // Its reports come to the handler; none goes to standard error (the setting is per thread).
    xmlSetGenericErrorFunc(nullptr, onWarning);
    Context c(events);
    xmlSAXHandler sax = makeHandler();
    const std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(
      xmlCreatePushParserCtxt(&sax, &c, nullptr, 0, nullptr), xmlFreeParserCtxt);
    if (!parser) throw std::bad_alloc();
    c.parser = parser.get();
    // The sizes are MarkupBounds' to keep (on the stream); there are no entities to expand
    // without a document type declaration, and references are replaced (else "&amp;" in an
    // attribute value stays "&#38;").
    xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING | XML_PARSE_NOENT);

    std::vector<XMLByte> buffer(read_size);
    for (;;)
    {
      const XMLSize_t got = stream->readBytes(buffer.data(), buffer.size());
      c.ending = got == 0;
      const int rc = xmlParseChunk(parser.get(), reinterpret_cast<const char*>(buffer.data()), int(got), got == 0);
      if (c.failure) std::rethrow_exception(c.failure);
      if (c.general) return Outcome::NeedsGeneralProcessor;
      // A parser that stopped itself (disableSAX) may have said nothing: bytes that are not of
      // the document's encoding halt it without a report.
      if (c.error || !parser->wellFormed || parser->disableSAX)
      {
        // An encoding this parser lacks may be the general processor's.
        if (c.code == XML_ERR_UNSUPPORTED_ENCODING && !c.started) return Outcome::NeedsGeneralProcessor;
        if (!c.error) stoppedSilently(c, rc);
        refuse(c, handler, system_id);
      }
      if (got == 0)
      {
        // Whatever the parser thinks of it, a document is read when its root element has ended.
        if (!c.started || c.depth > 0) refuse(c, handler, system_id);
        return Outcome::Read;
      }
    }
  }
}
