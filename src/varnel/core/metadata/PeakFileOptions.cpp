// The filters of PeakFileOptions.
#include <varnel/core/metadata/PeakFileOptions.h>

#include <algorithm>

namespace Varnel
{
  // An empty list gives false for every level, although it means no filter, so check hasMSLevels
  // first.
  bool PeakFileOptions::containsMSLevel(int level) const
  {
    return std::find(ms_levels_.begin(), ms_levels_.end(), level) != ms_levels_.end();
  }

  void PeakFileOptions::clearRanges()
  {
    has_rt_range_ = has_mz_range_ = has_intensity_range_ = false;
    // Resets the bounds too, so the getters return no stale range.
    rt_range_ = mz_range_ = intensity_range_ = DInterval<1>();
  }
}
