// Scanned m/z ranges.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

namespace Varnel
{
  /// The m/z range an instrument scanned: a lower and an upper bound.
  class ScanWindow : public MetaInfoInterface
  {
  public:
    ScanWindow() = default;
    ScanWindow(double begin, double end) : begin_(begin), end_(end) {}

    /// Lower bound (m/z).
    double getBegin() const { return begin_; }
    void setBegin(double begin) { begin_ = begin; }
    /// Upper bound (m/z).
    double getEnd() const { return end_; }
    void setEnd(double end) { end_ = end; }

    bool operator==(const ScanWindow& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && begin_ == rhs.begin_ && end_ == rhs.end_;
    }
    bool operator!=(const ScanWindow& rhs) const { return !(*this == rhs); }

  private:
    double begin_ = 0.0;
    double end_ = 0.0;
  };
}
