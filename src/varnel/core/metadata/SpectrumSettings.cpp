// Comparing spectrum settings by value, processing lists included.
#include <varnel/core/metadata/SpectrumSettings.h>

#include <varnel/core/metadata/MetaInfoDescription.h>

namespace Varnel
{
  bool SpectrumSettings::operator==(const SpectrumSettings& rhs) const
  {
    // A member added to the class must join this chain, or settings that differ only there would
    // compare equal. The array histories are matched slot by slot, so one history held under 0
    // here and under 1 in rhs makes the two unequal.
    return MetaInfoInterface::operator==(rhs) && type_ == rhs.type_ && native_id_ == rhs.native_id_ &&
           comment_ == rhs.comment_ && instrument_settings_ == rhs.instrument_settings_ &&
           acquisition_info_ == rhs.acquisition_info_ && source_file_ == rhs.source_file_ &&
           precursors_ == rhs.precursors_ && products_ == rhs.products_ &&
           equalProcessing(data_processing_, rhs.data_processing_) &&
           equalProcessing(peak_array_processing_[0], rhs.peak_array_processing_[0]) &&
           equalProcessing(peak_array_processing_[1], rhs.peak_array_processing_[1]);
  }
}
