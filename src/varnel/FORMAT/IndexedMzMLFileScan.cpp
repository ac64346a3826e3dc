// The scan that finds the elements of an mzML file without an index (or with a wrong one), and
// the header scan that finds what item documents are made of. Both read the markup in chunks,
// resolve element names in their namespaces and never build a tree.

#include "IndexedMzMLFileShared.ipp"

#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/core/concept/Exception.h>

#include <algorithm>
#include <string_view>

namespace Varnel
{
  using namespace Internal::IndexedParts;

  namespace
  {
    // What a list declares and whether it ends, to tell a rebuild that missed elements.
    struct ListState
    {
      bool open = false, closed = false;
      long long declared = -1;
    };

    int listOf(std::string_view name) { return name == "spectrumList" ? 0 : name == "chromatogramList" ? 1 : -1; }

    // The names the scan looks for after the header (by length first: it runs for every tag).
    bool matters(std::string_view n, bool in_group)
    {
      switch (n.size())
      {
        case 4: return n == "mzML";
        case 7: return in_group && n == "cvParam";
        case 8: return n == "spectrum";
        case 9: return n == "indexList";
        case 12: return n == "spectrumList" || n == "chromatogram";
        case 16: return n == "chromatogramList";
        case 23: return n == "referenceableParamGroup";
        default: return false;
      }
    }

    // Of the children of mzML, the parts of the header items refer to.
    bool kept(std::string_view name)
    {
      return name == "referenceableParamGroupList" || name == "fileDescription" || name == "softwareList" ||
             name == "dataProcessingList";
    }

    constexpr std::uint64_t nests = UINT64_MAX;
  }

  // One pass over the document. The header scan stops at the first list; the full scan reads to
  // the index list or the end and finds every whole spectrum and chromatogram. Both note, up to
  // the first list, what is open there and the header parts item documents are made of.
  class IndexedMzMLFile::Scanner
  {
  public:
    Scanner(IndexedMzMLFile& file, bool header_only)
      : file_(file), header_only_(header_only), chunk(header_only ? FIRST_READ : CHUNK)
    {
    }

    /// Whether the document has an mzML element. A full scan that stops short of the lists' or
    /// the document's end, or finds fewer items than declared in markup that does not parse,
    /// raises Exception::ParseError.
    bool run()
    {
      file_.header_end_ = 0;
      file_.header_open_.clear();
      file_.header_parts_.clear();
      file_.groups_part_ = std::size_t(-1);
      refill();
      file_.count_note_.clear();
      Token tok;
      std::size_t lt = 0;
      while (next(tok, lt))
      {
        if (!header_only_ && nesting_fault == nests) trackNesting(tok, lt);
        const std::string_view name = nameOf(tok);
        if (!header_done) noteHeader(tok, lt, name);
        if (tok.kind == MarkupKind::StartTag)
        {
          if (!startTag(tok, lt, name)) break;
        }
        else if (tok.kind == MarkupKind::EndTag)
        {
          endTag(name);
        }
      }
      if (!header_only_ && seen_mzml) checkEnd();
      return seen_mzml;
    }

  private:
    // Reads at least as much as is kept: markup that goes on for long is scanned a bounded
    // number of times, not once per chunk. The header is mostly a few KB, and filling a whole
    // chunk of fresh memory for it would cost more than reading it: its reads start small.
    bool refill()
    {
      if (eof) return false;
      const std::size_t want = std::max(chunk, buf.size());
      chunk = std::min(chunk * 2, CHUNK);
      std::size_t got = file_.in_->readAt(base + buf.size(), want, buf);
      if (got < want) eof = true;
      return got > 0;
    }

