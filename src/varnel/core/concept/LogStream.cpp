#include <varnel/core/concept/LogStream.h>

#include <cstdio>

namespace Varnel::Log
{
  namespace
  {
    Sink& sink()
    {
      static Sink s;
      return s;
    }

    void emit(Level level, const std::string& message)
    {
      if (const Sink& s = sink())
      {
        s(level, message);
        return;
      }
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
}
