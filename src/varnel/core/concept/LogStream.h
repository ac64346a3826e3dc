#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Varnel::Log
{
  enum class Level
  {
    Warning,
    Error
  };

  /// Writes one line to standard error, prefixed "Warning: " or "Error: ". Control characters of
  /// the text (document text may carry any) are shown escaped, see escapeControls().
  void warning(const std::string& message);
  void error(const std::string& message);

  /// Replaces where log lines go (for tests); an empty function restores standard error.
  /// Returns the previous sink. The sink gets the lines with control characters escaped.
  using Sink = std::function<void(Level, const std::string&)>;
  Sink setSink(Sink sink);

  /// `text` safe to show on a terminal: C0 control characters other than tab and line feed, DEL,
  /// the C1 controls and bytes that are not UTF-8 as "\x1b", "\r", "\u009b"; everything else
  /// (UTF-8 text too) unchanged.
  std::string escapeControls(std::string_view text);

  /// While alive, lines of one kind written on the constructing thread are written only
  /// `shown` times; the rest are counted, and one line at the end says how many more there
  /// were ("and 99,990 more like this: ..."). Lines of one kind differ only in their quoted
  /// texts and numbers (the same warning for another term, spectrum or line). Reading a
  /// document holds one, so that a file with 100,000 unknown terms gives a screenful, not
  /// 100,000 lines. Lines taken by a Capture are not counted: they are counted when replayed.
  /// Limits nest: the innermost one counts.
  class RepeatLimit
  {
  public:
    static constexpr std::size_t kShown = 10;

    explicit RepeatLimit(std::size_t shown = kShown);
    ~RepeatLimit();
    RepeatLimit(const RepeatLimit&) = delete;
    RepeatLimit& operator=(const RepeatLimit&) = delete;

    /// False when the line is one too many of its kind (and counted).
    bool admit(Level level, const std::string& message);

  private:
    struct Counts;
    std::size_t shown_;
    std::unique_ptr<Counts> counts_;
    RepeatLimit* previous_;
  };

  /// "99,990".
  std::string groupedCount(std::size_t n);

  /// What lines of one kind share: the text without its quoted parts and digits (the same
  /// message for another term, item or line has the same kind).
  std::string messageKind(std::string_view message);
}