    // The next whole markup, its '<' at buf[lt]; false at the end of the file. Markup that does
    // not parse is passed over (and noted by a full scan).
    bool next(Token& tok, std::size_t& lt)
    {
      while (true)
      {
        if (passing && !passOver()) return false; // the file ends inside it
        lt = buf.find('<', pos);
        if (lt == std::string::npos)
        {
          base += buf.size();
          buf.clear();
          pos = 0;
          if (!refill()) return false;
          continue;
        }
        const TokenResult r = nextToken(buf, lt, tok);
        if (r == TokenResult::Complete)
        {
          pos = tok.end;
          return true;
        }
        if (r == TokenResult::Malformed)
        {
          if (!header_only_ && nesting_fault == nests) nesting_fault = base + lt;
          pos = lt + 1;
          continue;
        }
        if (!readOn(lt)) return false; // the file ends inside markup
      }
    }

    // The end of a comment, CDATA section or processing instruction that goes on past the
    // buffer: its text is passed over as it comes, not kept. False when the file ends first.
    bool passOver()
    {
      while (true)
      {
        std::size_t resume = 0;
        const std::size_t after = Markup::findEnd(buf, pos, passing_kind, resume);
        if (after != std::string::npos)
        {
          pos = after;
          passing = false;
          return true;
        }
        base += resume;
        buf.erase(0, resume);
        pos = 0;
        if (!refill()) return false;
      }
    }

    // Markup at buf[lt] that goes on past the buffer: read on to its end (a comment, CDATA
    // section or instruction is passed over instead). False when the file ends.
    bool readOn(std::size_t lt)
    {
      const Markup::Opening o = Markup::opening(std::string_view(buf).substr(lt));
      if (!o.partial && (o.kind == MarkupKind::Comment || o.kind == MarkupKind::CData || o.kind == MarkupKind::Instruction))
      {
        passing = true;
        passing_kind = o.kind;
        pos = lt + o.length;
        return true;
      }
      const std::string too_long = pastLimit(buf, pos, lt);
      if (!too_long.empty())
        throw Exception::ParseError(SRC, __LINE__, "<unknown>", file_.filename_, too_long + " in '" + file_.filename_ + "'");
      buf.erase(0, lt);
      base += lt;
      pos = 0;
      return refill();
    }

    // Whether the tags nest (a full scan only): a list that holds fewer items than it declares
    // is believed when they do, since nothing can then hide an item.
    void trackNesting(const Token& tok, std::size_t lt)
    {
      if (tok.kind == MarkupKind::StartTag && !tok.self_closing)
      {
        open_at.push_back(open_names.size());
        open_names += tok.qname;
      }
      else if (tok.kind == MarkupKind::EndTag)
      {
        if (open_at.empty() || std::string_view(open_names).substr(open_at.back()) != tok.qname)
        {
          nesting_fault = base + lt;
        }
        else
        {
          open_names.resize(open_at.back());
          open_at.pop_back();
        }
      }
    }

    // The mzML name of a tag (empty for other namespaces, and past the header for the names that
    // do not matter), the namespaces in scope kept up to date.
    std::string_view nameOf(const Token& tok)
    {
      // Past the header only a few names matter; the others are not resolved.
      const bool resolve = !header_done || matters(tok.name, group != nullptr);
      std::string_view name;
      if (tok.kind == MarkupKind::StartTag && !tok.self_closing)
      {
        scope.enter(tok.attributes, ++depth);
        if (resolve) name = scope.mzmlName(tok.qname);
      }
      else if (tok.kind == MarkupKind::StartTag && resolve)
      {
        // What an empty element declares holds for its own name only.
        scope.enter(tok.attributes, depth + 1);
        name = scope.mzmlName(tok.qname);
        scope.leave(depth);
      }
      else if (tok.kind == MarkupKind::EndTag)
      {
        if (resolve) name = scope.mzmlName(tok.qname);
        if (depth > 0) --depth;
        scope.leave(depth);
      }
      return name;
    }

