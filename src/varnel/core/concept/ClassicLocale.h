// Number formatting that does not depend on the process locale.
#pragma once

#include <ios>
#include <locale>

namespace Varnel
{
  /// Makes a stream format numbers as files need them ("0.2961", "19913"), whatever locale the
  /// process runs under, for as long as the guard lives; the stream's own locale comes back after.
  /// Streams the library creates itself are imbued with std::locale::classic() right away.
  class ClassicLocaleScope
  {
  public:
    explicit ClassicLocaleScope(std::ios_base& stream) : stream_(stream), previous_(stream.imbue(std::locale::classic())) {}
    ~ClassicLocaleScope() { stream_.imbue(previous_); }
    ClassicLocaleScope(const ClassicLocaleScope&) = delete;
    ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

  private:
    std::ios_base& stream_;
    std::locale previous_;
  };
}
