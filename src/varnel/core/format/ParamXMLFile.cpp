#include <varnel/core/format/ParamXMLFile.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/File.h>

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <initializer_list>
#include <map>
#include <utility>

namespace Varnel
{
  namespace
  {
    constexpr const char* SRC = "core/format/ParamXMLFile";
    constexpr const char* ROOT = "varnel-parameters";
    constexpr const char* FORMAT = "1";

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

    String toUtf8(const QStringRef& s) { return String(s.toString().toStdString()); }
    String toUtf8(const QString& s) { return String(s.toStdString()); }

    // ---------------------------------------------------------------- reading

    class Reader
    {
    public:
      Reader(const String& filename, QIODevice* device) : filename_(filename), xml_(device) {}

      Param run()
      {
        bool root_seen = false;
        while (!xml_.atEnd())
        {
          switch (xml_.readNext())
          {
            case QXmlStreamReader::StartElement:
              if (root_seen) fail("more than one root element");
              if (xml_.qualifiedName() != QLatin1String(ROOT))
                fail("not a parameter file: the root element is '" + toUtf8(xml_.qualifiedName()) + "', not '" +
                     ROOT + "'");
              root_seen = true;
              {
                Attributes a = attributes({"format"});
                if (a.value("format") != FORMAT)
                  fail("unsupported format '" + a.value("format") + "' (this library reads format " + FORMAT + ")");
              }
              readChildren("");
              break;
            case QXmlStreamReader::DTD: fail("document type declarations are not accepted");
            case QXmlStreamReader::Invalid: fail(toUtf8(xml_.errorString()));
            case QXmlStreamReader::Characters:
              if (!xml_.isWhitespace()) fail("text outside the root element");
              break;
            default: break;
          }
        }
        if (xml_.hasError()) fail(toUtf8(xml_.errorString()));
        if (!root_seen) fail(String("no '") + ROOT + "' element");
        return std::move(param_);
      }

    private:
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

      Attributes attributes(std::initializer_list<const char*> allowed)
      {
        Attributes result;
        for (const QXmlStreamAttribute& a : xml_.attributes())
        {
          String name = toUtf8(a.qualifiedName());
          bool known = false;
          for (const char* n : allowed) known = known || name == n;
          if (!known) fail("unknown attribute '" + name + "' of '" + toUtf8(xml_.qualifiedName()) + "'");
          result.values_[name] = toUtf8(a.value());
        }
        return result;
      }

      [[noreturn]] void fail(const String& message, long long line = -1)
      {
        if (line < 0) line = xml_.lineNumber();
        throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename_,
                                    "line " + String::number(line) + ": " + message);
      }

      String checkedName(const Attributes& a, const String& element)
      {
        if (!a.has("name")) fail("'" + element + "' without a name");
        String name = a.value("name");
        if (name.empty() || name.has(':')) fail("invalid name '" + name + "' (names are not empty and hold no ':')");
        return name;
      }

      // Reads the content of the current element up to its end tag.
      void readChildren(const String& prefix)
      {
        while (true)
        {
          switch (xml_.readNext())
          {
            case QXmlStreamReader::StartElement:
              if (xml_.qualifiedName() == QLatin1String("section"))
                readSection(prefix);
              else if (xml_.qualifiedName() == QLatin1String("entry"))
                readEntry(prefix);
              else
                fail("unknown element '" + toUtf8(xml_.qualifiedName()) + "'");
              break;
            case QXmlStreamReader::EndElement: return;
            case QXmlStreamReader::Characters:
              if (!xml_.isWhitespace()) fail("unexpected text '" + toUtf8(xml_.text().trimmed()) + "'");
              break;
            case QXmlStreamReader::DTD: fail("document type declarations are not accepted");
            case QXmlStreamReader::Invalid: fail(toUtf8(xml_.errorString()));
            case QXmlStreamReader::EndDocument: fail("unexpected end of the document");
            default: break;
          }
        }
      }

      void readSection(const String& prefix)
      {
        const long long line = xml_.lineNumber();
        Attributes a = attributes({"name", "description"});
        String path = prefix + checkedName(a, "section");
        if (param_.hasSection(path) || param_.exists(path)) fail("the name '" + path + "' is used twice", line);
        param_.setSectionDescription(path, a.value("description"));
        readChildren(path + ":");
      }

