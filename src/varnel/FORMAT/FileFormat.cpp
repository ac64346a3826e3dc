/*
 * Tells a file's format in two independent ways: from its first bytes for reading, from the ending
 * of its name for writing. For reading, ofFile gets the head from readHead, which inflates gzip
 * data, and hands it to ofContent. There the first character after any byte-order mark and white
 * space splits the work: without '<' the lines are tested as MGF, with it the XML prolog is
 * skipped and the root element's name decides. Content that fits nothing raises a ParseError with
 * a short description of it. The helpers pass views into the caller's head, so that buffer must
 * outlive them.
 */
#include <varnel/FORMAT/FileFormat.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/GzipReader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

namespace Varnel
{
  namespace
  {
    bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    std::string_view skipSpace(std::string_view s)
    {
      std::size_t i = 0;
      while (i < s.size() && isSpace(s[i])) ++i;
      return s.substr(i);
    }

    // A text shorter than the prefix compares unequal, because substr stops at its end; no length
    // check is needed first.
    bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

    /// Drops what comes before an XML document's root element: declarations, processing
    /// instructions, comments and a document type declaration. False when the head ends first.
    bool skipProlog(std::string_view& s)
    {
      static const std::array<std::pair<std::string_view, std::string_view>, 3> skipped = {{
        {"<?", "?>"}, {"<!--", "-->"}, {"<!DOCTYPE", ">"}}};
      for (;;)
      {
        s = skipSpace(s);
        const auto it = std::find_if(skipped.begin(), skipped.end(),
                                     [&](const auto& p) { return startsWith(s, p.first); });
        // Empty input also ends here, since it matches no opener; ofContent's size check then
        // refuses it.
        if (it == skipped.end()) return true;
        std::size_t end = s.find(it->second, it->first.size());
        if (it->first == "<!DOCTYPE")
        {
          // An internal subset holds '>' of its own; the declaration ends after its ']'.
          const std::size_t open = s.find('[');
          // For `<!DOCTYPE a [<!ENTITY b "c">]><mzML>` the first '>' is at 27, inside the subset
          // opened at 12. The search finds "]>" at 28, and adding 1 puts end on the closing '>' at
          // 29, so the rest starts at 30. When "]>" is not found, npos + 1 wraps to 0, which is
          // why 0 is tested below along with npos.
          if (open != std::string_view::npos && open < end) end = s.find("]>", open) + 1;
        }
        if (end == std::string_view::npos || end == 0) return false;
        s = s.substr(end + it->second.size());
      }
    }

    /// The root element's local name (its prefix dropped).
    std::string_view rootName(std::string_view s)
    {
      // Steps over the '<', so s must not be empty; ofContent makes sure of that. "<ns:mzML
      // version=..." gives the name "ns:mzML", then "mzML".
      s = s.substr(1);
      std::size_t end = 0;
      while (end < s.size() && !isSpace(s[end]) && s[end] != '>' && s[end] != '/') ++end;
      std::string_view name = s.substr(0, end);
      const std::size_t colon = name.find(':');
      return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }

    /// Whether the cvList of an mzML head names the imaging vocabulary.
    bool hasImagingVocabulary(std::string_view head)
    {
      // The search stops at the end of the list so that a match further down the document does not
      // count. If the head is cut before the end tag, list_end is npos and the whole head is
      // searched.
      const std::size_t list_end = head.find("</cvList>");
      const std::string_view list = head.substr(0, list_end);
      return list.find("id=\"IMS\"") != std::string_view::npos || list.find("id='IMS'") != std::string_view::npos ||
             list.find("imagingMS.obo") != std::string_view::npos;
    }

