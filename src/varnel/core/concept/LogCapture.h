// Holding back the log lines of one thread so that parallel work reports in a fixed order.
#pragma once

#include <varnel/core/concept/LogStream.h>

#include <string>
#include <utility>
#include <vector>

namespace Varnel::Log
{
  /// While alive, the log lines written on the constructing thread are appended to a list instead
  /// of being written. Work spread over several threads keeps its messages in a fixed order this
  /// way: each piece captures its own lines, and the thread that owns the order replays them.
  ///
  /// Captures nest: the innermost one on a thread takes the lines, and the previous one is active
  /// again once it is destroyed. Lines replayed under a capture go into that capture.
  class Capture
  {
  public:
    using Line = std::pair<Level, std::string>;

    explicit Capture(std::vector<Line>& into);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    /// Logs the lines, in order, as if they were written now.
    static void replay(const std::vector<Line>& lines);

  private:
    std::vector<Line>* previous_;
  };
}
