#include <varnel/core/cv/ControlledVocabulary.h>

#include <varnel/core/concept/Exception.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Varnel
{
  namespace
  {
    constexpr const char* kSource = "core/cv/ControlledVocabulary";

    bool blank(char c)
    {
      return c == ' ' || c == '\t' || c == '\r';
    }

    std::string_view trimmed(std::string_view s)
    {
      std::size_t b = 0;
      std::size_t e = s.size();
      while (b < e && blank(s[b]))
      {
        ++b;
      }
      while (e > b && blank(s[e - 1]))
      {
        --e;
      }
      return s.substr(b, e - b);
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
      if (s.empty() || s[0] != '"')
      {
        return String(s);
      }
      // Definitions are long and rarely hold an escape: copy the runs between escapes whole.
      String out;
      std::size_t i = 1;
      while (i < s.size())
      {
        const std::size_t stop = s.find_first_of("\\\"", i);
        if (stop == std::string_view::npos)
        {
          out.append(s.data() + i, s.size() - i);
          break;
        }
        out.append(s.data() + i, stop - i);
        if (s[stop] == '"')
        {
          break;
        }
        if (stop + 1 == s.size())
        {
          out += '\\'; // a lone backslash at the end stays as it is
          break;
        }
        out += s[stop + 1];
        i = stop + 2;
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

  namespace
  {
    /// Calls `line(number, text)` for each trimmed line of `text` that is not blank or a comment;
    /// stops early when it returns false.
    template <typename F>
    void forEachLine(std::string_view text, std::size_t first_line, F&& line)
    {
      std::size_t line_no = first_line;
      std::size_t pos = 0;
      while (pos < text.size())
      {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
        {
          eol = text.size();
        }
        std::string_view l = trimmed(text.substr(pos, eol - pos));
        pos = eol + 1;
        ++line_no;
        if (l.empty() || l[0] == '!')
        {
          continue;
        }
        if (!line(line_no, l))
        {
          return;
        }
      }
    }

    /// The tag and value of a "tag: value" line (checked when the file was loaded).
    std::pair<std::string_view, std::string_view> tagged(std::string_view line)
    {
      const std::size_t colon = line.find(':');
      return {line.substr(0, colon), trimmed(line.substr(colon + 1))};
    }

    /// Kind and target of a relationship value ("part_of MS:1000031 ! comment").
    std::pair<std::string_view, std::string_view> relation(std::string_view value)
    {
      std::string_view rel = withoutComment(value);
      std::size_t sp = rel.find(' ');
      if (sp == std::string_view::npos)
      {
        return {rel, {}};
      }
      return {rel.substr(0, sp), trimmed(rel.substr(sp + 1))};
    }

    void setValueType(ControlledVocabulary::CVTerm& term, std::string_view local)
    {
      if (local.empty())
      {
        return;
      }
      term.xref_type = xsdType(local);
      term.value_type = "xsd:" + String(local);
    }

    /// Every field of a term from its stanza's lines (all but the id, which the caller sets).
    void parseTerm(std::string_view body, ControlledVocabulary::CVTerm& term)
    {
      forEachLine(body, 0, [&term](std::size_t, std::string_view line) {
        const auto [tag, value] = tagged(line);
        if (tag == "name")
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
          const auto [kind, target] = relation(value);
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
            setValueType(term, xsdLocalName(target));
          }
        }
        else if (tag == "xref" || tag == "xref_analog")
        {
          if (value.substr(0, 11) == "value-type:")
          {
            setValueType(term, xsdLocalName(value.substr(11)));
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
        return true;
      });
    }
  }

  struct ControlledVocabulary::Derived
  {
    std::once_flag by_name_made;
    /// name -> accessions, in loading order
    std::unordered_map<String, std::vector<String>> by_name;
    std::once_flag children_made;
    /// Children of the slot s are child_ids[child_start[s] .. child_start[s + 1]); those of
    /// parents that are no term here are (parent, child) pairs in other_children, sorted.
    std::vector<std::uint32_t> child_start;
    std::vector<std::string_view> child_ids;
    std::vector<std::pair<std::string_view, std::string_view>> other_children;
    std::once_flag all_made;
    std::unordered_map<String, CVTerm> all;
  };

  ControlledVocabulary::ControlledVocabulary() : derived_(std::make_unique<Derived>()) {}
  ControlledVocabulary::~ControlledVocabulary() = default;
  ControlledVocabulary::ControlledVocabulary(ControlledVocabulary&&) noexcept = default;
  ControlledVocabulary& ControlledVocabulary::operator=(ControlledVocabulary&&) noexcept = default;

  namespace
  {
    std::uint64_t load64(const char* p)
    {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    }

    std::uint64_t load32(const char* p)
    {
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      return w;
    }

    /// Accessions are short ("MS:1000513"): a few multiplications over 8-byte words (the last one
    /// overlapping) spread them well enough for a table at most half full, at a fraction of the
    /// cost of a general string hash.
    std::size_t idHash(std::string_view id)
    {
      constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull;
      constexpr std::uint64_t k2 = 0xBF58476D1CE4E5B9ull;
      const char* p = id.data();
      const std::size_t n = id.size();
      std::uint64_t h = k1 ^ n;
      std::uint64_t last;
      if (n >= 8)
      {
        for (std::size_t i = 0; i + 8 < n; i += 8)
        {
          h = (h ^ load64(p + i)) * k2;
          h ^= h >> 31;
        }
        last = load64(p + n - 8);
      }
      else if (n >= 4)
      {
        last = load32(p) << 32 | load32(p + n - 4);
      }
      else
      {
        last = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
          last = last << 8 | static_cast<unsigned char>(p[i]);
        }
      }
      h = (h ^ last) * k1;
      h ^= h >> 32;
      h *= k2;
      h ^= h >> 29;
      return static_cast<std::size_t>(h);
    }

    // The loaded text is followed by kPadding readable bytes, so that a scan may look at 16 bytes
    // at a time from anywhere in it.
    constexpr std::size_t kPadding = 16;

#ifdef __SSE2__
    /// Bit i set where p[i] == c, for the 16 bytes at p.
    unsigned matches16(const char* p, char c)
    {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    }
#endif

    /// The first ':' before the end of the line at p (null if there is none) and that end, the
    /// next '\n' (the text ends with one). Most lines show both within their first 16 bytes.
    void colonAndLineEnd(const char* p, const char* end, const char*& colon, const char*& eol)
    {
#ifdef __SSE2__
      const unsigned nl = matches16(p, '\n');
      unsigned co = matches16(p, ':');
      if (nl != 0)
      {
        const unsigned first = static_cast<unsigned>(__builtin_ctz(nl));
        eol = p + first;
        co &= (1u << first) - 1;
        colon = co != 0 ? p + __builtin_ctz(co) : nullptr;
        return;
      }
      if (co != 0)
      {
        colon = p + __builtin_ctz(co);
        eol = static_cast<const char*>(std::memchr(p + 16, '\n', static_cast<std::size_t>(end + 1 - (p + 16))));
        return;
      }
      p += 16;
#endif
      const char* q = p;
      while (*q != ':' && *q != '\n')
      {
        ++q;
      }
      if (*q == '\n')
      {
        colon = nullptr;
        eol = q;
        return;
      }
      colon = q;
      eol = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end + 1 - q)));
    }

    /// withoutComment for a view into a loaded (padded) text.
    std::string_view withoutCommentInText(std::string_view s)
    {
#ifdef __SSE2__
      for (std::size_t i = 0; i < s.size(); i += 16)
      {
        unsigned m = matches16(s.data() + i, '!') | matches16(s.data() + i, '\\');
        if (s.size() - i < 16)
        {
          m &= (1u << (s.size() - i)) - 1;
        }
        if (m != 0)
        {
          const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(m));
          return s[at] == '!' ? trimmed(s.substr(0, at)) : withoutComment(s); // an escape: the slow way
        }
      }
      return s;
#else
      return withoutComment(s);
#endif
    }

    /// Grows `v` geometrically to hold `n` more, so that many loads in a row stay linear.
    template <typename V>
    void reserveMore(V& v, std::size_t n)
    {
      if (v.size() + n > v.capacity())
      {
        v.reserve(std::max(v.size() + n, 2 * v.capacity()));
      }
    }
  }

  /// A file's bytes, read whole with a '\n' after the last one (which ends every scan of a line)
  /// and kPadding bytes more.
  struct ControlledVocabulary::Text
  {
    char* bytes = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    std::size_t mapped = 0; ///< the size of bytes' own mapping; 0 when they come from malloc

    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text()
    {
      if (mapped)
      {
        ::munmap(bytes, mapped);
      }
      else
      {
        std::free(bytes);
      }
    }

    /// Places a large text in memory of its own, on huge pages where the system allows it: a
    /// fresh process then takes one page fault for the text instead of several hundred.
    bool map(std::size_t size, std::size_t padding)
    {
      constexpr std::size_t huge = std::size_t(2) << 20;
      const std::size_t length = (size + padding + huge - 1) / huge * huge;
      void* raw = ::mmap(nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (raw == MAP_FAILED)
      {
        return false;
      }
      const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(raw) + huge - 1) & ~std::uintptr_t(huge - 1);
      const std::size_t head = start - reinterpret_cast<std::uintptr_t>(raw);
      if (head != 0)
      {
        ::munmap(raw, head);
      }
      if (head != huge)
      {
        ::munmap(reinterpret_cast<char*>(start) + length, huge - head);
      }
      bytes = reinterpret_cast<char*>(start);
      capacity = size;
      mapped = length;
      // Both are hints: without them the pages come one fault at a time, as for any memory.
#ifdef MADV_HUGEPAGE
      ::madvise(bytes, length, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
      ::madvise(bytes, size, MADV_POPULATE_WRITE);
#endif
      return true;
    }

    const char* data() const { return bytes; }
    std::size_t size() const { return length; }

    static std::unique_ptr<Text> read(const String& filename);
  };

  std::unique_ptr<ControlledVocabulary::Text> ControlledVocabulary::Text::read(const String& filename)
  {
    struct File
    {
      int fd;
      ~File()
      {
        if (fd >= 0)
        {
          ::close(fd);
        }
      }
    } file{::open(filename.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
    {
      throw Exception::FileNotFound(kSource, __LINE__, "<unknown>", filename, "cannot open the vocabulary file");
    }
    auto unreadable = [&] {
      throw Exception::FileNotReadable(kSource, __LINE__, "<unknown>", filename, "read error");
    };
    struct stat info;
    if (::fstat(file.fd, &info) != 0)
    {
      unreadable();
    }
    auto text = std::make_unique<Text>();
    // Sized for a regular file in one go (not zeroed first); anything else is read until it ends.
    auto grow = [&](std::size_t capacity) {
      char* bytes = static_cast<char*>(std::realloc(text->bytes, capacity + kPadding));
      if (!bytes)
      {
        throw std::bad_alloc();
      }
      text->bytes = bytes;
      text->capacity = capacity;
    };
    if (!S_ISREG(info.st_mode))
    {
      grow(65536);
    }
    else if (static_cast<std::size_t>(info.st_size) < (std::size_t(1) << 20) ||
             !text->map(static_cast<std::size_t>(info.st_size) + 1, kPadding))
    {
      grow(static_cast<std::size_t>(info.st_size) + 1);
    }
    for (;;)
    {
      if (text->length + 1 == text->capacity)
      {
        if (S_ISREG(info.st_mode))
        {
          break; // what a growing file adds after the open is not read
        }
        grow(text->capacity * 2);
      }
      const ssize_t got = ::read(file.fd, text->bytes + text->length, text->capacity - 1 - text->length);
      if (got < 0 && errno == EINTR)
      {
        continue;
      }
      if (got < 0)
      {
        unreadable();
      }
      if (got == 0)
      {
        break;
      }
      text->length += static_cast<std::size_t>(got);
    }
    text->bytes[text->length] = '\n';
    std::memset(text->bytes + text->length + 1, 0, kPadding - 1);
    return text;
  }

  /// Reads the stanzas of one OBO text in one pass, one look for the line end per line, checking
  /// every line; of a [Term] it keeps where its id, name and body lie and its is_a and part_of
  /// targets. Header and typedef lines are checked but not kept.
  class ControlledVocabulary::StanzaReader
  {
  public:
    StanzaReader(ControlledVocabulary& cv, const String& filename) : cv_(cv), filename_(filename) {}

    void read(const char* begin, const char* end)
    {
      body_ = begin;
      std::size_t line_no = 0;
      for (const char* p = begin; p < end;)
      {
        const char* const line_start = p;
        ++line_no;
        while (blank(*p))
        {
          ++p;
        }
        if (*p == '\n')
        {
          ++p;
          continue;
        }
        const char* colon;
        const char* eol;
        colonAndLineEnd(p, end, colon, eol); // *end stops every scan within a line
        if (*p == '[')
        {
          header(p, eol, line_start, end, line_no);
        }
        else if (*p != '!')
        {
          tagLine(p, colon, eol, line_no);
        }
        p = eol + 1;
      }
      finish(end);
    }

  private:
    enum class Part
    {
      Header,
      Term,
      Other
    };

    [[noreturn]] void fail(std::size_t line_no, const std::string& why) const
    {
      throw Exception::ParseError(kSource, __LINE__, "<unknown>", filename_ + ":" + std::to_string(line_no),
                                  "Broken OBO file '" + filename_ + "', line " + std::to_string(line_no) + ": " + why);
    }

    static const char* trimmedEnd(const char* b, const char* e)
    {
      while (e > b && blank(e[-1]))
      {
        --e;
      }
      return e;
    }

    /// Ends the open stanza; a term is kept.
    void finish(const char* body_end)
    {
      if (part_ != Part::Term)
      {
        return;
      }
      if (term_.id.empty())
      {
        fail(term_line_, "[Term] stanza without id");
      }
      term_.body = std::string_view(body_, static_cast<std::size_t>(body_end - body_));
      cv_.stanzas_.push_back(term_);
    }

    void header(const char* p, const char* eol, const char* line_start, const char* end, std::size_t line_no)
    {
      const std::string_view text(p, static_cast<std::size_t>(trimmedEnd(p, eol) - p));
      finish(line_start);
      if (text.back() != ']')
      {
        fail(line_no, "unterminated stanza header '" + std::string(text) + "'");
      }
      part_ = text == "[Term]" ? Part::Term : Part::Other;
      if (part_ == Part::Term)
      {
        term_ = Stanza{};
        body_ = std::min(eol + 1, end);
        term_line_ = line_no;
      }
    }

    void tagLine(const char* p, const char* colon, const char* eol, std::size_t line_no)
    {
      if (colon == nullptr || colon == p)
      {
        fail(line_no, "expected 'tag: value', found '" + std::string(p, trimmedEnd(p, eol)) + "'");
      }
      if (part_ != Part::Term)
      {
        return; // header and typedef lines are not needed
      }
      const std::string_view tag(p, static_cast<std::size_t>(colon - p));
      const bool is_id = tag == "id";
      const bool is_name = !is_id && tag == "name";
      const bool is_a = !is_id && !is_name && tag == "is_a";
      if (!is_id && !is_name && !is_a && tag != "relationship")
      {
        return;
      }
      const std::string_view value = trimmed(std::string_view(colon + 1, static_cast<std::size_t>(eol - colon - 1)));
      if (is_id)
      {
        id(value, line_no);
      }
      else if (is_name)
      {
        term_.name = value;
      }
      else if (is_a)
      {
        cv_.relations_.emplace_back(withoutCommentInText(value), cv_.stanzas_.size());
      }
      else
      {
        relationship(value, line_no);
      }
    }

    void id(std::string_view value, std::size_t line_no)
    {
      const std::string_view id = withoutCommentInText(value);
      if (id.find(':') == std::string_view::npos)
      {
        fail(line_no, "term id without prefix '" + std::string(id) + "'");
      }
      if (!term_.id.empty())
      {
        fail(line_no, "second id in one [Term] stanza");
      }
      term_.id = id;
    }

    void relationship(std::string_view value, std::size_t line_no)
    {
      const std::string_view rel = withoutCommentInText(value);
      const std::size_t sp = rel.find(' ');
      if (sp == std::string_view::npos)
      {
        fail(line_no, "relationship without target");
      }
      if (rel.substr(0, sp) == "part_of")
      {
        cv_.relations_.emplace_back(trimmed(rel.substr(sp + 1)), cv_.stanzas_.size());
      }
    }

    ControlledVocabulary& cv_;
    const String& filename_;
    Part part_ = Part::Header;
    Stanza term_;
    const char* body_ = nullptr;
    std::size_t term_line_ = 0;
  };

  void ControlledVocabulary::loadFromOBO(const String& name, const String& filename)
  {
    std::unique_ptr<Text> text = Text::read(filename);
    const char* const begin = text->data();
    const char* const end = begin + text->size(); // *end is a '\n' that ends the last line

    // The whole file is checked before anything is added, so a broken file adds nothing: what a
    // failure leaves behind is cut off again. The estimates only save reallocations (a term of
    // the published vocabularies takes about 280 bytes, a relation about 150).
    const std::size_t first_stanza = stanzas_.size();
    const std::size_t first_relation = relations_.size();
    struct Undo
    {
      ControlledVocabulary& cv;
      std::size_t stanzas, relations;
      bool done = false;
      ~Undo()
      {
        if (!done)
        {
          cv.stanzas_.resize(stanzas);
          cv.relations_.resize(relations);
        }
      }
    } undo{*this, first_stanza, first_relation};
    reserveMore(stanzas_, text->size() / 128 + 8);
    reserveMore(relations_, text->size() / 64 + 8);
    StanzaReader(*this, filename).read(begin, end);

    // Nothing can fail from here on.
    texts_.push_back(std::move(text));
    undo.done = true;
    addSlots_(first_stanza);
    derived_ = std::make_unique<Derived>();
    names_.push_back(name);
  }

  void ControlledVocabulary::addSlots_(std::size_t first_stanza)
  {
    reserveTable_(slots_.size() + (stanzas_.size() - first_stanza));
    for (std::size_t stanza = first_stanza; stanza < stanzas_.size(); ++stanza)
    {
      const std::string_view id = stanzas_[stanza].id;
      const std::size_t mask = table_.size() - 1;
      std::size_t i = idHash(id) & mask;
      for (; table_[i] != 0; i = (i + 1) & mask)
      {
        Slot& slot = slots_[table_[i] - 1];
        if (stanzas_[slot.stanza].id != id)
        {
          continue;
        }
        // Replaced in place, so that a term handed out before shows the new one.
        slot.stanza = stanza;
        if (slot.term)
        {
          *slot.term = CVTerm();
          slot.term->id = String(id);
          parseTerm(stanzas_[stanza].body, *slot.term);
        }
        break;
      }
      if (table_[i] == 0)
      {
        slots_.emplace_back(stanza);
        table_[i] = static_cast<std::uint32_t>(slots_.size());
      }
    }
  }

  void ControlledVocabulary::reserveTable_(std::size_t slots)
  {
    // At most half full, so that a miss ends soon.
    if (slots * 2 <= table_.size())
    {
      return;
    }
    std::size_t size = 64;
    while (size < slots * 2)
    {
      size *= 2;
    }
    table_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t s = 0; s < slots_.size(); ++s)
    {
      std::size_t i = idHash(stanzas_[slots_[s].stanza].id) & mask;
      while (table_[i] != 0)
      {
        i = (i + 1) & mask;
      }
      table_[i] = static_cast<std::uint32_t>(s + 1);
    }
  }

  std::size_t ControlledVocabulary::slotIndex_(std::string_view id) const
  {
    if (table_.empty())
    {
      return npos_;
    }
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = idHash(id) & mask; table_[i] != 0; i = (i + 1) & mask)
    {
      const std::size_t slot = table_[i] - 1;
      if (stanzas_[slots_[slot].stanza].id == id)
      {
        return slot;
      }
    }
    return npos_;
  }

  const ControlledVocabulary::Slot* ControlledVocabulary::findSlot_(std::string_view id) const
  {
    const std::size_t slot = slotIndex_(id);
    return slot == npos_ ? nullptr : &slots_[slot];
  }

  const ControlledVocabulary::CVTerm& ControlledVocabulary::term_(const Slot& slot) const
  {
    std::call_once(slot.parsed, [&] {
      auto term = std::make_unique<CVTerm>();
      const Stanza& s = stanzas_[slot.stanza];
      term->id = String(s.id);
      parseTerm(s.body, *term);
      slot.term = std::move(term);
    });
    return *slot.term;
  }

  const ControlledVocabulary::Derived& ControlledVocabulary::byName_() const
  {
    Derived& d = *derived_;
    std::call_once(d.by_name_made, [&] {
      // Replayed in loading order: a term loaded again under another name moves to the end of
      // that name's list.
      std::unordered_map<std::string_view, std::string_view> current;
      current.reserve(slots_.size());
      d.by_name.reserve(slots_.size());
      for (const Stanza& s : stanzas_)
      {
        auto [it, added] = current.try_emplace(s.id, s.name);
        if (added)
        {
          d.by_name[String(s.name)].push_back(String(s.id));
          continue;
        }
        if (it->second != s.name)
        {
          auto& ids = d.by_name[String(it->second)];
          ids.erase(std::remove(ids.begin(), ids.end(), s.id), ids.end());
          d.by_name[String(s.name)].push_back(String(s.id));
          it->second = s.name;
        }
      }
    });
    return d;
  }

  const ControlledVocabulary::Derived& ControlledVocabulary::children_() const
  {
    Derived& d = *derived_;
    std::call_once(d.children_made, [&] {
      // Grouped by the parent's slot in two passes: no sort and no allocation per parent.
      constexpr std::uint32_t other = ~std::uint32_t(0);
      std::vector<std::uint32_t> parent_of(relations_.size(), other);
      d.child_start.assign(slots_.size() + 1, 0);
      for (std::size_t r = 0; r < relations_.size(); ++r)
      {
        const std::size_t slot = slotIndex_(relations_[r].first);
        if (slot != npos_)
        {
          parent_of[r] = static_cast<std::uint32_t>(slot);
          ++d.child_start[slot + 1];
        }
        else
        {
          d.other_children.emplace_back(relations_[r].first, stanzas_[relations_[r].second].id);
        }
      }
      for (std::size_t s = 0; s < slots_.size(); ++s)
      {
        d.child_start[s + 1] += d.child_start[s];
      }
      d.child_ids.resize(d.child_start.back());
      std::vector<std::uint32_t> fill(d.child_start.begin(), d.child_start.end() - 1);
      for (std::size_t r = 0; r < relations_.size(); ++r)
      {
        if (parent_of[r] != other)
        {
          d.child_ids[fill[parent_of[r]]++] = stanzas_[relations_[r].second].id;
        }
      }
      std::sort(d.other_children.begin(), d.other_children.end());
    });
    return d;
  }

  const std::unordered_map<String, ControlledVocabulary::CVTerm>& ControlledVocabulary::getTerms() const
  {
    Derived& d = *derived_;
    std::call_once(d.all_made, [&] {
      d.all.reserve(slots_.size());
      for (const Slot& slot : slots_)
      {
        d.all.emplace(String(stanzas_[slot.stanza].id), term_(slot));
      }
    });
    return d.all;
  }

  bool ControlledVocabulary::exists(const String& id) const
  {
    return findSlot_(id) != nullptr;
  }

  const ControlledVocabulary::CVTerm* ControlledVocabulary::findTerm(const String& id) const
  {
    const Slot* slot = findSlot_(id);
    return slot ? &term_(*slot) : nullptr;
  }

  const ControlledVocabulary::CVTerm& ControlledVocabulary::getTerm(const String& id) const
  {
    const Slot* slot = findSlot_(id);
    if (!slot)
    {
      throw Exception::InvalidValue(kSource, __LINE__, "<unknown>", "Invalid CV identifier!", id);
    }
    return term_(*slot);
  }

  bool ControlledVocabulary::hasTermWithName(const String& name) const
  {
    const auto& by_name = byName_().by_name;
    auto it = by_name.find(name);
    return it != by_name.end() && !it->second.empty();
  }

  const ControlledVocabulary::CVTerm& ControlledVocabulary::getTermByName(const String& name, const String& desc) const
  {
    const auto& by_name = byName_().by_name;
    auto it = by_name.find(name);
    if (it != by_name.end())
    {
      for (const String& id : it->second)
      {
        const CVTerm& term = getTerm(id);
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
      const CVTerm* term = findTerm(id);
      if (!term)
      {
        return;
      }
      for (const String& p : term->parents)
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
    const Derived& d = children_();
    // A separate visited set: `terms` may already hold entries whose subtrees still need a walk.
    std::set<std::string_view> seen;
    std::vector<std::string_view> todo{parent};
    auto visit = [&](std::string_view child) {
      if (seen.insert(child).second)
      {
        terms.insert(String(child));
        todo.push_back(child);
      }
    };
    while (!todo.empty())
    {
      const std::string_view p = todo.back();
      todo.pop_back();
      const std::size_t s = slotIndex_(p);
      if (s != npos_)
      {
        for (std::uint32_t c = d.child_start[s]; c < d.child_start[s + 1]; ++c)
        {
          visit(d.child_ids[c]);
        }
        continue;
      }
      auto it = std::lower_bound(d.other_children.begin(), d.other_children.end(), std::make_pair(p, std::string_view()));
      for (; it != d.other_children.end() && it->first == p; ++it)
      {
        visit(it->second);
      }
    }
  }
}