    // Only the part before the first '=' is checked: "CHARGE=2+" passes, "charge=2+" and "=2+" do
    // not. The cast to unsigned char matters, as the character tests are undefined for negative
    // values.
    bool isMgfKey(std::string_view line)
    {
      const std::size_t eq = line.find('=');
      if (eq == 0 || eq == std::string_view::npos) return false;
      return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
        return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' ||
               c == ' ';
      });
    }

    /// MGF: header lines (KEY=VALUE), comments and empty lines, then BEGIN IONS. A head made of
    /// header lines alone is an MGF file without spectra.
    bool isMgf(std::string_view s)
    {
      bool header = false;
      while (!s.empty())
      {
        const std::size_t nl = s.find('\n');
        std::string_view line = s.substr(0, nl);
        const bool last = nl == std::string_view::npos;
        // Emptying s after the last line ends the loop even when that line is skipped by the
        // continue below.
        s = last ? std::string_view() : s.substr(nl + 1);
        while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
        line = skipSpace(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '!' || line[0] == '/') continue;
        if (line == "BEGIN IONS") return true;
        // A cut last line of the head is no evidence either way.
        if (last && !header) return false;
        // Earlier header lines already settle it, so a last line that may be cut off is not
        // checked as a key.
        if (last) return true;
        if (!isMgfKey(line)) return false;
        header = true;
      }
      // Reached when the text ends in a line break or a skipped line: "COM=x" plus a line break is
      // MGF, comments alone are not.
      return header;
    }

    /// A short description of content that is none of the formats.
    std::string describe(std::string_view s)
    {
      // Must come first, as the next test reads s[0]. ofContent has already dropped leading white
      // space, so a file of blanks is reported as empty too.
      if (s.empty()) return "an empty file";
      if (s[0] == '{' || s[0] == '[') return "a JSON document";
      if (std::any_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.size(), 512)),
                      [](char c) { return c == '\0'; }))
      {
        return "binary data";
      }
      std::string start;
      for (char c : s.substr(0, 24))
      {
        // Stopping at the line end and replacing unprintable characters keeps the message on one
        // line.
        if (c == '\n' || c == '\r') break;
        start += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
      }
      return "text starting with '" + start + "'";
    }

    std::string readHead(const String& path)
    {
      std::string head(FileFormat::kHeadSize, '\0');
      std::size_t got = 0;
      if (GzipReader::isGzip(path))
      {
        GzipReader reader(path);
        while (got < head.size())
        {
          // One read may deliver less than asked for, so reading goes on until the head is full or
          // a read returns 0.
          const std::size_t n = reader.read(&head[got], head.size() - got);
          if (n == 0) break;
          got += n;
        }
      }
      else
      {
        std::ifstream in(path, std::ios::binary);
        if (!in)
        {
          if (errno == ENOENT) throw Exception::FileNotFound(__FILE__, __LINE__, __func__, path);
          throw Exception::FileNotReadable(__FILE__, __LINE__, __func__, path, std::strerror(errno));
        }
        in.read(&head[0], static_cast<std::streamsize>(head.size()));
        // A file shorter than the head sets the stream's fail bit, which is no error here; gcount
        // tells how much arrived, and the resize below cuts off the unused zero bytes.
        got = static_cast<std::size_t>(in.gcount());
      }
      head.resize(got);
      return head;
    }
  }

  const char* FileFormat::name(Type type)
  {
    switch (type)
    {
      case Type::MzML: return "mzML";
      case Type::IndexedMzML: return "indexed mzML";
      case Type::ImzML: return "imzML";
      case Type::MzXML: return "mzXML";
      case Type::MGF: return "MGF";
    }
    // Reached only for a value outside the enumeration.
    return "";
  }

  FileFormat::Type FileFormat::ofContent(std::string_view head, const String& name)
  {
    std::string_view s = head;
    if (startsWith(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
    s = skipSpace(s);
    // Declared to return Type although it only throws, so that it can stand in the conditional and
    // return statements below.
    auto refuse = [&](const std::string& found) -> Type {
      throw Exception::ParseError(__FILE__, __LINE__, __func__, name,
                                  "not a file of a known format (mzML, imzML, mzXML, MGF): found " + found);
    };
    if (!startsWith(s, "<")) return isMgf(s) ? Type::MGF : refuse(describe(s));
    if (!skipProlog(s) || s.size() < 2) return refuse("an XML document whose root element is not in its first bytes");
    static const std::array<std::pair<std::string_view, Type>, 3> roots = {{
      {"mzML", Type::MzML}, {"indexedmzML", Type::IndexedMzML}, {"mzXML", Type::MzXML}}};
    const std::string_view root = rootName(s);
    const auto it = std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return r.first == root; });
    if (it == roots.end()) return refuse("an XML document with root element '" + std::string(root) + "'");
    // Imaging data has the same root elements as mzML, so the vocabulary decides and takes
    // precedence over the index: an indexed document with it is reported as ImzML.
    if (it->second != Type::MzXML && hasImagingVocabulary(s)) return Type::ImzML;
    return it->second;
  }

  FileFormat::Detected FileFormat::ofFile(const String& path)
  {
    // The gzip flag comes from the file's content, not from a ".gz" in its name.
    return Detected{ofContent(readHead(path), path), GzipReader::isGzip(path)};
  }

  FileFormat::Detected FileFormat::ofName(const String& path)
  {
    String lower = path;
    lower.toLower();
    // MzML is only a placeholder until an ending matches. IndexedMzML is not a possible result,
    // since no ending stands for it.
    Detected found{Type::MzML, false};
    if (lower.hasSuffix(".gz"))
    {
      found.gzip = true;
      // Cuts ".gz" so that the format's ending is last: "run.mzML.GZ" becomes "run.mzml.gz", then
      // "run.mzml". The path itself stays unchanged for the error message.
      lower.resize(lower.size() - 3);
    }
    static const std::array<std::pair<std::string_view, Type>, 4> endings = {{
      {".mzml", Type::MzML}, {".imzml", Type::ImzML}, {".mzxml", Type::MzXML}, {".mgf", Type::MGF}}};
    const auto it = std::find_if(endings.begin(), endings.end(), [&](const auto& e) { return lower.hasSuffix(e.first); });
    if (it == endings.end())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, __func__,
                                       "cannot tell the format to write from the name '" + path +
                                         "': it ends in none of .mzML, .imzML, .mzXML, .mgf (each optionally .gz)");
    }
    found.type = it->second;
    return found;
  }
}
