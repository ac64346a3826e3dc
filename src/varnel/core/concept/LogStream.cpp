/*
 * Routes warnings and errors to a sink or to standard error. A line first goes to the calling
 * thread's active capture if there is one, otherwise through its innermost repeat limit, and only
 * then is it escaped and written. The sink is shared by the whole process, while the capture and
 * the limit are per thread. Captures and limits each save the previous one and restore it on
 * destruction, so they must be destroyed on the thread that made them, in reverse order. Replayed
 * lines take the same route again.
 */
#include <varnel/core/concept/LogStream.h>

#include <varnel/core/concept/LogCapture.h>

#include <cstdio>
#include <map>
#include <vector>

namespace Varnel::Log
{
  namespace
  {
    // Function-local, so the sink exists even when something logs during static initialization.
    Sink& sink()
    {
      static Sink s;
      return s;
    }

    // Where the lines of this thread go instead of the sink, while a Capture is alive.
    thread_local std::vector<Capture::Line>* capture_target = nullptr;
    // The repeat limit of this thread, while one is alive.
    thread_local RepeatLimit* active_limit = nullptr;

    // Escaping happens only here, so captured lines and the examples of repeat limits hold the raw
    // text.
    void write(Level level, const std::string& message)
    {
      const std::string shown = escapeControls(message);
      if (const Sink& s = sink())
      {
        s(level, shown);
        return;
      }
      std::string line = (level == Level::Warning ? "Warning: " : "Error: ") + shown + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }

    // The capture is tested before the limit so that a line is counted once, on replay, and not
    // also when captured.
    void emit(Level level, const std::string& message)
    {
      if (capture_target != nullptr)
      {
        capture_target->emplace_back(level, message);
        return;
      }
      if (active_limit != nullptr && !active_limit->admit(level, message)) return;
      write(level, message);
    }


    // Length of the UTF-8 sequence at `s` (1 to 4), or 0 when it is not one.
    std::size_t utf8Length(std::string_view s)
    {
      // Reads the first byte unconditionally, so `s` must not be empty.
      const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
      const unsigned char c = b(0);
      std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      if (n == 0 || s.size() < n) return 0;
      for (std::size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
      // No overlong forms, surrogates or code points past U+10FFFF.
      if (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) return 0;
      if (n == 4 && ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90))) return 0;
      return n;
    }
  }

  struct RepeatLimit::Counts
  {
    struct Kind
    {
      // Counts written lines as well as held-back ones.
      std::size_t seen = 0;
      Level level = Level::Warning;
      std::string example; ///< the first line not written
    };
    std::map<std::string, Kind> kinds;
    std::vector<std::string> order; ///< kinds with lines not written, in the order first met
  };

  RepeatLimit::RepeatLimit(std::size_t shown) : shown_(shown), counts_(std::make_unique<Counts>()), previous_(active_limit)
  {
    active_limit = this;
  }

  RepeatLimit::~RepeatLimit()
  {
    // Must precede the loop: otherwise the summaries would pass through this limit's own admit(),
    // which can extend the list being iterated. They go to the enclosing limit or capture instead.
    active_limit = previous_;
    for (const std::string& key : counts_->order)
    {
      const Counts::Kind& k = counts_->kinds[key];
      // A kind enters `order` only after exceeding the limit, so the difference is at least 1:
      // 100,000 seen with 10 shown gives "99,990".
      emit(k.level, "and " + groupedCount(k.seen - shown_) + " more like this: " + k.example);
    }
  }

  bool RepeatLimit::admit(Level level, const std::string& message)
  {
    // The prefix keeps a warning and an error with the same text apart.
    const std::string key = (level == Level::Warning ? "W" : "E") + messageKind(message);
    Counts::Kind& k = counts_->kinds[key];
    if (++k.seen <= shown_) return true;
    // True once per kind, at the first line held back, so `order` has no duplicates.
    if (k.seen == shown_ + 1)
    {
      k.level = level;
      k.example = message;
      counts_->order.push_back(key);
    }
    return false;
  }

  std::string messageKind(std::string_view message)
  {
    std::string kind;
    kind.reserve(message.size());
    bool quoted = false;
    for (char c : message)
    {
      if (c == '\'')
      {
        quoted = !quoted;
        kind += c;
      }
      else if (!quoted && !(c >= '0' && c <= '9'))
        kind += c;
    }
    return kind;
  }

  std::string groupedCount(std::size_t n)
  {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i)
    {
      // A comma goes wherever a multiple of three digits remains; for "99990" that is at i = 2.
      // The i > 0 test prevents ",100".
      if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return out;
  }

  std::string escapeControls(std::string_view text)
  {
    static const char hex[] = "0123456789abcdef";
    // Bytes from 0x80 up are only candidates here; the loop below decides which of them are kept.
    const auto needs = [](unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c >= 0x7F; };
    std::size_t i = 0;
    while (i < text.size() && !needs(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return std::string(text);

    std::string out(text.substr(0, i));
    out.reserve(text.size() + 16);
    while (i < text.size())
    {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (!needs(c))
      {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      if (c == '\r')
      {
        out += "\\r";
        ++i;
        continue;
      }
      if (c >= 0x80)
      {
        const std::size_t n = utf8Length(text.substr(i));
        // U+0080 to U+009F: the C1 controls, which terminals act on as ESC sequences.
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
        {
          const unsigned char low = static_cast<unsigned char>(text[i + 1]);
          out += "\\u00";
          out += hex[low >> 4];
          out += hex[low & 15];
          i += 2;
          continue;
        }
        if (n > 0)
        {
          out.append(text.substr(i, n));
          i += n;
          continue;
        }
      }
      // Consumes a single byte, so after a failed UTF-8 check decoding resumes at the very next
      // one.
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
    }
    return out;
  }

  void warning(const std::string& message) { emit(Level::Warning, message); }
  void error(const std::string& message) { emit(Level::Error, message); }

  Sink setSink(Sink s)
  {
    Sink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
  }

  // The list is held by pointer and must outlive the capture.
  Capture::Capture(std::vector<Line>& into) : previous_(capture_target) { capture_target = &into; }

  Capture::~Capture() { capture_target = previous_; }

  // Using emit() subjects the lines to the replaying thread's capture and limit. `lines` must not
  // be the list that capture fills, since appending would invalidate the loop.
  void Capture::replay(const std::vector<Line>& lines)
  {
    for (const Line& line : lines) emit(line.first, line.second);
  }
}
