// Progress reports on standard error.
#include <varnel/core/concept/ProgressLogger.h>

#include <cstdio>

namespace Varnel
{
  void ProgressLogger::startProgress(long long begin, long long end, const std::string& label) const
  {
    begin_ = begin;
    end_ = end;
    label_ = label;
    // No percentage of a normal run equals -1, so even 0 % gets printed.
    last_percent_ = -1;
    if (type_ == CMD) std::fprintf(stderr, "%s\n", label.c_str());
  }

  void ProgressLogger::setProgress(long long value) const
  {
    // An empty range is skipped, which also avoids dividing by zero.
    if (type_ != CMD || end_ <= begin_) return;
    // Truncates: 1 of 3 gives 33.
    int percent = static_cast<int>(100.0 * static_cast<double>(value - begin_) / static_cast<double>(end_ - begin_));
    if (percent != last_percent_)
    {
      last_percent_ = percent;
      std::fprintf(stderr, "\r%3d %%", percent);
    }
  }

  void ProgressLogger::endProgress() const
  {
    // The carriage return lets the label overwrite the percentage.
    if (type_ == CMD) std::fprintf(stderr, "\r%s done\n", label_.c_str());
  }
}
