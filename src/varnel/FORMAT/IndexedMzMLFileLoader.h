#pragma once

#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/PeakFileOptions.h>

namespace Varnel
{
  /// Stores on-disc experiments as indexed mzML, one spectrum or chromatogram at a time.
  class IndexedMzMLFileLoader
  {
  public:
    IndexedMzMLFileLoader() = default;

    /// Writes every spectrum and chromatogram of `experiment`, one at a time, as indexed mzML.
    /// Switches the loader's write-index option on (it stays on). Raises the consumer's
    /// exceptions when the file cannot be created or written; the document begun is then
    /// still finished as far as possible.
    void store(const String& filename, OnDiscMSExperiment<>& experiment);

    PeakFileOptions& getOptions() { return options_; }
    const PeakFileOptions& getOptions() const { return options_; }
    void setOptions(const PeakFileOptions& options) { options_ = options; }

  private:
    PeakFileOptions options_;
  };
}
