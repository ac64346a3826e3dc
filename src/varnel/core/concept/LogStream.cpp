/*
 * Routes each log line to one of three places: the thread's active capture, the installed sink, or
 * standard error. Both logging calls and replay go through emit, so replayed lines follow the same
 * order of precedence.
 */
#include <varnel/core/concept/LogStream.h>

#include <varnel/core/concept/LogCapture.h>

#include <cstdio>

namespace Varnel::Log
{
  namespace
  {
    Sink& sink()
    {
      // Built on first use, so logging from another file's static initialiser finds it
      // constructed.
      static Sink s;
      return s;
    }

    // Where the lines of this thread go instead of the sink, while a Capture is alive.
    thread_local std::vector<Capture::Line>* capture_target = nullptr;

    void emit(Level level, const std::string& message)
    {
      if (capture_target != nullptr)
      {
        capture_target->emplace_back(level, message);
        return;
      }
      if (const Sink& s = sink())
      {
        s(level, message);
        return;
      }
      // The whole line goes out in one fwrite rather than in pieces, which other threads' output
      // could split.
      std::string line = (level == Level::Warning ? "Warning: " : "Error: ") + message + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }

  void warning(const std::string& message) { emit(Level::Warning, message); }
  void error(const std::string& message) { emit(Level::Error, message); }

  Sink setSink(Sink s)
  {
    Sink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
  }

  Capture::Capture(std::vector<Line>& into) : previous_(capture_target) { capture_target = &into; }

  // Restoring the saved pointer only works if nested captures end in reverse order, on the thread
  // that made them.
  Capture::~Capture() { capture_target = previous_; }

  void Capture::replay(const std::vector<Line>& lines)
  {
    for (const Line& line : lines) emit(line.first, line.second);
  }
}