      void readEntry(const String& prefix)
      {
        const long long line = xml_.lineNumber();
        Attributes a = attributes({"name", "type", "value", "description", "min", "max"});
        String path = prefix + checkedName(a, "entry");
        if (param_.hasSection(path) || param_.exists(path)) fail("the name '" + path + "' is used twice", line);

        DataValue::DataType type = DataValue::EMPTY_VALUE;
        for (const auto& [t, n] : TYPE_NAMES)
          if (a.value("type") == n) type = t;
        if (type == DataValue::EMPTY_VALUE) fail("entry '" + path + "' has no valid type ('" + a.value("type") + "')", line);
        if (isList(type) == a.has("value"))
          fail("entry '" + path + "': " + (isList(type) ? "a list takes items, not a value" : "no value"), line);
        if ((a.has("min") || a.has("max")) && !isInt(type) && !isDouble(type))
          fail("entry '" + path + "': only numbers take 'min' and 'max'", line);

        StringList items, tags, valid;
        readEntryChildren(path, items, tags, valid);
        if (!items.empty() && !isList(type)) fail("entry '" + path + "': only lists take items", line);
        if (!valid.empty() && type != DataValue::STRING_VALUE && type != DataValue::STRING_LIST)
          fail("entry '" + path + "': only strings take valid strings", line);

        try
        {
          param_.setValue(path, makeValue(type, a.value("value"), items), a.value("description"), tags);
          if (a.has("min"))
            isInt(type) ? param_.setMinInt(path, String(a.value("min")).toInt())
                        : param_.setMinFloat(path, String(a.value("min")).toDouble());
          if (a.has("max"))
            isInt(type) ? param_.setMaxInt(path, String(a.value("max")).toInt())
                        : param_.setMaxFloat(path, String(a.value("max")).toDouble());
          if (!valid.empty()) param_.setValidStrings(path, valid);
        }
        catch (const Exception::BaseException& e)
        {
          fail("entry '" + path + "': " + e.getMessage(), line);
        }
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

      void readEntryChildren(const String& path, StringList& items, StringList& tags, StringList& valid)
      {
        while (true)
        {
          switch (xml_.readNext())
          {
            case QXmlStreamReader::StartElement:
            {
              const QStringRef name = xml_.qualifiedName();
              StringList* target = name == QLatin1String("item")    ? &items
                                   : name == QLatin1String("tag")   ? &tags
                                   : name == QLatin1String("valid") ? &valid
                                                                    : nullptr;
              if (!target) fail("unknown element '" + toUtf8(name) + "' in entry '" + path + "'");
              attributes({});
              QString text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
              if (xml_.hasError()) fail(toUtf8(xml_.errorString()));
              target->push_back(toUtf8(text));
              break;
            }
            case QXmlStreamReader::EndElement: return;
            case QXmlStreamReader::Characters:
              if (!xml_.isWhitespace()) fail("unexpected text '" + toUtf8(xml_.text().trimmed()) + "'");
              break;
            case QXmlStreamReader::Invalid: fail(toUtf8(xml_.errorString()));
            case QXmlStreamReader::EndDocument: fail("unexpected end of the document");
            default: break;
          }
        }
      }

      String filename_;
      QXmlStreamReader xml_;
      Param param_;
    };

    // ---------------------------------------------------------------- writing

    // Text this format can carry: valid UTF-8 without the control characters XML 1.0 forbids.
    bool writable(const String& s)
    {
      QString q = QString::fromStdString(s);
      if (q.toStdString() != s) return false;
      for (QChar c : q)
      {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF) return false;
      }
      return true;
    }

