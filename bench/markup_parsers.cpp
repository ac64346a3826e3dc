// A do-nothing parse of one file with each candidate markup reader, to choose the one the mzML
// reading paths are driven by. Each reader reads the file in 1 MiB blocks and reports every
// element, attribute and text run to a handler that only counts them, so all of them do the same
// work: the counts printed must agree.
//
//   markup_parsers --once READER FILE.mzML   one parse (xerces, expat, libxml2, scanner), for
//       bench/paired.py to time as a whole process
//   markup_parsers FILE.mzML                 every reader once, with its time

#include <varnel/core/xml/MarkupScanner.h>
#include <varnel/core/xml/XMLHandler.h>

#include <expat.h>
#include <libxml/parser.h>

#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
  constexpr std::size_t block_size = std::size_t(1) << 20;

  struct Counts
  {
    std::size_t elements = 0;
    std::size_t attributes = 0;
    std::size_t text = 0; // bytes of character data
  };

  struct File
  {
    explicit File(const std::string& name) : f(std::fopen(name.c_str(), "rb"))
    {
      if (!f) throw std::runtime_error("cannot open " + name);
    }
    ~File() { std::fclose(f); }
    std::size_t read(char* into, std::size_t size) { return std::fread(into, 1, size, f); }
    std::FILE* f;
  };

  // Xerces-C SAX2, set up as the library's reader is (no namespaces, no validation).
  class XercesCounter : public xercesc::DefaultHandler
  {
  public:
    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                      const xercesc::Attributes& attributes) override
    {
      ++counts.elements;
      counts.attributes += attributes.getLength();
    }
    void characters(const XMLCh* const, const XMLSize_t length) override { counts.text += length; }
    void fatalError(const xercesc::SAXParseException& e) override { throw e; }
    Counts counts;
  };

  Counts parseXerces(const std::string& file)
  {
    Varnel::Internal::XMLHandler::initializeParser();
    std::unique_ptr<xercesc::SAX2XMLReader> parser(xercesc::XMLReaderFactory::createXMLReader());
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
    XercesCounter handler;
    parser->setContentHandler(&handler);
    parser->setErrorHandler(&handler);
    parser->parse(file.c_str());
    return handler.counts;
  }

  Counts parseExpat(const std::string& file)
  {
    Counts counts;
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    XML_SetUserData(parser.get(), &counts);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char*, const XML_Char** attributes)
        {
          auto& c = *static_cast<Counts*>(data);
          ++c.elements;
          for (; *attributes; attributes += 2) ++c.attributes;
        },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char*, int length)
                                { static_cast<Counts*>(data)->text += std::size_t(length); });
    File f(file);
    for (;;)
    {
      void* buffer = XML_GetBuffer(parser.get(), int(block_size));
      const std::size_t got = f.read(static_cast<char*>(buffer), block_size);
      if (XML_ParseBuffer(parser.get(), int(got), got == 0) != XML_STATUS_OK)
        throw std::runtime_error(std::string("expat: ") + XML_ErrorString(XML_GetErrorCode(parser.get())));
      if (got == 0) break;
    }
    return counts;
  }

  Counts parseLibxml2(const std::string& file)
  {
    Counts counts;
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void* data, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                            int attributes, int, const xmlChar**)
    {
      auto& c = *static_cast<Counts*>(data);
      ++c.elements;
      c.attributes += std::size_t(attributes);
    };
    sax.characters = [](void* data, const xmlChar*, int length)
    { static_cast<Counts*>(data)->text += std::size_t(length); };
    File f(file);
    std::vector<char> buffer(block_size);
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(
        xmlCreatePushParserCtxt(&sax, &counts, nullptr, 0, file.c_str()), xmlFreeParserCtxt);
    // Arrays longer than 10 MB of text are refused without it.
    xmlCtxtUseOptions(context.get(), XML_PARSE_HUGE | XML_PARSE_NONET);
    for (;;)
    {
      const std::size_t got = f.read(buffer.data(), buffer.size());
      if (xmlParseChunk(context.get(), buffer.data(), int(got), got == 0) != 0)
        throw std::runtime_error("libxml2: parse error");
      if (got == 0) break;
    }
    return counts;
  }

  // A reader of our own on MarkupScanner: tags are cut out of the block at hand, a tag cut by the
  // end of a block is read again once the next block is appended. Attribute values are decoded
  // (references, white space) as a parser reports them; text is reported as written.
  Counts parseScanner(const std::string& file)
  {
    using Scanner = Varnel::Internal::MarkupScanner;
    Counts counts;
    File f(file);
    std::string buffer;
    std::string value;
    std::size_t pos = 0;
    bool eof = false;
    for (;;)
    {
      if (!eof && buffer.size() - pos < block_size)
      {
        buffer.erase(0, pos);
        pos = 0;
        const std::size_t had = buffer.size();
        buffer.resize(had + block_size);
        const std::size_t got = f.read(&buffer[had], block_size);
        buffer.resize(had + got);
        eof = got == 0;
      }
      const std::string_view view(buffer);
      const std::size_t lt = view.find('<', pos);
      if (lt == std::string_view::npos)
      {
        if (eof) break;
        counts.text += view.size() - pos;
        pos = view.size();
        continue;
      }
      counts.text += lt - pos;
      Scanner::Token token;
      const Scanner::Result result = Scanner::next(view, lt, token);
      if (result == Scanner::Result::Incomplete)
      {
        if (eof) throw std::runtime_error("scanner: document ends inside markup");
        pos = lt;
        buffer.erase(0, pos);
        pos = 0;
        const std::size_t had = buffer.size();
        buffer.resize(had + block_size);
        const std::size_t got = f.read(&buffer[had], block_size);
        buffer.resize(had + got);
        eof = got == 0;
        continue;
      }
      if (result == Scanner::Result::Malformed) throw std::runtime_error("scanner: malformed markup");
      if (token.kind == Scanner::Kind::StartTag)
      {
        ++counts.elements;
        std::size_t at = 0, begin = 0, end = 0;
        std::string_view name;
        while (Scanner::nextAttribute(token.attributes, at, name, begin, end))
        {
          value = Scanner::attributeValue(token.attributes.substr(begin, end - begin));
          ++counts.attributes;
        }
      }
      pos = token.end;
    }
    return counts;
  }

  const std::map<std::string, std::function<Counts(const std::string&)>> readers = {
      {"xerces", parseXerces}, {"expat", parseExpat}, {"libxml2", parseLibxml2}, {"scanner", parseScanner}};

  void print(const std::string& name, const Counts& c, double seconds)
  {
    std::cout << name << ": " << c.elements << " elements, " << c.attributes << " attributes";
    if (seconds >= 0) std::cout << ", " << seconds << " s";
    std::cout << '\n';
  }
}

int main(int argc, char** argv)
{
  try
  {
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0)
    {
      const auto reader = readers.find(argv[2]);
      if (reader == readers.end()) throw std::runtime_error(std::string("no reader ") + argv[2]);
      print(reader->first, reader->second(argv[3]), -1);
      return 0;
    }
    if (argc != 2)
    {
      std::cerr << "usage: markup_parsers FILE.mzML | markup_parsers --once READER FILE.mzML\n";
      return 1;
    }
    for (const auto& [name, parse] : readers)
    {
      const auto start = std::chrono::steady_clock::now();
      const Counts counts = parse(argv[1]);
      print(name, counts, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  catch (const std::exception& e)
  {
    std::cerr << "markup_parsers: " << e.what() << '\n';
    return 2;
  }
  catch (const xercesc::SAXParseException&)
  {
    std::cerr << "markup_parsers: xerces: parse error\n";
    return 2;
  }
  return 0;
}
