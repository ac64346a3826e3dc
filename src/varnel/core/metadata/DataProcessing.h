// Processing steps applied to the data.
#pragma once

#include <varnel/core/datastructures/DateTime.h>
#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/Software.h>

#include <memory>
#include <set>
#include <vector>

namespace Varnel
{
  /// One processing step applied to the data: the software, what it did and when.
  class DataProcessing : public MetaInfoInterface
  {
  public:
    /// Numbered as stored files and the vocabulary tables expect; 12 to 14 carry no term.
    enum ProcessingAction
    {
      DATA_PROCESSING = 0,
      CHARGE_DECONVOLUTION = 1,
      DEISOTOPING = 2,
      SMOOTHING = 3,
      CHARGE_CALCULATION = 4,
      PRECURSOR_RECALCULATION = 5,
      BASELINE_REDUCTION = 6,
      PEAK_PICKING = 7,
      ALIGNMENT = 8,
      CALIBRATION = 9,
      NORMALIZATION = 10,
      FILTERING = 11,
      PROCESSING_ACTION_12 = 12,
      PROCESSING_ACTION_13 = 13,
      PROCESSING_ACTION_14 = 14,
      FORMAT_CONVERSION = 15,
      CONVERSION_MZDATA = 16,
      CONVERSION_MZML = 17,
      CONVERSION_MZXML = 18,
      CONVERSION_DTA = 19,
      SIZE_OF_PROCESSINGACTION
    };

    const Software& getSoftware() const { return software_; }
    Software& getSoftware() { return software_; }
    void setSoftware(const Software& software) { software_ = software; }

    const std::set<ProcessingAction>& getProcessingActions() const { return processing_actions_; }
    std::set<ProcessingAction>& getProcessingActions() { return processing_actions_; }
    void setProcessingActions(const std::set<ProcessingAction>& actions) { processing_actions_ = actions; }

    const DateTime& getCompletionTime() const { return completion_time_; }
    void setCompletionTime(const DateTime& time) { completion_time_ = time; }

    /// The step's place in its processing list as a document numbers it (mzML's "order");
    /// -1 when none was given, and the writer numbers the step after the one before it.
    int getOrder() const { return order_; }
    void setOrder(int order) { order_ = order; }

    bool operator==(const DataProcessing& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && software_ == rhs.software_ &&
             processing_actions_ == rhs.processing_actions_ && completion_time_ == rhs.completion_time_ &&
             order_ == rhs.order_;
    }
    bool operator!=(const DataProcessing& rhs) const { return !(*this == rhs); }

  private:
    Software software_;
    std::set<ProcessingAction> processing_actions_;
    DateTime completion_time_;
    int order_ = -1;
  };

  /// Processing records are shared between spectra, chromatograms and arrays, never changed once shared.
  using DataProcessingPtr = std::shared_ptr<const DataProcessing>;
  /// The processing history of one spectrum, chromatogram or data array, oldest step first.
  using ProcessingList = std::vector<DataProcessingPtr>;
}
