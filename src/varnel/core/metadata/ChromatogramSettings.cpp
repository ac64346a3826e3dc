/*
 * Defines equality of two chromatogram records, covering the inherited meta values and the
 * record's own fields.
 */
#include <varnel/core/metadata/ChromatogramSettings.h>

#include <varnel/core/metadata/MetaInfoDescription.h>

namespace Varnel
{
  bool ChromatogramSettings::operator==(const ChromatogramSettings& rhs) const
  {
    // Plain == on the processing lists would compare shared_ptr addresses, so equal steps held in
    // separate objects would differ. A new field takes part only once added here.
    return MetaInfoInterface::operator==(rhs) && type_ == rhs.type_ && native_id_ == rhs.native_id_ &&
           comment_ == rhs.comment_ && precursor_ == rhs.precursor_ && product_ == rhs.product_ &&
           source_file_ == rhs.source_file_ && instrument_settings_ == rhs.instrument_settings_ &&
           acquisition_info_ == rhs.acquisition_info_ && equalProcessing(data_processing_, rhs.data_processing_) &&
           equalProcessing(peak_array_processing_[0], rhs.peak_array_processing_[0]) &&
           equalProcessing(peak_array_processing_[1], rhs.peak_array_processing_[1]);
  }
}
