#include <varnel/core/cv/ControlledVocabulary.h>

#include <varnel/core/concept/Exception.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace Varnel
{
  namespace
  {
    constexpr const char* kSource = "core/cv/ControlledVocabulary";

    std::string_view trimmed(std::string_view s)
    {
      std::size_t b = s.find_first_not_of(" \t\r");
      if (b == std::string_view::npos)
      {
        return {};
      }
      std::size_t e = s.find_last_not_of(" \t\r");
      return s.substr(b, e - b + 1);
    }

    /// Drops a trailing "! comment" (OBO comments follow an unescaped '!').
    std::string_view withoutComment(std::string_view s)
    {
      for (std::size_t i = 0; i < s.size(); ++i)
      {
        if (s[i] == '\\')
        {
          ++i;
        }
        else if (s[i] == '!')
        {
          return trimmed(s.substr(0, i));
        }
      }
      return s;
    }

    /// Text of a leading quoted string ("..." with backslash escapes).
    String quoted(std::string_view s)
    {
      String out;
      if (s.empty() || s[0] != '"')
      {
        return String(s);
      }
      for (std::size_t i = 1; i < s.size(); ++i)
      {
        if (s[i] == '\\' && i + 1 < s.size())
        {
          out += s[++i];
        }
        else if (s[i] == '"')
        {
          break;
        }
        else
        {
          out += s[i];
        }
      }
      return out;
    }

    ControlledVocabulary::CVTerm::XRefType xsdType(std::string_view t)
    {
      using T = ControlledVocabulary::CVTerm;
      static const std::unordered_map<std::string_view, T::XRefType> types = {
        {"string", T::XSD_STRING},
        {"int", T::XSD_INTEGER},
        {"integer", T::XSD_INTEGER},
        {"long", T::XSD_INTEGER},
        {"short", T::XSD_INTEGER},
        {"decimal", T::XSD_DECIMAL},
        {"float", T::XSD_DECIMAL},
        {"double", T::XSD_DECIMAL},
        {"negativeInteger", T::XSD_NEGATIVE_INTEGER},
        {"positiveInteger", T::XSD_POSITIVE_INTEGER},
        {"nonNegativeInteger", T::XSD_NON_NEGATIVE_INTEGER},
        {"nonPositiveInteger", T::XSD_NON_POSITIVE_INTEGER},
        {"boolean", T::XSD_BOOLEAN},
        {"date", T::XSD_DATE},
        {"dateTime", T::XSD_DATE},
        {"anyURI", T::XSD_ANYURI},
      };
      auto it = types.find(t);
      return it == types.end() ? T::NONE : it->second;
    }

    /// "xsd:float", "xsd\:float" (the escaped colon of older files) -> the local type name, or empty.
    std::string_view xsdLocalName(std::string_view s)
    {
      if (s.substr(0, 4) != "xsd:" && s.substr(0, 5) != "xsd\\:")
      {
        return {};
      }
      s.remove_prefix(s[3] == ':' ? 4 : 5);
      std::size_t end = s.find_first_of(" \t\"");
      return s.substr(0, end);
    }
  }

  String ControlledVocabulary::CVTerm::getXRefTypeName(XRefType type)
  {
    switch (type)
    {
      case XSD_STRING: return "xsd:string";
      case XSD_INTEGER: return "xsd:integer";
      case XSD_DECIMAL: return "xsd:decimal";
      case XSD_NEGATIVE_INTEGER: return "xsd:negativeInteger";
      case XSD_POSITIVE_INTEGER: return "xsd:positiveInteger";
      case XSD_NON_NEGATIVE_INTEGER: return "xsd:nonNegativeInteger";
      case XSD_NON_POSITIVE_INTEGER: return "xsd:nonPositiveInteger";
      case XSD_BOOLEAN: return "xsd:boolean";
      case XSD_DATE: return "xsd:date";
      case XSD_ANYURI: return "xsd:anyURI";
      case NONE: break;
    }
    return "none";
  }

  void ControlledVocabulary::loadFromOBO(const String& name, const String& filename)
  {
    std::ifstream in(filename, std::ios::binary);
    if (!in)
    {
      throw Exception::FileNotFound(kSource, __LINE__, "<unknown>", filename, "cannot open the vocabulary file");
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
    {
      throw Exception::FileNotReadable(kSource, __LINE__, "<unknown>", filename, "read error");
    }

    auto fail = [&](std::size_t line_no, const std::string& why) {
      throw Exception::ParseError(kSource, __LINE__, "<unknown>", filename + ":" + std::to_string(line_no),
                                  "Broken OBO file '" + filename + "', line " + std::to_string(line_no) + ": " + why);
    };

    enum class Stanza { Header, Term, Other } stanza = Stanza::Header;
    CVTerm term;
    std::size_t term_line = 0;
    bool in_term = false;
    auto finish = [&]() {
      if (!in_term)
      {
        return;
      }
      if (term.id.empty())
      {
        fail(term_line, "[Term] stanza without id");
      }
      addTerm_(std::move(term));
      term = CVTerm();
      in_term = false;
    };

    std::string_view all(text);
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < all.size())
    {
      std::size_t eol = all.find('\n', pos);
      if (eol == std::string_view::npos)
      {
        eol = all.size();
      }
      std::string_view line = trimmed(all.substr(pos, eol - pos));
      pos = eol + 1;
      ++line_no;
      if (line.empty() || line[0] == '!')
      {
        continue;
      }
      if (line[0] == '[')
      {
        finish();
        if (line.back() != ']')
        {
          fail(line_no, "unterminated stanza header '" + std::string(line) + "'");
        }
        if (line == "[Term]")
        {
          stanza = Stanza::Term;
          in_term = true;
          term_line = line_no;
        }
        else
        {
          stanza = Stanza::Other;
        }
        continue;
      }
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0)
      {
        fail(line_no, "expected 'tag: value', found '" + std::string(line) + "'");
      }
      if (stanza != Stanza::Term)
      {
        continue; // header and typedef lines are not needed
      }
      std::string_view tag = line.substr(0, colon);
      std::string_view value = trimmed(line.substr(colon + 1));

      if (tag == "id")
      {
        value = withoutComment(value);
        if (value.find(':') == std::string_view::npos)
        {
          fail(line_no, "term id without prefix '" + std::string(value) + "'");
        }
        if (!term.id.empty())
        {
          fail(line_no, "second id in one [Term] stanza");
        }
        term.id = String(value);
      }
      else if (tag == "name")
      {
        term.name = String(value);
      }
      else if (tag == "def")
      {
        term.description = quoted(value);
      }
      else if (tag == "is_a")
      {
        term.parents.insert(String(withoutComment(value)));
      }
      else if (tag == "relationship")
      {
        std::string_view rel = withoutComment(value);
        std::size_t sp = rel.find(' ');
        if (sp == std::string_view::npos)
        {
          fail(line_no, "relationship without target");
        }
        std::string_view kind = rel.substr(0, sp);
        std::string_view target = trimmed(rel.substr(sp + 1));
        if (kind == "part_of")
        {
          term.parents.insert(String(target));
        }
        else if (kind == "has_units")
        {
          term.units.insert(String(target));
        }
        else if (kind == "has_value_type")
        {
          std::string_view local = xsdLocalName(target);
          if (!local.empty())
          {
            term.xref_type = xsdType(local);
          }
        }
      }
      else if (tag == "xref" || tag == "xref_analog")
      {
        if (value.substr(0, 11) == "value-type:")
        {
          std::string_view local = xsdLocalName(value.substr(11));
          if (!local.empty())
          {
            term.xref_type = xsdType(local);
          }
        }
      }
      else if (tag == "is_obsolete")
      {
        term.obsolete = (withoutComment(value) == "true");
      }
      else if (tag == "synonym" || tag == "exact_synonym" || tag == "related_synonym")
      {
        term.synonyms.push_back(quoted(value));
      }
    }
    finish();
    names_.push_back(name);
  }

  void ControlledVocabulary::addTerm_(CVTerm&& term)
  {
    for (const String& parent : term.parents)
    {
      children_[parent].insert(term.id);
    }
    auto it = terms_.find(term.id);
    if (it == terms_.end())
    {
      by_name_[term.name].push_back(term.id);
      String id = term.id;
      terms_.emplace(std::move(id), std::move(term));
    }
    else
    {
      if (it->second.name != term.name)
      {
        auto& ids = by_name_[it->second.name];
        ids.erase(std::remove(ids.begin(), ids.end(), term.id), ids.end());
        by_name_[term.name].push_back(term.id);
      }
      it->second = std::move(term);
    }
  }

  bool ControlledVocabulary::exists(const String& id) const
  {
    return terms_.find(id) != terms_.end();
  }

  const ControlledVocabulary::CVTerm& ControlledVocabulary::getTerm(const String& id) const
  {
    auto it = terms_.find(id);
    if (it == terms_.end())
    {
      throw Exception::InvalidValue(kSource, __LINE__, "<unknown>", "Invalid CV identifier!", id);
    }
    return it->second;
  }

  bool ControlledVocabulary::hasTermWithName(const String& name) const
  {
    auto it = by_name_.find(name);
    return it != by_name_.end() && !it->second.empty();
  }

  const ControlledVocabulary::CVTerm& ControlledVocabulary::getTermByName(const String& name, const String& desc) const
  {
    auto it = by_name_.find(name);
    if (it != by_name_.end())
    {
      for (const String& id : it->second)
      {
        const CVTerm& term = terms_.at(id);
        if (desc.empty() || term.description == desc)
        {
          return term;
        }
      }
    }
    throw Exception::InvalidValue(kSource, __LINE__, "<unknown>", "Invalid CV name!", name);
  }

  bool ControlledVocabulary::isChildOf(const String& child, const String& parent) const
  {
    // Walk upwards; the hierarchy is a DAG, so remember what has been seen.
    std::vector<const String*> todo;
    std::set<std::string_view> seen;
    auto push_parents = [&](const String& id) {
      auto it = terms_.find(id);
      if (it == terms_.end())
      {
        return;
      }
      for (const String& p : it->second.parents)
      {
        if (seen.insert(p).second)
        {
          todo.push_back(&p);
        }
      }
    };
    push_parents(child);
    while (!todo.empty())
    {
      const String* p = todo.back();
      todo.pop_back();
      if (*p == parent)
      {
        return true;
      }
      push_parents(*p);
    }
    return false;
  }

  void ControlledVocabulary::getAllChildTerms(std::set<String>& terms, const String& parent) const
  {
    // A separate visited set: `terms` may already hold entries whose subtrees still need a walk.
    std::set<std::string_view> seen;
    std::vector<const String*> todo{&parent};
    while (!todo.empty())
    {
      const String* p = todo.back();
      todo.pop_back();
      auto it = children_.find(*p);
      if (it == children_.end())
      {
        continue;
      }
      for (const String& c : it->second)
      {
        if (seen.insert(c).second)
        {
          terms.insert(c);
          todo.push_back(&c);
        }
      }
    }
  }
}
