// Comparing array descriptions and processing lists by value.
#include <varnel/core/metadata/MetaInfoDescription.h>

#include <algorithm>

namespace Varnel
{
  // Compares by content: entries are paired by position, so the same records in another order are
  // unequal.
  bool equalProcessing(const ProcessingList& a, const ProcessingList& b)
  {
    // The four-iterator form returns false for lists of different length instead of reading past
    // the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const DataProcessingPtr& x, const DataProcessingPtr& y) {
      if (x == y) return true;
      // A single null entry fails here before either pointer is dereferenced.
      return x && y && *x == *y;
    });
  }

  bool MetaInfoDescription::operator==(const MetaInfoDescription& rhs) const
  {
    return MetaInfoInterface::operator==(rhs) && name_ == rhs.name_ && unit_ == rhs.unit_ &&
           equalProcessing(data_processing_, rhs.data_processing_);
  }
}
