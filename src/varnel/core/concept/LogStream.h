#pragma once

#include <functional>
#include <string>

namespace Varnel::Log
{
  enum class Level
  {
    Warning,
    Error
  };

  /// Writes one line to standard error, prefixed "Warning: " or "Error: ".
  void warning(const std::string& message);
  void error(const std::string& message);

  /// Replaces where log lines go (for tests); an empty function restores standard error.
  /// Returns the previous sink.
  using Sink = std::function<void(Level, const std::string&)>;
  Sink setSink(Sink sink);
}
