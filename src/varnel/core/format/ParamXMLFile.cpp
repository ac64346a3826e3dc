/*
 * Reads and writes Param trees as XML with a 'varnel-parameters' root element. Loading takes the
 * whole file into memory and lets a SAX parser drive Reader, whose stack of frames turns start,
 * text and end events into sections and entries; the finished tree replaces the target's only
 * after parsing has succeeded. Storing first checks the tree's texts with checkWritable, then
 * Writer walks the tree recursively, and the output is committed last. Malformed content is raised
 * as a ParseError with the file name and a line number.
 */
#include <varnel/core/format/ParamXMLFile.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/File.h>

#include <varnel/core/system/AtomicOutputFile.h>
#include <varnel/core/xml/SafeSAX2Reader.h>
#include <varnel/core/xml/StringManager.h>
#include <varnel/core/xml/XMLHandler.h>
#include <varnel/core/xml/XMLWriter.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Varnel
{
  namespace
  {
    constexpr const char* SRC = "core/format/ParamXMLFile";
    constexpr const char* ROOT = "varnel-parameters";
    constexpr const char* FORMAT = "1";
    // Deepest section nesting read: far beyond any real file, shallow enough for the code
    // that walks the tree recursively (writing, copying, comparing, freeing).
    constexpr std::size_t MAX_DEPTH = 1000;

    // Shared by beginEntry and writeEntry, so a type word that is written is also one that is read
    // back. EMPTY_VALUE has no row, which lets the reader use it for "no type matched". A new
    // value type needs a row here as well as a case in makeValue.
    const std::pair<DataValue::DataType, const char*> TYPE_NAMES[] = {
      {DataValue::STRING_VALUE, "string"},     {DataValue::INT_VALUE, "int"},
      {DataValue::DOUBLE_VALUE, "double"},     {DataValue::STRING_LIST, "string-list"},
      {DataValue::INT_LIST, "int-list"},       {DataValue::DOUBLE_LIST, "double-list"},
    };

    bool isList(DataValue::DataType t)
    {
      return t == DataValue::STRING_LIST || t == DataValue::INT_LIST || t == DataValue::DOUBLE_LIST;
    }
    bool isInt(DataValue::DataType t) { return t == DataValue::INT_VALUE || t == DataValue::INT_LIST; }
    bool isDouble(DataValue::DataType t) { return t == DataValue::DOUBLE_VALUE || t == DataValue::DOUBLE_LIST; }

    String toUtf8(const XMLCh* s) { return Internal::StringManager::toString(s); }

    bool isXmlSpace(const String& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

    // ---------------------------------------------------------------- reading

    // Builds the Param from the parser's events, node by node. One frame per open element below
    // the root: a section (or the root) takes entries and sections, an entry takes item, tag and
    // valid children, and those take text only. A section's frame holds its node and the names
    // used in it, so nothing is looked up by path; full paths are made for messages only.
    class Reader : public xercesc::DefaultHandler
    {
    public:
      explicit Reader(const String& filename) : filename_(filename) {}

      // Serves one document per Reader: root_seen_ stays set and root_ is moved out at the end, so
      // a second run would be refused at its root element.
      Param::ParamNode run(const std::string& content)
      {
        Internal::XMLHandler::initializeParser();
        Internal::SafeSAX2Reader safe(filename_, 1000);
        xercesc::SAX2XMLReader* parser = &safe.reader();
        parser->setContentHandler(this);
        parser->setErrorHandler(this);
        parser->setLexicalHandler(this);

        // `false` leaves the buffer with the caller: the source only points into `content`, which
        // must outlive the parse. The file name serves as the document's id; nothing is opened by
        // it.
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(content.data()), content.size(),
                                          filename_.c_str(), false);
        try
        {
          parser->parse(source);
        }
        catch (const Exception::BaseException&)
        {
          throw;
        }
        catch (const xercesc::SAXParseException& e)
        {
          fail(toUtf8(e.getMessage()), (long long)e.getLineNumber());
        }
        catch (const xercesc::OutOfMemoryException&)
        {
          throw Exception::OutOfMemory(SRC, __LINE__, "<unknown>");
        }
        catch (const xercesc::XMLException& e)
        {
          fail(toUtf8(e.getMessage()), (long long)e.getSrcLine());
        }
        if (!root_seen_) fail(String("no '") + ROOT + "' element", 1);
        return std::move(root_);
      }

      void setDocumentLocator(const xercesc::Locator* const locator) override { locator_ = locator; }

      void fatalError(const xercesc::SAXParseException& e) override
      {
        fail(toUtf8(e.getMessage()), (long long)e.getLineNumber());
      }
      void error(const xercesc::SAXParseException& e) override { fatalError(e); }

      // Called at the end of a DOCTYPE, which stands before the root element, so such a file is
      // refused before a section or entry is read. The call arrives only because run registers
      // this object as the lexical handler too.
      void endDTD() override { fail("document type declarations are not accepted"); }

      void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                        const xercesc::Attributes& attrs) override
      {
        const String name = toUtf8(qname);
        if (frames_.empty())
        {
          if (root_seen_) fail("more than one root element");
          if (name != ROOT) fail("not a parameter file: the root element is '" + name + "', not '" + ROOT + "'");
          root_seen_ = true;
          Attributes a = attributes(attrs, name, {"format"});
          // A missing attribute reads as an empty string, so it is refused like a wrong format.
          if (a.value("format") != FORMAT)
            fail("unsupported format '" + a.value("format") + "' (this library reads format " + FORMAT + ")");
          frames_.push_back(Frame{Frame::CONTENT, ""});
          // The root frame fills root_ in place, and the nodes of open sections lie in the tree
          // below it, so the Reader must not be moved or copied while parsing.
          frames_.back().node = &root_;
          return;
        }
        // `top` refers into frames_, and a push may move the frames elsewhere, so it must not be
        // used after beginSection, beginEntry or push_back.
        Frame& top = frames_.back();
        switch (top.kind)
        {
          case Frame::CONTENT:
            if (name == "section")
              beginSection(attributes(attrs, name, {"name", "description"}));
            else if (name == "entry")
              beginEntry(attributes(attrs, name, {"name", "type", "value", "description", "min", "max"}));
            else
              fail("unknown element '" + name + "'");
            break;
          case Frame::ENTRY:
          {
            // The three text children differ only in the list their text ends up in, so the choice
            // is kept as a pointer to member and applied to the entry's frame in endElement.
            StringList Frame::*target = name == "item"    ? &Frame::items
                                        : name == "tag"   ? &Frame::tags
                                        : name == "valid" ? &Frame::valid
                                                          : nullptr;
            if (!target) fail("unknown element '" + name + "' in entry '" + path(top.name) + "'");
            attributes(attrs, name, {});
            Frame text{Frame::TEXT, ""};
            text.target = target;
            frames_.push_back(std::move(text));
            break;
          }
          case Frame::TEXT: fail("unexpected element '" + name + "' in text");
        }
      }

      void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
      {
        // The frame is popped before its content is used, so frames_.back() is then the parent:
        // the entry for a text, the section for an entry. A closed section needs nothing more,
        // since its node joined the tree when it opened.
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        if (done.kind == Frame::TEXT) (frames_.back().*done.target).push_back(std::move(done.text));
        if (done.kind == Frame::ENTRY) finishEntry(done);
      }

      void characters(const XMLCh* const chars, const XMLSize_t length) override
      {
        if (frames_.empty()) return; // outside the root the parser allows white space only
        Frame& top = frames_.back();
        const String text = Internal::StringManager::toString(chars, length);
        if (top.kind == Frame::TEXT)
        {
          // The parser may hand over one text in several pieces, so they are joined here and
          // stored only at the end tag.
          top.text += text;
          return;
        }
        if (!isXmlSpace(text))
        {
          String shown = text;
          fail("unexpected text '" + shown.trim() + "'");
        }
      }

    private:
      // State of one open element; `kind` decides which of the fields are in use. The node pointer
      // owns nothing: it points into the tree under root_.
      struct Frame
      {
        enum Kind
        {
          CONTENT, // the root or a section
          ENTRY,
          TEXT
        };
        Frame(Kind k, String n) : kind(k), name(std::move(n)) {}
        Kind kind;
        String name; // of the section or entry ("" for the root)
        // sections: the node being filled and the names of its entries and sections so far
        Param::ParamNode* node = nullptr;
        // Entries and subsections share this set, so a section cannot hold both an entry "a" and a
        // subsection "a", whose paths would be the same. The same name in another section is no
        // conflict.
        std::unordered_set<String> used;
        // entries
        long long line = 0;
        DataValue::DataType type = DataValue::EMPTY_VALUE;
        std::map<String, String> attributes;
        StringList items, tags, valid;
        // text: which list of the entry below it takes the text
        StringList Frame::*target = nullptr;
        String text;
      };

      // The attributes of the current element, checked against the names it may have.
      class Attributes
      {
      public:
        String value(const char* name, const String& fallback = "") const
        {
          auto it = values_.find(name);
          return it == values_.end() ? fallback : it->second;
        }
        bool has(const char* name) const { return values_.count(name) > 0; }
        std::map<String, String> values_;
      };

      Attributes attributes(const xercesc::Attributes& attrs, const String& element,
                            std::initializer_list<const char*> allowed)
      {
        Attributes result;
        for (XMLSize_t i = 0; i < attrs.getLength(); ++i)
        {
          String name = toUtf8(attrs.getQName(i));
          if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) continue; // namespace declarations are not attributes
          bool known = false;
          for (const char* n : allowed) known = known || name == n;
          if (!known) fail("unknown attribute '" + name + "' of '" + element + "'");
          result.values_[name] = toUtf8(attrs.getValue(i));
        }
        return result;
      }

      long long line() const { return locator_ ? (long long)locator_->getLineNumber() : 0; }

      // A negative `at` stands for the position the parser has reached.
      [[noreturn]] void fail(const String& message, long long at = -1) const
      {
        if (at < 0) at = line();
        throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename_, "line " + String::number(at) + ": " + message);
      }

      String checkedName(const Attributes& a, const String& element) const
      {
        if (!a.has("name")) fail("'" + element + "' without a name");
        String name = a.value("name");
        // The ':' joins names into paths, so a name holding one would be ambiguous: "a:b" would
        // also be the path of entry b in section a.
        if (name.empty() || name.has(':')) fail("invalid name '" + name + "' (names are not empty and hold no ':')");
        return name;
      }

      // The path of `name` in the innermost open section ("a:b:name").
      String path(const String& name) const
      {
        // Entry and text frames are skipped, and the caller passes the last name itself: inside
        // sections a and b, path("x") is "a:b:x", and at the root it is just "x".
        String p;
        for (const Frame& f : frames_)
          if (f.kind == Frame::CONTENT && !f.name.empty()) p += f.name + ":";
        return p + name;
      }

      // Takes `name` in the innermost open section, which holds no entry or section of that name.
      void claim(const String& name)
      {
        // Must run before the new element's own frame is pushed, while frames_.back() is still the
        // section it belongs to.
        if (!frames_.back().used.insert(name).second) fail("the name '" + path(name) + "' is used twice");
      }

      void beginSection(const Attributes& a)
      {
        const String name = checkedName(a, "section");
        claim(name);
        // The root's frame counts as one, so a section at level n arrives with n frames open:
        // level 1000 passes and level 1001 is refused.
        if (frames_.size() > MAX_DEPTH)
          fail("sections nested deeper than " + String::number((long long)MAX_DEPTH) + " levels");
        Param::ParamNode* parent = frames_.back().node;
        parent->nodes.push_back(Param::ParamNode{name, a.value("description"), {}, {}});
        // The parent gains no other section while this one is open, so the pointer stays valid.
        frames_.push_back(Frame{Frame::CONTENT, name});
        frames_.back().node = &parent->nodes.back();
      }

      void beginEntry(const Attributes& a)
      {
        Frame entry{Frame::ENTRY, checkedName(a, "entry")};
        // Kept for the messages of finishEntry, which runs at the end tag, when the parser may be
        // many lines further on.
        entry.line = line();
        claim(entry.name);
        auto path = [&] { return this->path(entry.name); };

        for (const auto& [t, n] : TYPE_NAMES)
          if (a.value("type") == n) entry.type = t;
        const DataValue::DataType type = entry.type;
        if (type == DataValue::EMPTY_VALUE) fail("entry '" + path() + "' has no valid type ('" + a.value("type") + "')");
        // True in both refused cases: a list with a value (true == true) and a single value
        // without one (false == false). An empty value attribute counts as present, so an empty
        // string can be read.
        if (isList(type) == a.has("value"))
          fail("entry '" + path() + "': " + (isList(type) ? "a list takes items, not a value" : "no value"));
        if ((a.has("min") || a.has("max")) && !isInt(type) && !isDouble(type))
          fail("entry '" + path() + "': only numbers take 'min' and 'max'");
        entry.attributes = a.values_;
        frames_.push_back(std::move(entry));
      }

      // Sets the entry read into `param` under `key`, with the checks and messages of Param.
      static void setEntry(Param& param, const String& key, const Frame& entry)
      {
        const DataValue::DataType type = entry.type;
        Attributes a;
        a.values_ = entry.attributes;
        // The value goes in first because setValue defines the entry without restrictions and the
        // setters need an existing one. Each setter then tests the value already there: with value
        // 5, a min of 7 is refused by setMinInt. A min of 3 followed by a max of 2 is refused by
        // setMaxInt.
        param.setValue(key, makeValue(type, a.value("value"), entry.items), a.value("description"), entry.tags);
        // beginEntry lets bounds through for numbers only, so a type that is not an integer one
        // here is a double one. An absent bound keeps its default.
        if (a.has("min"))
          isInt(type) ? param.setMinInt(key, String(a.value("min")).toInt())
                      : param.setMinFloat(key, String(a.value("min")).toDouble());
        if (a.has("max"))
          isInt(type) ? param.setMaxInt(key, String(a.value("max")).toInt())
                      : param.setMaxFloat(key, String(a.value("max")).toDouble());
        if (!entry.valid.empty()) param.setValidStrings(key, entry.valid);
      }

      // Runs with the entry's frame already popped, so path() and frames_.back() refer to the
      // section that takes the entry. Items and valid strings are checked only now because they
      // arrive after the start tag.
      void finishEntry(const Frame& entry)
      {
        const DataValue::DataType type = entry.type;
        if (!entry.items.empty() && !isList(type))
          fail("entry '" + path(entry.name) + "': only lists take items", entry.line);
        if (!entry.valid.empty() && type != DataValue::STRING_VALUE && type != DataValue::STRING_LIST)
          fail("entry '" + path(entry.name) + "': only strings take valid strings", entry.line);

        // Built alone under its own name, then appended to the open section (whose frame has
        // checked the name). A refusal is made again under the full path, for Param's message.
        Param single;
        try
        {
          setEntry(single, entry.name, entry);
        }
        catch (const Exception::BaseException& first)
        {
          String message = first.getMessage();
          try
          {
            Param again;
            setEntry(again, path(entry.name), entry);
          }
          catch (const Exception::BaseException& e)
          {
            message = e.getMessage();
          }
          fail("entry '" + path(entry.name) + "': " + message, entry.line);
        }
        frames_.back().node->entries.push_back(single.getEntry(entry.name));
      }

      static DataValue makeValue(DataValue::DataType type, const String& value, const StringList& items)
      {
        switch (type)
        {
          case DataValue::STRING_VALUE: return DataValue(value);
          case DataValue::INT_VALUE: return DataValue(value.toInt());
          case DataValue::DOUBLE_VALUE: return DataValue(value.toDouble());
          case DataValue::STRING_LIST: return DataValue(items);
          case DataValue::INT_LIST:
          {
            IntList l;
            for (const String& s : items) l.push_back(s.toInt());
            return DataValue(l);
          }
          case DataValue::DOUBLE_LIST:
          {
            DoubleList l;
            for (const String& s : items) l.push_back(s.toDouble());
            return DataValue(l);
          }
          case DataValue::EMPTY_VALUE: break;
        }
        return DataValue();
      }

      String filename_;
      const xercesc::Locator* locator_ = nullptr;
      std::vector<Frame> frames_;
      bool root_seen_ = false;
      Param::ParamNode root_;
    };

    // ---------------------------------------------------------------- writing

    // Length of the UTF-8 sequence at s[i] (its code point in `cp`), or 0 when it is not valid
    // UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
    std::size_t utf8Sequence(const String& s, std::size_t i, char32_t& cp)
    {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      std::size_t n;
      if (c < 0x80)
      {
        cp = c;
        return 1;
      }
      // The lead byte gives the length and the top bits: C3 A9 starts with n = 2 and cp = 3, and
      // the loop appends the low six bits of A9, giving 3 * 64 + 41 = 233 (U+00E9). C0 and C1 are
      // left out because they could only encode values below 0x80, and F5 upwards would pass
      // U+10FFFF.
      if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
      else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
      else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
      else return 0;
      // The text ends in the middle of a sequence; the test also keeps the loop from reading past
      // the end.
      if (i + n > s.size()) return 0;
      for (std::size_t k = 1; k < n; ++k)
      {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
      }
      // Cases the lead byte alone cannot settle: E0 80 80 decodes to 0 (overlong), ED A0 80 to
      // 0xD800 (a surrogate) and F4 90 80 80 to 0x110000 (too large).
      if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
      return n;
    }

    // Text this format can carry: valid UTF-8 without the control characters XML 1.0 forbids.
    bool writable(const String& s)
    {
      for (std::size_t i = 0; i < s.size();)
      {
        char32_t cp = 0;
        const std::size_t n = utf8Sequence(s, i, cp);
        if (n == 0) return false;
        // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0
        // allows; it also excludes U+FFFE and U+FFFF, although both are valid UTF-8.
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF) return false;
        i += n;
      }
      return true;
    }
    // `sections` holds the names of the sections down to `node`; paths are made for messages only.
    void checkWritable(const Param::ParamNode& node, std::vector<const String*>& sections, const String& filename)
    {
      auto path = [&](const String& name) {
        String p;
        for (const String* s : sections) p += *s + ":";
        return p + name;
      };
      auto check = [&](const String& text, const char* what, const String& name) {
        if (!writable(text))
          throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", filename,
                                              what + ("'" + path(name) + "'") +
                                                " holds text that is not valid UTF-8 or that XML cannot carry");
      };
      for (const Param::ParamEntry& e : node.entries)
      {
        const char* where = "parameter ";
        check(e.name, where, e.name);
        check(e.description, where, e.name);
        for (const String& t : e.tags) check(t, where, e.name);
        for (const String& v : e.valid_strings) check(v, where, e.name);
        if (e.value.valueType() == DataValue::STRING_VALUE) check(e.value.toString(), where, e.name);
        if (e.value.valueType() == DataValue::STRING_LIST)
          for (const String& v : e.value.toStringList()) check(v, where, e.name);
      }
      for (const Param::ParamNode& n : node.nodes)
      {
        check(n.name, "section ", n.name);
        check(n.description, "section ", n.name);
        // Pushed only after the section's own checks, because path() adds the name itself: inside
        // a, section b is reported as "a:b", not "a:b:b". The pop restores the list for the next
        // sibling.
        sections.push_back(&n.name);
        checkWritable(n, sections, filename);
        sections.pop_back();
      }
    }

    // Writes the layout the format has always had: two spaces of indent per level, one element
    // per line, text elements on one line, an element without content closed as "<x .../>".
    class Writer
    {
    public:
      explicit Writer(std::ostream& os) : xml_(os, Internal::XMLWriter::paramXML()) {}

      void run(const Param& param)
      {
        xml_.stream() << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        xml_.start(0, ROOT).plainAttribute("format", FORMAT);
        const Param::ParamNode& root = param.getRoot();
        if (root.entries.empty() && root.nodes.empty())
        {
          xml_.close();
          return;
        }
        xml_.open();
        writeContent(root, 1);
        xml_.end(0, ROOT);
      }

    private:
      void writeContent(const Param::ParamNode& node, unsigned depth)
      {
        // Entries come before subsections, the order in which ParamIterator visits them. Reader
        // puts the two in separate vectors, so the order within each survives a round trip.
        for (const Param::ParamEntry& e : node.entries) writeEntry(e, depth);
        for (const Param::ParamNode& n : node.nodes)
        {
          xml_.start(depth, "section").attribute("name", n.name);
          if (!n.description.empty()) xml_.attribute("description", n.description);
          if (n.entries.empty() && n.nodes.empty())
          {
            xml_.close();
            continue;
          }
          xml_.open();
          writeContent(n, depth + 1);
          xml_.end(depth, "section");
        }
      }

      void writeEntry(const Param::ParamEntry& e, unsigned depth)
      {
        const DataValue::DataType type = e.value.valueType();
        StringList items;
        if (type == DataValue::STRING_LIST) items = e.value.toStringList();
        if (type == DataValue::INT_LIST)
          for (int v : e.value.toIntList()) items.push_back(String::number(v));
        if (type == DataValue::DOUBLE_LIST)
          for (double v : e.value.toDoubleList()) items.push_back(String::number(v));
        // Decides between a closed element and one with children. An empty list without tags or
        // valid strings has none; its type attribute alone tells the reader to build an empty
        // list.
        const bool has_children = !items.empty() || !e.tags.empty() || !e.valid_strings.empty();

        xml_.start(depth, "entry").attribute("name", e.name);
        for (const auto& [t, n] : TYPE_NAMES)
          if (t == type) xml_.attribute("type", n);
        if (!isList(type)) xml_.attribute("value", e.value.toString());
        if (!e.description.empty()) xml_.attribute("description", e.description);
        if (isInt(type))
        {
          // INT_MIN and INT_MAX are the defaults of ParamEntry and stand for no bound. Reader
          // keeps the default where the attribute is absent, so leaving them out loses nothing.
          if (e.min_int != INT_MIN) xml_.attribute("min", e.min_int);
          if (e.max_int != INT_MAX) xml_.attribute("max", e.max_int);
        }
        if (isDouble(type))
        {
          // Only the infinity that means "no bound" is left out: a minimum of +inf is a real bound
          // and is written.
          if (!(std::isinf(e.min_float) && e.min_float < 0)) xml_.attribute("min", e.min_float);
          if (!(std::isinf(e.max_float) && e.max_float > 0)) xml_.attribute("max", e.max_float);
        }
        if (!has_children)
        {
          xml_.close();
          return;
        }
        xml_.open();
        // Reader sorts these children into lists by element name, so the order of the three groups
        // does not matter to it, but the order of the items is the order of the list.
        for (const String& v : e.valid_strings) xml_.textElement(depth + 1, "valid", v);
        for (const String& t : e.tags) xml_.textElement(depth + 1, "tag", t);
        for (const String& i : items) xml_.textElement(depth + 1, "item", i);
        xml_.end(depth, "entry");
      }

      Internal::XMLWriter xml_;
    };
  }

  void ParamXMLFile::load(const String& filename, Param& param) const
  {
    if (!File::exists(filename)) throw Exception::FileNotFound(SRC, __LINE__, "<unknown>", filename);
    // Opening a directory as a stream succeeds on some platforms and fails only on reading, so
    // this case is ruled out first.
    if (File::isDirectory(filename))
      throw Exception::FileNotReadable(SRC, __LINE__, "<unknown>", filename, "it is a directory");
    std::ifstream file(filename, std::ios::binary);
    if (!file) throw Exception::FileNotReadable(SRC, __LINE__, "<unknown>", filename, std::strerror(errno));
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) throw Exception::FileNotReadable(SRC, __LINE__, "<unknown>", filename, "read error");
    Reader reader(filename);
    Param::ParamNode root = reader.run(content.str());
    // Replaces the whole tree rather than merging into it. It is reached only once the file has
    // been read without an error, so `param` keeps its old content when loading fails.
    param.root_ = std::move(root);
  }

  void ParamXMLFile::store(const String& filename, const Param& param) const
  {
    std::vector<const String*> sections;
    // Runs before the output file object is created, so a tree with text that XML cannot carry is
    // refused before any output begins.
    checkWritable(param.getRoot(), sections, filename);
    AtomicOutputFile file(filename);
    Writer(file.stream()).run(param);
    // Must come after the writer has finished: an exception on the way skips this call, so a
    // half-written tree is not committed.
    file.commit();
  }
}