    // What is open where the first list begins: an item read on its own is put back inside.
    // Of the children of mzML, items refer to the parts kept here; the run's start tag
    // follows them.
    void noteHeader(const Token& tok, std::size_t lt, std::string_view name)
    {
      const std::size_t parent_depth = tok.kind == MarkupKind::StartTag && !tok.self_closing ? depth - 1 : depth;
      const bool in_mzml = mzml_depth != 0 && parent_depth == mzml_depth;
      if (tok.kind == MarkupKind::StartTag && (name == "spectrumList" || name == "chromatogramList"))
      {
        header_done = true;
        file_.header_end_ = base + lt;
        file_.header_open_ = open;
        // Items read on their own resolve their names in the namespaces of the lists' parent.
        const std::size_t parent = tok.self_closing ? depth : depth - 1;
        file_.list_scope_ = scope;
        file_.list_scope_.leave(parent);
        file_.list_depth_ = parent + 1;
      }
      else if (tok.kind == MarkupKind::StartTag)
      {
        if (name == "mzML" && file_.header_parts_.empty()) file_.header_parts_.emplace_back(0, base + tok.end);
        else if (in_mzml && name == "run") file_.header_parts_.emplace_back(base + lt, base + tok.end);
        else if (in_mzml && tok.self_closing && kept(name))
        {
          if (name == "referenceableParamGroupList") file_.groups_part_ = file_.header_parts_.size();
          file_.header_parts_.emplace_back(base + lt, base + tok.end);
        }
        else if (in_mzml) child_begin = base + lt;
        if (name == "mzML" && mzml_depth == 0 && !tok.self_closing) mzml_depth = depth;
        if (!tok.self_closing) open.emplace_back(tok.qname);
      }
      else if (tok.kind == MarkupKind::EndTag && !open.empty())
      {
        open.pop_back();
        if (in_mzml && kept(name))
        {
          if (name == "referenceableParamGroupList") file_.groups_part_ = file_.header_parts_.size();
          file_.header_parts_.emplace_back(child_begin, base + tok.end);
        }
      }
    }

    // False where the scan stops: at the first list of a header scan, at the index list.
    bool startTag(const Token& tok, std::size_t lt, std::string_view name)
    {
      std::string value;
      if (name == "mzML")
      {
        seen_mzml = true;
      }
      else if (name == "referenceableParamGroup" && attribute(tok.attributes, "id", value))
      {
        group = &((*file_.param_groups_)[String(value)]);
        if (tok.self_closing) group = nullptr;
      }
      else if (name == "cvParam" && group && attribute(tok.attributes, "accession", value))
      {
        group->push_back(String(value));
        if (attribute(tok.attributes, "unitAccession", value) && value == Internal::BinaryArrayEncoding::kMinuteUnit) group->push_back(String(value));
      }
      else if (header_only_ && (name == "spectrumList" || name == "chromatogramList"))
      {
        std::uint64_t count = 0;
        file_.first_list_offset_ = base + lt;
        if (name == "chromatogramList") file_.listed_spectra_ = 0;
        else if (attribute(tok.attributes, "count", value) && parseCount(value, count))
          file_.listed_spectra_ = static_cast<long long>(std::min<std::uint64_t>(count, INT64_MAX));
        // The offsets are checked one at a time later: in the namespaces of their list.
        file_.item_scopes_[listOf(name)] = scope;
        return false;
      }
      else if (listOf(name) >= 0 && seen_mzml)
      {
        ListState& list = lists[listOf(name)];
        file_.item_scopes_[listOf(name)] = scope;
        std::uint64_t count = 0;
        list.open = true;
        list.closed = tok.self_closing;
        if (attribute(tok.attributes, "count", value) && parseCount(value, count))
          list.declared = static_cast<long long>(std::min<std::uint64_t>(count, INT64_MAX));
      }
      else if (name == "indexList")
      {
        return false;
      }
      else if ((name == "spectrum" || name == "chromatogram") && seen_mzml)
      {
        element_kind = name == "spectrum" ? Kind::Spectrum : Kind::Chromatogram;
        element = Entry();
        attribute(tok.attributes, "id", value, file_.latin1_);
        element.id = std::move(value);
        element.offset = base + lt;
        in_element = !tok.self_closing;
        if (tok.self_closing) entries(element_kind).push_back(element);
      }
      return true;
    }