    void checkWritable(const Param::ParamNode& node, const String& prefix, const String& filename)
    {
      auto check = [&](const String& text, const String& where) {
        if (!writable(text))
          throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", filename,
                                              where + " holds text that is not valid UTF-8 or that XML cannot carry");
      };
      for (const Param::ParamEntry& e : node.entries)
      {
        const String where = "parameter '" + prefix + e.name + "'";
        check(e.name, where);
        check(e.description, where);
        for (const String& t : e.tags) check(t, where);
        for (const String& v : e.valid_strings) check(v, where);
        if (e.value.valueType() == DataValue::STRING_VALUE) check(e.value.toString(), where);
        if (e.value.valueType() == DataValue::STRING_LIST)
          for (const String& v : e.value.toStringList()) check(v, where);
      }
      for (const Param::ParamNode& n : node.nodes)
      {
        check(n.name, "section '" + prefix + n.name + "'");
        check(n.description, "section '" + prefix + n.name + "'");
        checkWritable(n, prefix + n.name + ":", filename);
      }
    }

    class Writer
    {
    public:
      explicit Writer(QIODevice* device) : xml_(device)
      {
        xml_.setAutoFormatting(true);
        xml_.setAutoFormattingIndent(2);
      }

      bool run(const Param& param)
      {
        xml_.writeStartDocument();
        xml_.writeStartElement(ROOT);
        xml_.writeAttribute("format", FORMAT);
        writeContent(param.getRoot());
        xml_.writeEndElement();
        xml_.writeEndDocument();
        return !xml_.hasError();
      }

    private:
      void attribute(const char* name, const String& value) { xml_.writeAttribute(name, QString::fromStdString(value)); }

      // Element text keeps carriage returns as references: a parser would turn a raw one into a line feed.
      void textElement(const char* name, const String& text)
      {
        xml_.writeStartElement(name);
        QString q = QString::fromStdString(text);
        int start = 0;
        for (int cr = q.indexOf('\r'); cr >= 0; cr = q.indexOf('\r', start))
        {
          xml_.writeCharacters(q.mid(start, cr - start));
          xml_.writeEntityReference("#13");
          start = cr + 1;
        }
        xml_.writeCharacters(q.mid(start));
        xml_.writeEndElement();
      }

      void writeContent(const Param::ParamNode& node)
      {
        for (const Param::ParamEntry& e : node.entries) writeEntry(e);
        for (const Param::ParamNode& n : node.nodes)
        {
          xml_.writeStartElement("section");
          attribute("name", n.name);
          if (!n.description.empty()) attribute("description", n.description);
          writeContent(n);
          xml_.writeEndElement();
        }
      }

      void writeEntry(const Param::ParamEntry& e)
      {
        const DataValue::DataType type = e.value.valueType();
        StringList items;
        if (type == DataValue::STRING_LIST) items = e.value.toStringList();
        if (type == DataValue::INT_LIST)
          for (int v : e.value.toIntList()) items.push_back(String::number(v));
        if (type == DataValue::DOUBLE_LIST)
          for (double v : e.value.toDoubleList()) items.push_back(String::number(v));
        const bool has_children = !items.empty() || !e.tags.empty() || !e.valid_strings.empty();

        has_children ? xml_.writeStartElement("entry") : xml_.writeEmptyElement("entry");
        attribute("name", e.name);
        for (const auto& [t, n] : TYPE_NAMES)
          if (t == type) attribute("type", n);
        if (!isList(type)) attribute("value", e.value.toString());
        if (!e.description.empty()) attribute("description", e.description);
        if (isInt(type))
        {
          if (e.min_int != INT_MIN) attribute("min", String::number(e.min_int));
          if (e.max_int != INT_MAX) attribute("max", String::number(e.max_int));
        }
        if (isDouble(type))
        {
          if (!(std::isinf(e.min_float) && e.min_float < 0)) attribute("min", String::number(e.min_float));
          if (!(std::isinf(e.max_float) && e.max_float > 0)) attribute("max", String::number(e.max_float));
        }
        if (!has_children) return;
        for (const String& v : e.valid_strings) textElement("valid", v);
        for (const String& t : e.tags) textElement("tag", t);
        for (const String& i : items) textElement("item", i);
        xml_.writeEndElement();
      }

      QXmlStreamWriter xml_;
    };
  }

  void ParamXMLFile::load(const String& filename, Param& param) const
  {
    if (!File::exists(filename)) throw Exception::FileNotFound(SRC, __LINE__, "<unknown>", filename);
    if (File::isDirectory(filename))
      throw Exception::FileNotReadable(SRC, __LINE__, "<unknown>", filename, "it is a directory");
    QFile file(QString::fromStdString(filename));
    if (!file.open(QIODevice::ReadOnly))
      throw Exception::FileNotReadable(SRC, __LINE__, "<unknown>", filename, toUtf8(file.errorString()));
    Reader reader(filename, &file);
    param = reader.run();
  }

  void ParamXMLFile::store(const String& filename, const Param& param) const
  {
    checkWritable(param.getRoot(), "", filename);
    QSaveFile file(QString::fromStdString(filename));
    if (!file.open(QIODevice::WriteOnly))
      throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", filename, toUtf8(file.errorString()));
    Writer writer(&file);
    if (!writer.run(param))
    {
      file.cancelWriting();
      throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", filename, toUtf8(file.errorString()));
    }
    if (!file.commit())
      throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", filename, toUtf8(file.errorString()));
  }
}
