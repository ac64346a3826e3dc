#pragma once

#include <varnel/containers/IMSDataConsumer.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/core/datastructures/String.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Varnel
{
  /// One row per spectrum of a run, held column by column: each numeric column is one
  /// contiguous vector, ready to be handed to array libraries without copying field by field.
  ///
  /// Unknown values have a mark of their own: NaN for a precursor m/z and a base peak that are
  /// not there, 0 for an unknown charge. Retention times are in seconds.
  struct RunTable
  {
    std::vector<std::string> native_id;
    std::vector<std::uint64_t> index; ///< position in the file's spectrum list, from 0
    std::vector<std::int32_t> ms_level;
    std::vector<double> rt;                  ///< NaN when the spectrum has none
    std::vector<double> precursor_mz;        ///< the first precursor's selected ion
    std::vector<std::int32_t> charge;        ///< of that ion
    std::vector<double> tic;                 ///< total ion current
    std::vector<double> base_peak_mz;
    std::vector<double> base_peak_intensity;
    std::vector<std::uint64_t> peaks;        ///< number of peaks

    std::size_t size() const { return index.size(); }

    /// Appends the row of `spectrum`, the `index`-th of its run. The total ion current and the
    /// base peak are those the file states for the spectrum, taken from its peaks when it
    /// states none.
    void add(const MSSpectrum<Peak1D>& spectrum, std::uint64_t index);

    /// The table of the mzML file at `path` (plain or gzip-compressed), streamed: one spectrum is
    /// held at a time. Raises what MzMLFile::transform raises for a file that cannot be read.
    static RunTable read(const String& path);
  };

  /// Fills a RunTable with the spectra streamed into it, numbered in the order they arrive.
  class RunTableConsumer : public Interfaces::IMSDataConsumer<>
  {
  public:
    explicit RunTableConsumer(RunTable& table) : table_(table) {}

    void consumeSpectrum(SpectrumType& spectrum) override;
    void consumeChromatogram(ChromatogramType&) override {}
    void setExpectedSize(std::uint64_t, std::uint64_t) override {}
    void setExperimentalSettings(const ExperimentalSettings&) override {}

  private:
    RunTable& table_;
    std::uint64_t next_ = 0;
  };
}