    void endTag(std::string_view name)
    {
      if (name == "referenceableParamGroup")
      {
        group = nullptr;
      }
      else if (listOf(name) >= 0)
      {
        lists[listOf(name)].closed = true;
      }
      else if (name == "mzML")
      {
        mzml_closed = true;
      }
      else if (in_element && name == elementName(element_kind == Kind::Spectrum ? 0 : 1))
      {
        // Only whole elements count, so a truncated last spectrum is not offered.
        entries(element_kind).push_back(element);
        in_element = false;
      }
    }

    // A rebuild that stops short would serve part of the file as if it were all of it.
    void checkEnd()
    {
      const std::vector<Entry>& spectra = file_.spectra_;
      const std::vector<Entry>& chromatograms = file_.chromatograms_;
      const String& filename = file_.filename_;
      std::string& note = file_.count_note_;
      if (!mzml_closed)
      {
        throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename,
                                    "Cannot rebuild the index of '" + filename +
                                      "': the document ends early (a truncated or damaged file); found " +
                                      std::to_string(spectra.size()) + " spectra and " +
                                      std::to_string(chromatograms.size()) + " chromatograms");
      }
      for (int k = 0; k < 2; ++k)
      {
        const ListState& list = lists[k];
        const std::size_t found = (k == 0 ? spectra : chromatograms).size();
        const std::string what = k == 0 ? "spectra" : "chromatograms";
        if (list.open && !list.closed)
        {
          throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename,
                                      "Cannot rebuild the index of '" + filename + "': the list of " + what +
                                        " does not end (a truncated or damaged file); found " +
                                        std::to_string(found) + " of " + std::to_string(std::max(0LL, list.declared)));
        }
        if (list.declared < 0 || found == static_cast<std::uint64_t>(list.declared)) continue;
        if (found < static_cast<std::uint64_t>(list.declared) && nesting_fault != nests)
        {
          throw Exception::ParseError(SRC, __LINE__, "<unknown>", filename,
                                      "Cannot rebuild the index of '" + filename + "': found " + std::to_string(found) +
                                        " of the " + std::to_string(list.declared) + " " + what +
                                        " its list declares, and its markup does not parse at line " +
                                        std::to_string(file_.lineOf(nesting_fault)) + " (a damaged file)");
        }
        // Whole elements in a document whose tags nest: the count is what is wrong.
        if (!note.empty()) note += "; ";
        note += "its list of " + what + " declares " + std::to_string(list.declared) + " and holds " +
                std::to_string(found) + " (a wrong count)";
      }
    }

    std::vector<Entry>& entries(Kind kind) { return kind == Kind::Spectrum ? file_.spectra_ : file_.chromatograms_; }

    IndexedMzMLFile& file_;
    const bool header_only_;

    // The bytes read: buf holds the document from offset `base` on, read up to buf[pos].
    std::string buf;
    std::uint64_t base = 0;
    std::size_t pos = 0;
    bool eof = false;
    std::size_t chunk;
    // Inside a comment, CDATA section or processing instruction that went on past the buffer.
    bool passing = false;
    MarkupKind passing_kind = MarkupKind::Comment;

    // Elements count by the namespace their name resolves to, as the parser's reader decides.
    Internal::NamespaceScope scope;
    std::size_t depth = 0;      // of the open elements
    std::size_t mzml_depth = 0; // of the mzML element, once open

    // The header, up to the first list.
    bool header_done = false;
    std::vector<std::string> open; // qualified names of the open elements, up to the first list
    std::uint64_t child_begin = 0; // of the open child of mzML
    std::vector<String>* group = nullptr; // cvParams of the open referenceableParamGroup

    // The items and their lists.
    bool seen_mzml = false, mzml_closed = false;
    bool in_element = false;
    Kind element_kind = Kind::Spectrum;
    Entry element;
    ListState lists[2];

    // The tags open, for a full scan's nesting check.
    std::string open_names;           // qualified names of the open elements, end to end
    std::vector<std::size_t> open_at; // where each begins in open_names
    std::uint64_t nesting_fault = nests; // offset of the first markup that does not nest
  };

  bool IndexedMzMLFile::scanFile_(bool header_only) { return Scanner(*this, header_only).run(); }
}
