// Progress reports of long operations.
#pragma once

#include <string>

namespace Varnel
{
  /// Reports the progress of long operations. Silent by default; CMD prints to standard error.
  /// The reporting calls are const so that read-only holders can report too.
  class ProgressLogger
  {
  public:
    enum LogType
    {
      NONE,
      CMD
    };

    ProgressLogger() = default;
    virtual ~ProgressLogger() = default;

    void setLogType(LogType type) const { type_ = type; }
    LogType getLogType() const { return type_; }

    void startProgress(long long begin, long long end, const std::string& label) const;
    void setProgress(long long value) const;
    void endProgress() const;

  private:
    mutable LogType type_ = NONE;
    mutable long long begin_ = 0;
    mutable long long end_ = 0;
    mutable int last_percent_ = -1;
    mutable std::string label_;
  };
}
