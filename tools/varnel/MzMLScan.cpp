#include "MzMLScan.h"

#include "Common.h"

#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/system/File.h>
#include <varnel/core/system/GzipReader.h>
#include <varnel/core/xml/MarkupBounds.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <future>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varnel::Cli
{
  namespace
  {
    /// A file descriptor of an unnamed temporary file holding the inflated text of `path`:
    /// scanned through a mapping like a plain file, without holding the text in memory.
    int inflatedCopy(const std::string& path)
    {
      std::FILE* copy = std::tmpfile();
      if (copy == nullptr) throw Failure("cannot read '" + path + "': no temporary file for its inflated text");
      try
      {
        GzipReader in(path);
        std::vector<char> chunk(1 << 20);
        for (std::size_t n; (n = in.read(chunk.data(), chunk.size())) > 0;)
        {
          if (std::fwrite(chunk.data(), 1, n, copy) != n)
            throw Failure("cannot read '" + path + "': its inflated text does not fit on the disc");
        }
        if (std::fflush(copy) != 0) throw Failure("cannot read '" + path + "': " + std::strerror(errno));
      }
      catch (...)
      {
        std::fclose(copy);
        throw;
      }
      const int fd = ::dup(::fileno(copy));
      std::fclose(copy);
      if (fd < 0) throw Failure("cannot read '" + path + "': " + std::strerror(errno));
      return fd;
    }
  }

  MappedFile::MappedFile(const std::string& path)
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot read '" + path + "': " + std::strerror(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
      ::close(fd);
      throw Failure("cannot read '" + path + "': not a regular file");
    }
    // A gzip-compressed file is scanned as its inflated text, as the library reads it.
    if (GzipReader::isGzip(path))
    {
      ::close(fd);
      fd = inflatedCopy(path);
      if (::fstat(fd, &st) != 0)
      {
        ::close(fd);
        throw Failure("cannot read '" + path + "': " + std::strerror(errno));
      }
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0)
    {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED)
      {
        ::close(fd);
        throw Failure("cannot read '" + path + "': " + std::strerror(errno));
      }
      ::madvise(p, size_, MADV_SEQUENTIAL);
      data_ = static_cast<const char*>(p);
    }
    ::close(fd);
  }

  MappedFile::~MappedFile()
  {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }

  namespace
  {
    // Not std::isspace: that asks the locale for every byte.
    inline bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  }

  std::string unescapeXml(std::string_view text)
  {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
      if (text[i] != '&')
      {
        out += text[i];
        continue;
      }
      const std::size_t semi = text.find(';', i);
      if (semi == std::string_view::npos)
      {
        out += text.substr(i);
        break;
      }
      const std::string_view entity = text.substr(i + 1, semi - i - 1);
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (!entity.empty() && entity[0] == '#')
      {
        unsigned long code = 0;
        const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // UTF-8, as the library holds text.
        if (code < 0x80) out += static_cast<char>(code);
        else if (code < 0x800)
        {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
          out += static_cast<char>(0xF0 | (code >> 18));
          out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
      }
      else out += text.substr(i, semi - i + 1);
      i = semi;
    }
    return out;
  }

  namespace
  {
    // Calls fn(name, raw value) for each attribute until it returns false.
    template<typename F>
    void forEachAttribute(std::string_view a, F&& fn)
    {
      std::size_t pos = 0;
      while (pos < a.size())
      {
        while (pos < a.size() && isXmlSpace(a[pos])) ++pos;
        const std::size_t name_begin = pos;
        while (pos < a.size() && a[pos] != '=' && !isXmlSpace(a[pos])) ++pos;
        const std::string_view found = a.substr(name_begin, pos - name_begin);
        while (pos < a.size() && isXmlSpace(a[pos])) ++pos;
        if (pos >= a.size() || a[pos] != '=') return;
        ++pos;
        while (pos < a.size() && isXmlSpace(a[pos])) ++pos;
        if (pos >= a.size() || (a[pos] != '"' && a[pos] != '\'')) return;
        const char quote = a[pos++];
        const std::size_t end = a.find(quote, pos);
        if (end == std::string_view::npos) return;
        if (!fn(found, a.substr(pos, end - pos))) return;
        pos = end + 1;
      }
    }
  }

  std::optional<std::string> attributeValue(std::string_view a, std::string_view name)
  {
    std::size_t pos = 0;
    while (pos < a.size())
    {
      while (pos < a.size() && isXmlSpace((a[pos]))) ++pos;
      const std::size_t name_begin = pos;
      while (pos < a.size() && a[pos] != '=' && !isXmlSpace((a[pos]))) ++pos;
      const std::string_view found = a.substr(name_begin, pos - name_begin);
      while (pos < a.size() && isXmlSpace((a[pos]))) ++pos;
      if (pos >= a.size() || a[pos] != '=') return std::nullopt;
      ++pos;
      while (pos < a.size() && isXmlSpace((a[pos]))) ++pos;
      if (pos >= a.size() || (a[pos] != '"' && a[pos] != '\'')) return std::nullopt;
      const char quote = a[pos++];
      const std::size_t end = a.find(quote, pos);
      if (end == std::string_view::npos) return std::nullopt;
      if (found == name) return unescapeXml(a.substr(pos, end - pos));
      pos = end + 1;
    }
    return std::nullopt;
  }

  void applyEncodingTerm(Internal::RawArrayDecoder::Encoding& e, std::string_view accession)
  {
    using NP = Internal::RawArrayDecoder::Numpress;
    static const std::unordered_map<std::string_view, void (*)(Internal::RawArrayDecoder::Encoding&)> terms = {
      {"MS:1000521", [](auto& x) { x.bits = 32; x.integer = false; }},
      {"MS:1000523", [](auto& x) { x.bits = 64; x.integer = false; }},
      {"MS:1000519", [](auto& x) { x.bits = 32; x.integer = true; }},
      {"MS:1000522", [](auto& x) { x.bits = 64; x.integer = true; }},
      {"MS:1000574", [](auto& x) { x.zlib = true; }},
      {"MS:1002312", [](auto& x) { x.numpress = NP::Linear; }},
      {"MS:1002313", [](auto& x) { x.numpress = NP::Pic; }},
      {"MS:1002314", [](auto& x) { x.numpress = NP::Slof; }},
      {"MS:1002746", [](auto& x) { x.numpress = NP::Linear; x.zlib = true; }},
      {"MS:1002747", [](auto& x) { x.numpress = NP::Pic; x.zlib = true; }},
      {"MS:1002748", [](auto& x) { x.numpress = NP::Slof; x.zlib = true; }},
    };
    auto it = terms.find(accession);
    if (it != terms.end()) it->second(e);
  }

  std::string describeEncoding(const Internal::RawArrayDecoder::Encoding& e)
  {
    using NP = Internal::RawArrayDecoder::Numpress;
    std::string text;
    if (e.bits != 0) text = std::to_string(e.bits) + "-bit " + (e.integer ? "integer" : "float");
    auto add = [&text](const char* what) {
      if (!text.empty()) text += ", ";
      text += what;
    };
    switch (e.numpress)
    {
      case NP::Linear: add("numpress linear"); break;
      case NP::Pic: add("numpress pic"); break;
      case NP::Slof: add("numpress slof"); break;
      case NP::None: break;
    }
    add(e.zlib ? "zlib" : "no compression");
    return text;
  }

  namespace
  {
    struct Token
    {
      enum Kind
      {
        Start,
        End,
        Other
      } kind = Other;
      std::string_view name; ///< local name
      std::string_view attributes;
      bool self_closing = false;
      std::size_t begin = 0; ///< position of '<'
      std::size_t end = 0;   ///< position after '>'
    };

    std::string_view localName(std::string_view qname)
    {
      const std::size_t colon = qname.find(':');
      return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    }

    // The next piece of markup at or after `pos`; false at the end of the document.
    bool nextToken(std::string_view doc, std::size_t& pos, Token& t)
    {
      const std::size_t lt = doc.find('<', pos);
      if (lt == std::string_view::npos || lt + 1 >= doc.size()) return false;
      t = Token();
      t.begin = lt;
      auto skipTo = [&](std::string_view closing) {
        const std::size_t e = doc.find(closing, lt + 1);
        t.end = e == std::string_view::npos ? doc.size() : e + closing.size();
        pos = t.end;
        return true;
      };
      const char next = doc[lt + 1];
      if (next == '?') return skipTo("?>");
      if (doc.compare(lt, 4, "<!--") == 0) return skipTo("-->");
      if (doc.compare(lt, 9, "<![CDATA[") == 0) return skipTo("]]>");
      if (next == '!') return skipTo(">");
      if (next == '/')
      {
        t.kind = Token::End;
        const std::size_t gt = doc.find('>', lt);
        t.end = gt == std::string_view::npos ? doc.size() : gt + 1;
        std::string_view name = doc.substr(lt + 2, t.end - 1 - (lt + 2));
        while (!name.empty() && isXmlSpace((name.back()))) name.remove_suffix(1);
        t.name = localName(name);
        pos = t.end;
        return true;
      }
      t.kind = Token::Start;
      std::size_t k = lt + 1;
      while (k < doc.size() && !isXmlSpace((doc[k])) && doc[k] != '>' && doc[k] != '/') ++k;
      t.name = localName(doc.substr(lt + 1, k - lt - 1));
      const std::size_t attributes_begin = k;
      char quote = 0;
      for (; k < doc.size(); ++k)
      {
        const char c = doc[k];
        if (quote != 0)
        {
          if (c == quote) quote = 0;
        }
        else if (c == '"' || c == '\'') quote = c;
        else if (c == '>') break;
      }
      t.end = k < doc.size() ? k + 1 : doc.size();
      std::size_t attributes_end = k;
      if (k > attributes_begin && doc[k - 1] == '/')
      {
        t.self_closing = true;
        --attributes_end;
      }
      t.attributes = doc.substr(attributes_begin, attributes_end - attributes_begin);
      pos = t.end;
      return true;
    }

    std::string_view textAfter(std::string_view doc, const Token& t)
    {
      const std::size_t lt = doc.find('<', t.end);
      return doc.substr(t.end, (lt == std::string_view::npos ? doc.size() : lt) - t.end);
    }

    std::string_view trim(std::string_view s)
    {
      while (!s.empty() && isXmlSpace((s.front()))) s.remove_prefix(1);
      while (!s.empty() && isXmlSpace((s.back()))) s.remove_suffix(1);
      return s;
    }

    template<typename T>
    bool parseNumber(std::string_view s, T& value)
    {
      s = trim(s);
      const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
      return r.ec == std::errc() && r.ptr == s.data() + s.size();
    }

    struct Term
    {
      std::string accession, name, value, unit;
    };

    struct IndexEntry
    {
      std::string index_name, id;
      std::uint64_t value = 0;
      bool value_ok = false;
      std::uint64_t position = 0;
    };

    struct Facts
    {
      std::vector<std::pair<std::string, std::uint64_t>> spectra, chromatograms;
      std::vector<IndexEntry> entries;
      std::optional<std::uint64_t> index_list_position;
      std::optional<std::string> index_list_offset;
      std::uint64_t index_list_offset_position = 0;
      std::optional<std::string> checksum;
      std::uint64_t checksum_text_position = 0;
    };

    std::string sha1Hex(std::string_view bytes)
    {
      unsigned char digest[SHA_DIGEST_LENGTH];
      SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
      static const char hex[] = "0123456789abcdef";
      std::string out;
      for (unsigned char c : digest)
      {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      return out;
    }

    IndexCheck judgeIndex(std::string_view doc, const Facts& f, bool indexed, std::future<std::string>* early_digest,
                          std::uint64_t early_end)
    {
      IndexCheck c;
      c.indexed = indexed;
      if (!indexed) return c;
      constexpr std::size_t max_listed = 20;
      std::size_t offset_problems = 0;
      auto add = [&](std::uint64_t pos, const std::string& id, const std::string& text, bool offset) {
        if (offset && ++offset_problems > max_listed) return;
        c.problems.push_back({pos, id, text});
      };

      if (!f.index_list_offset)
        add(f.index_list_position.value_or(doc.size()), "", "the document has no indexListOffset", false);
      else
      {
        std::uint64_t value = 0;
        if (!parseNumber(*f.index_list_offset, value))
          add(f.index_list_offset_position, "", "indexListOffset '" + *f.index_list_offset + "' is not a number", false);
        else if (!f.index_list_position)
          add(f.index_list_offset_position, "", "indexListOffset given, but the document has no indexList", false);
        // Some writers point at the indentation before the tag; white space between is harmless.
        else if (value > *f.index_list_position ||
                 !trim(doc.substr(static_cast<std::size_t>(std::min<std::uint64_t>(value, doc.size())),
                                  static_cast<std::size_t>(*f.index_list_position - std::min<std::uint64_t>(value, doc.size()))))
                    .empty())
          add(f.index_list_offset_position, "",
              "indexListOffset is " + std::to_string(value) + ", but the indexList starts at byte " +
                std::to_string(*f.index_list_position),
              false);
      }

      for (const char* kind : {"spectrum", "chromatogram"})
      {
        const auto& items = std::string_view(kind) == "spectrum" ? f.spectra : f.chromatograms;
        std::unordered_map<std::string, std::uint64_t> at;
        for (const auto& [id, pos] : items) at.emplace(id, pos);
        std::unordered_map<std::string, bool> listed;
        for (const IndexEntry& e : f.entries)
        {
          if (e.index_name != kind) continue;
          listed[e.id] = true;
          auto it = at.find(e.id);
          if (!e.value_ok) add(e.position, e.id, std::string("the ") + kind + " index entry of '" + e.id + "' is not a number", true);
          else if (it == at.end())
            add(e.position, e.id, std::string("the ") + kind + " index lists '" + e.id + "', which is no " + kind + " of the file", true);
          else if (it->second != e.value)
            add(e.position, e.id,
                std::string("the ") + kind + " index gives offset " + std::to_string(e.value) + " for '" + e.id +
                  "', but the element starts at byte " + std::to_string(it->second),
                true);
        }
        for (const auto& [id, pos] : items)
          if (!listed.count(id)) add(pos, id, std::string(kind) + " '" + id + "' is missing from the index", true);
      }
      if (offset_problems > max_listed)
        c.problems.push_back({doc.size(), "", "... and " + std::to_string(offset_problems - max_listed) + " more index problems"});
      c.index_ok = c.problems.empty();

      if (f.checksum)
      {
        c.has_checksum = true;
        c.checksum = std::string(trim(*f.checksum));
        c.computed_checksum = early_digest != nullptr && early_end == f.checksum_text_position
                                ? early_digest->get()
                                : sha1Hex(doc.substr(0, f.checksum_text_position));
        std::string given = c.checksum;
        std::transform(given.begin(), given.end(), given.begin(), [](unsigned char ch) { return std::tolower(ch); });
        c.checksum_ok = given == c.computed_checksum;
        if (!c.checksum_ok)
          c.problems.push_back({f.checksum_text_position, "",
                                "fileChecksum is " + c.checksum + ", but the SHA-1 of the document before it is " +
                                  c.computed_checksum});
      }
      return c;
    }

    void scan(std::string_view doc, const ControlledVocabulary* cv, Summary& s)
    {
      // The checksum stands at the very end: its digest is computed beside the scan.
      std::future<std::string> digest;
      std::uint64_t digest_end = 0;
      {
        const std::size_t tail = doc.size() > 4096 ? doc.size() - 4096 : 0;
        const std::size_t at = doc.rfind("<fileChecksum>");
        if (at != std::string_view::npos && at >= tail)
        {
          digest_end = at + std::strlen("<fileChecksum>");
          digest = std::async(std::launch::async, [doc, digest_end] { return sha1Hex(doc.substr(0, digest_end)); });
        }
      }
      Facts facts;
      std::vector<std::string_view> stack;
      std::map<std::string, std::vector<Term>> groups;
      std::vector<Term>* open_group = nullptr;
      bool indexed = false;
      std::string current_index;

      // Per item state.
      int level = 0;
      bool has_lo = false, has_hi = false;
      double lo = 0, hi = 0;
      std::uint64_t default_length = 0;
      Internal::RawArrayDecoder::Encoding encoding;
      std::string array_name, array_accession;
      std::uint64_t array_length = 0;
      bool has_array_length = false;
      std::string software_name, software_id, software_version;
      std::string item_id;
      std::string processing_id;
      std::vector<std::string> actions;
      std::string method_software;

      auto isChild = [cv](const std::string& acc, const char* parent) { return cv != nullptr && cv->isChildOf(acc, parent); };

      auto addRt = [&s](double seconds) {
        if (!s.has_rt) s.rt_min = s.rt_max = seconds;
        s.rt_min = std::min(s.rt_min, seconds);
        s.rt_max = std::max(s.rt_max, seconds);
        s.has_rt = true;
      };
      auto addMz = [&s](double a, double b) {
        if (!s.has_mz) s.mz_min = a, s.mz_max = b;
        s.mz_min = std::min(s.mz_min, a);
        s.mz_max = std::max(s.mz_max, b);
        s.has_mz = true;
      };

      auto handleTerm = [&](const Term& t, std::string_view parent) {
        if (parent == "fileContent") s.file_content.push_back(t.name);
        else if (parent == "software")
        {
          if (software_name.empty()) software_name = t.name;
        }
        else if (parent == "instrumentConfiguration")
        {
          if (isChild(t.accession, "MS:1000031") || t.accession == "MS:1000031")
          {
            const std::string model = t.accession == "MS:1000031" && !t.value.empty() ? t.value : t.name;
            if (std::find(s.instrument_models.begin(), s.instrument_models.end(), model) == s.instrument_models.end())
              s.instrument_models.push_back(model);
          }
        }
        else if (parent == "processingMethod") actions.push_back(t.name);
        else if (parent == "spectrum")
        {
          double v = 0;
          if (t.accession == "MS:1000511") parseNumber(t.value, level);
          else if (t.accession == "MS:1000528" && parseNumber(t.value, v)) lo = v, has_lo = true;
          else if (t.accession == "MS:1000527" && parseNumber(t.value, v)) hi = v, has_hi = true;
        }
        else if (parent == "scan")
        {
          double v = 0;
          if (t.accession == "MS:1000016" && parseNumber(t.value, v))
            addRt(t.unit == "UO:0000031" || t.unit == "MS:1000038" ? v * 60 : v);
        }
        else if (parent == "binaryDataArray")
        {
          applyEncodingTerm(encoding, t.accession);
          if (isChild(t.accession, "MS:1000513"))
          {
            array_accession = t.accession;
            array_name = t.accession == "MS:1000786" && !t.value.empty() ? t.value : t.name;
          }
        }
        else if (parent == "chromatogram")
        {
          if (isChild(t.accession, "MS:1000626")) ++s.chromatogram_types[t.name];
        }
      };

      std::size_t pos = 0;
      Token t;
      while (nextToken(doc, pos, t))
      {
        if (t.kind == Token::Other) continue;
        if (t.kind == Token::End)
        {
          const std::string_view name = t.name;
          if (!stack.empty()) stack.pop_back();
          if (name == "referenceableParamGroup") open_group = nullptr;
          else if (name == "spectrum")
          {
            ++s.spectra_per_level[level];
            s.peaks += default_length;
            if (has_lo && has_hi) addMz(lo, hi);
          }
          else if (name == "binaryDataArray")
          {
            if (cv != nullptr)
            {
              const std::string owner = std::find(stack.begin(), stack.end(), "chromatogram") != stack.end() ? "chromatogram" : "spectrum";
              ++s.arrays[{owner, array_name.empty() ? "unnamed array" : array_name, describeEncoding(encoding)}];
            }
          }
          else if (name == "software")
          {
            std::string line = software_name.empty() ? software_id : software_name;
            if (!software_version.empty()) line += " " + software_version;
            if (!software_name.empty() && software_id != software_name) line += " (" + software_id + ")";
            s.software.push_back(line);
          }
          else if (name == "processingMethod")
          {
            std::string line = processing_id + ":";
            for (std::size_t i = 0; i < actions.size(); ++i) line += (i ? ", " : " ") + actions[i];
            if (!method_software.empty()) line += " (software " + method_software + ")";
            s.processing.push_back(line);
          }
          continue;
        }

        const std::string_view name = t.name;
        const std::string_view parent = stack.empty() ? std::string_view() : stack.back();
        if (name == "cvParam")
        {
          Term term;
          forEachAttribute(t.attributes, [&term](std::string_view n, std::string_view v) {
            if (n == "accession") term.accession = unescapeXml(v);
            else if (n == "name") term.name = unescapeXml(v);
            else if (n == "value") term.value = unescapeXml(v);
            else if (n == "unitAccession") term.unit = unescapeXml(v);
            return true;
          });
          if (open_group != nullptr && parent == "referenceableParamGroup") open_group->push_back(term);
          else handleTerm(term, parent);
        }
        else if (name == "referenceableParamGroupRef")
        {
          auto it = groups.find(attributeValue(t.attributes, "ref").value_or(""));
          if (it != groups.end())
            for (const Term& term : it->second) handleTerm(term, parent);
        }
        else if (name == "referenceableParamGroup")
          open_group = &groups[attributeValue(t.attributes, "id").value_or("")];
        else if (name == "spectrum" || name == "chromatogram")
        {
          const std::string id = attributeValue(t.attributes, "id").value_or("");
          item_id = id;
          default_length = 0;
          parseNumber(attributeValue(t.attributes, "defaultArrayLength").value_or(""), default_length);
          if (name == "spectrum")
          {
            facts.spectra.emplace_back(id, t.begin);
            ++s.spectra;
            level = 0;
            has_lo = has_hi = false;
          }
          else
          {
            facts.chromatograms.emplace_back(id, t.begin);
            ++s.chromatograms;
          }
        }
        else if (name == "binaryDataArray")
        {
          encoding = Internal::RawArrayDecoder::Encoding();
          array_name.clear();
          array_accession.clear();
          has_array_length = parseNumber(attributeValue(t.attributes, "arrayLength").value_or(""), array_length);
        }
        else if (name == "binary")
        {
          // The m/z range of a spectrum that does not state it comes from its m/z array.
          // Arrays of documents before 1.1 are described otherwise: they are not decoded.
          if (cv != nullptr && s.version.compare(0, 3, "1.1") == 0 && array_accession == "MS:1000514" && !(has_lo && has_hi) && parent == "binaryDataArray" &&
              !t.self_closing)
          {
            const std::string_view text = textAfter(doc, t);
            const std::vector<double> mz = Internal::RawArrayDecoder::decode(trim(text), encoding, has_array_length ? array_length : default_length);
            if (!mz.empty())
            {
              const auto [mn, mx] = std::minmax_element(mz.begin(), mz.end());
              lo = *mn, hi = *mx, has_lo = has_hi = true;
            }
          }
        }
        else if (name == "mzML")
        {
          s.version = attributeValue(t.attributes, "version").value_or("");
          s.id = attributeValue(t.attributes, "id").value_or("");
          if (s.root.empty()) s.root = "mzML";
        }
        else if (name == "indexedmzML")
        {
          indexed = true;
          s.root = "indexedmzML";
        }
        else if (name == "software")
        {
          software_id = attributeValue(t.attributes, "id").value_or("");
          software_version = attributeValue(t.attributes, "version").value_or("");
          software_name.clear();
        }
        else if (name == "dataProcessing") processing_id = attributeValue(t.attributes, "id").value_or("");
        else if (name == "processingMethod")
        {
          actions.clear();
          method_software = attributeValue(t.attributes, "softwareRef").value_or("");
        }
        else if (name == "indexList") facts.index_list_position = t.begin;
        else if (name == "index") current_index = attributeValue(t.attributes, "name").value_or("");
        else if (name == "offset")
        {
          IndexEntry e;
          e.index_name = current_index;
          e.id = attributeValue(t.attributes, "idRef").value_or("");
          e.position = t.begin;
          e.value_ok = !t.self_closing && parseNumber(textAfter(doc, t), e.value);
          facts.entries.push_back(std::move(e));
        }
        else if (name == "indexListOffset")
        {
          facts.index_list_offset = t.self_closing ? std::string() : std::string(textAfter(doc, t));
          facts.index_list_offset_position = t.begin;
        }
        else if (name == "fileChecksum")
        {
          facts.checksum = t.self_closing ? std::string() : std::string(textAfter(doc, t));
          facts.checksum_text_position = t.end;
        }
        if (!t.self_closing) stack.push_back(name);
      }
      s.index = judgeIndex(doc, facts, indexed, digest.valid() ? &digest : nullptr, digest_end);
    }
  }

  namespace
  {
    /// What the library's readers refuse (markup past their limits, NUL characters) is refused
    /// here too: a summary of a file no reader takes would mislead.
    void checkBounds(std::string_view bytes, const std::string& path)
    {
      Internal::MarkupBounds bounds(Internal::MarkupLimits(), path);
      constexpr std::size_t step = std::size_t(1) << 20;
      for (std::size_t at = 0; at < bytes.size(); at += step)
        bounds.feed(bytes.data() + at, std::min(step, bytes.size() - at));
    }
  }

  Summary scanMzML(const std::string& path, const ControlledVocabulary& cv)
  {
    MappedFile file(path);
    checkBounds(file.bytes(), path);
    Summary s;
    scan(file.bytes(), &cv, s);
    return s;
  }

  IndexCheck checkIndex(const std::string& path)
  {
    MappedFile file(path);
    Summary s;
    scan(file.bytes(), nullptr, s);
    return s.index;
  }

  Summary scanMzMLBytes(const std::string& path)
  {
    MappedFile file(path);
    checkBounds(file.bytes(), path);
    Summary s;
    scan(file.bytes(), nullptr, s);
    return s;
  }

  const ControlledVocabulary& vocabulary()
  {
    static const ControlledVocabulary loaded = [] {
      ControlledVocabulary cv;
      static const std::pair<const char*, const char*> files[] = {
        {"MS", "/CV/psi-ms.obo"}, {"PATO", "/CV/quality.obo"}, {"UO", "/CV/unit.obo"},
        {"BTO", "/CV/brenda.obo"}, {"GO", "/CV/goslim_goa.obo"},
      };
      for (const auto& [name, file] : files) cv.loadFromOBO(name, File::find(file));
      return cv;
    }();
    return loaded;
  }
}
