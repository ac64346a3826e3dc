#include "ValidatePieces.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace Varnel::Cli
{
  namespace
  {
    using Pos = std::uint64_t;

    struct List
    {
      std::optional<Pos> open, close; ///< of the list's start and end tags
      std::vector<Pos> items;         ///< the item start tags
      // Cuts, each at the start of a line.
      Pos open_line = 0, close_line = 0, after = 0;
      std::vector<Pos> run_starts; ///< the first run's is that of the first item
      std::vector<std::size_t> run_items; ///< the index of each run's first item
    };

    bool blank(char c) { return c == ' ' || c == '\t'; }

    /// The start of the line of the tag at `at`, when only blanks stand before it there.
    std::optional<Pos> lineStart(std::string_view b, Pos at)
    {
      Pos p = at;
      while (p > 0 && blank(b[p - 1])) --p;
      if (p > 0 && b[p - 1] != '\n') return std::nullopt;
      return p;
    }

    /// The start of the line after the tag that ends before `at`, when only blanks follow it.
    std::optional<Pos> lineAfter(std::string_view b, Pos at)
    {
      while (at < b.size() && (blank(b[at]) || b[at] == '\r')) ++at;
      if (at == b.size()) return at;
      if (b[at] != '\n') return std::nullopt;
      return at + 1;
    }

    bool nameEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

    /// Reads the markup of the document: false where the scan could be wrong.
    bool scan(std::string_view b, List& spectra, List& chromatograms, List& index)
    {
      // A carriage return alone ends a line for the parser but not for the cut.
      for (const char* p = b.data(); (p = static_cast<const char*>(std::memchr(p, '\r', b.size() - Pos(p - b.data())))); ++p)
        if (p + 1 == b.data() + b.size() || p[1] != '\n') return false;
      const Pos bom = b.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
      for (const char* p = b.data(); (p = static_cast<const char*>(std::memchr(p, '<', b.size() - Pos(p - b.data())))); ++p)
      {
        const Pos at = Pos(p - b.data());
        if (at + 1 >= b.size()) return false;
        const char c = b[at + 1];
        if (c == '!') return false;
        if (c == '?')
        {
          if (at != bom) return false;
          continue;
        }
        const bool closing = c == '/';
        Pos name = at + 1 + (closing ? 1 : 0), end = name;
        while (end < b.size() && !nameEnd(b[end]))
        {
          if (b[end] == ':') return false;
          ++end;
        }
        const std::string_view tag = b.substr(name, end - name);
        const auto mark = [&](List& list, bool item) {
          if (item)
          {
            if (!closing) list.items.push_back(at);
            return true;
          }
          std::optional<Pos>& slot = closing ? list.close : list.open;
          if (slot) return false;
          slot = at;
          return true;
        };
        bool ok = true;
        if (tag == "spectrum") ok = mark(spectra, true);
        else if (tag == "chromatogram") ok = mark(chromatograms, true);
        else if (tag == "spectrumList") ok = mark(spectra, false);
        else if (tag == "chromatogramList") ok = mark(chromatograms, false);
        else if (tag == "indexList") ok = mark(index, false);
        if (!ok) return false;
      }
      return true;
    }

    /// Sets the cuts of a list with items; false when they are not at line starts.
    bool cutAtLines(std::string_view b, List& list)
    {
      const auto open = lineStart(b, *list.open), close = lineStart(b, *list.close);
      const std::size_t gt = b.find('>', *list.close);
      if (!open || !close || gt == std::string_view::npos) return false;
      const auto after = lineAfter(b, gt + 1);
      if (!after) return false;
      list.open_line = *open;
      list.close_line = *close;
      list.after = *after;
      return true;
    }

    /// Items of a list grouped in `runs` runs of about equal bytes.
    bool makeRuns(std::string_view b, List& list, std::size_t runs)
    {
      const Pos first = list.items.front(), total = list.close_line - first;
      for (std::size_t i = 0; i < list.items.size(); ++i)
      {
        const Pos at = list.items[i];
        if (i > 0 && Pos(at - first) * runs < Pos(list.run_items.size()) * total) continue;
        const auto start = lineStart(b, at);
        if (!start) return false;
        list.run_starts.push_back(*start);
        list.run_items.push_back(i);
        if (list.run_items.size() == runs) break;
      }
      return true;
    }

    bool usable(const List& list)
    {
      if (!list.open || !list.close || list.items.empty()) return false;
      return *list.open < list.items.front() && list.items.back() < *list.close;
    }
  }

  PiecePlan planPieces(std::string_view b, std::size_t wanted)
  {
    PiecePlan plan;
    List spectra, chromatograms, index;
    if (!scan(b, spectra, chromatograms, index)) return plan;
    // An item outside its list, or a list with items but not both tags: the parser says what is wrong.
    for (const List* list : {&spectra, &chromatograms})
      if (!list->items.empty() && !usable(*list)) return plan;
    plan.spectra_cut = usable(spectra);
    plan.chromatograms_cut = usable(chromatograms);
    if (plan.spectra_cut && plan.chromatograms_cut && *spectra.close > *chromatograms.open) return plan;
    if (spectra.items.size() + chromatograms.items.size() < 2 || wanted < 2) return {};

    std::vector<List*> cut;
    for (List* list : {&spectra, &chromatograms})
      if (usable(*list))
      {
        if (!cutAtLines(b, *list)) return {};
        cut.push_back(list);
      }
    Pos item_bytes = 0;
    for (const List* list : cut) item_bytes += list->close_line - list->items.front();
    for (List* list : cut)
    {
      const Pos bytes = list->close_line - list->items.front();
      const std::size_t runs = std::clamp<std::size_t>(std::size_t((wanted * bytes + item_bytes / 2) / std::max<Pos>(item_bytes, 1)), 1,
                                                       list->items.size());
      if (!makeRuns(b, *list, runs)) return {};
    }

    // Every bound, and what each stretch between two of them belongs to.
    struct Stretch
    {
      Pos begin, end;
      const List* list; ///< nullptr: the document around the lists
      int run;          ///< -1: the list's own tags (around the lists: everyone's); -2: the first piece's alone
    };
    std::vector<Stretch> stretches;
    Pos at = 0;
    const auto add = [&](Pos to, const List* list, int run) {
      if (to > at) stretches.push_back({at, to, list, run});
      at = std::max(at, to);
    };
    for (const List* list : cut)
    {
      add(list->open_line, nullptr, -1);
      add(list->run_starts.front(), list, -1);
      for (std::size_t r = 0; r < list->run_starts.size(); ++r)
        add(r + 1 < list->run_starts.size() ? list->run_starts[r + 1] : list->close_line, list, int(r));
      add(list->after, list, -1);
    }
    // The offset index, an element for each item, goes to the first piece alone (which answers for
    // it); the others, without it, are not valid there, but that is no line of theirs.
    if (index.open && index.close && *index.open >= at && *index.close > *index.open && cutAtLines(b, index))
    {
      add(index.open_line, nullptr, -1);
      add(index.after, nullptr, -2);
    }
    add(b.size(), nullptr, -1);

    std::vector<bool> taken(stretches.size(), false);
    for (const List* list : cut)
      for (std::size_t r = 0; r < list->run_starts.size(); ++r)
      {
        Piece piece;
        piece.spectra = list == &spectra;
        piece.first_position = list->run_items[r];
        for (std::size_t s = 0; s < stretches.size(); ++s)
        {
          const Stretch& st = stretches[s];
          if (st.list != nullptr && (st.list != list || (st.run >= 0 && st.run != int(r)))) continue;
          if (st.run == -2 && !plan.pieces.empty()) continue;
          piece.segments.push_back({st.begin, st.end, !taken[s]});
          taken[s] = true;
        }
        plan.pieces.push_back(std::move(piece));
      }
    for (const Stretch& st : stretches) plan.bounds.push_back(st.begin);
    plan.bounds.push_back(b.size());
    return plan;
  }

  std::string pieceDocument(std::string_view bytes, const Piece& piece)
  {
    std::size_t n = 0;
    for (const PieceSegment& s : piece.segments) n += s.end - s.begin;
    std::string out;
    out.reserve(n);
    for (const PieceSegment& s : piece.segments) out.append(bytes.data() + s.begin, s.end - s.begin);
    return out;
  }

  MappedBytes::MappedBytes(const std::string& path)
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    {
      void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED)
      {
        data_ = static_cast<const char*>(p);
        size_ = std::size_t(st.st_size);
      }
    }
    ::close(fd);
  }

  MappedBytes::~MappedBytes()
  {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
}
