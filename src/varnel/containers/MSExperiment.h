// The in-memory run: all spectra and chromatograms with the run's settings.
#pragma once

#include <varnel/containers/ChromatogramPeak.h>
#include <varnel/containers/MSChromatogram.h>
#include <varnel/containers/MSSpectrum.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/containers/RangeManager.h>
#include <varnel/core/metadata/ExperimentalSettings.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varnel
{
  /// A whole run in memory: spectra and chromatograms in file order, the run's settings, and the
  /// overall ranges (axis 0 retention time, axis 1 m/z), MS levels and peak count as of the last
  /// updateRanges() call.
  template<typename PeakT = Peak1D, typename ChromatogramPeakT = ChromatogramPeak>
  class MSExperiment : public RangeManager<2>, public ExperimentalSettings
  {
  public:
    using PeakType = PeakT;
    using ChromatogramPeakType = ChromatogramPeakT;
    using SpectrumType = MSSpectrum<PeakT>;
    using ChromatogramType = MSChromatogram<ChromatogramPeakT>;
    using Base = std::vector<SpectrumType>;
    using iterator = typename Base::iterator;
    using const_iterator = typename Base::const_iterator;
    using size_type = typename Base::size_type;
    using value_type = SpectrumType;

    MSExperiment() = default;
    MSExperiment(const MSExperiment&) = default;
    MSExperiment(MSExperiment&&) = default;
    MSExperiment& operator=(const MSExperiment&) = default;
    MSExperiment& operator=(MSExperiment&&) = default;
    ~MSExperiment() override = default;

    bool operator==(const MSExperiment& rhs) const
    {
      return positionRange() == rhs.positionRange() && intensityRange() == rhs.intensityRange() &&
             static_cast<const ExperimentalSettings&>(*this) == static_cast<const ExperimentalSettings&>(rhs) &&
             ms_levels_ == rhs.ms_levels_ && total_size_ == rhs.total_size_ &&
             chromatograms_ == rhs.chromatograms_ && spectra_ == rhs.spectra_;
    }
    bool operator!=(const MSExperiment& rhs) const { return !(*this == rhs); }

    // The spectra as a sequence.
    size_type size() const { return spectra_.size(); }
    bool empty() const { return spectra_.empty(); }
    SpectrumType& operator[](size_type i) { return spectra_[i]; }
    const SpectrumType& operator[](size_type i) const { return spectra_[i]; }
    iterator begin() { return spectra_.begin(); }
    iterator end() { return spectra_.end(); }
    const_iterator begin() const { return spectra_.begin(); }
    const_iterator end() const { return spectra_.end(); }

    std::vector<SpectrumType>& getSpectra() { return spectra_; }
    const std::vector<SpectrumType>& getSpectra() const { return spectra_; }
    void setSpectra(const std::vector<SpectrumType>& spectra) { spectra_ = spectra; }
    std::vector<ChromatogramType>& getChromatograms() { return chromatograms_; }
    const std::vector<ChromatogramType>& getChromatograms() const { return chromatograms_; }
    void setChromatograms(const std::vector<ChromatogramType>& chromatograms) { chromatograms_ = chromatograms; }

    SpectrumType& getSpectrum(size_type i) { return spectra_[i]; }
    const SpectrumType& getSpectrum(size_type i) const { return spectra_[i]; }
    ChromatogramType& getChromatogram(size_type i) { return chromatograms_[i]; }
    const ChromatogramType& getChromatogram(size_type i) const { return chromatograms_[i]; }
    size_type getNrSpectra() const { return spectra_.size(); }
    size_type getNrChromatograms() const { return chromatograms_.size(); }

    void addSpectrum(const SpectrumType& spectrum) { spectra_.push_back(spectrum); }
    void addSpectrum(SpectrumType&& spectrum) { spectra_.push_back(std::move(spectrum)); }
    void addChromatogram(const ChromatogramType& chromatogram) { chromatograms_.push_back(chromatogram); }
    void addChromatogram(ChromatogramType&& chromatogram) { chromatograms_.push_back(std::move(chromatogram)); }

    /// Room for n entries. Callers passing counts read from a file bound them first.
    void reserveSpectra(size_type n) { spectra_.reserve(n); }
    void reserveChromatograms(size_type n) { chromatograms_.reserve(n); }

    ExperimentalSettings& getExperimentalSettings() { return *this; }
    const ExperimentalSettings& getExperimentalSettings() const { return *this; }

    /// MS levels of the spectra that passed the last updateRanges(), ascending, each once.
    const std::vector<std::uint32_t>& getMsLevels() const { return ms_levels_; }
    /// Number of peaks counted by the last updateRanges() (spectra that passed plus chromatograms).
    std::uint64_t getTotalSize() const { return total_size_; }

    void updateRanges() override { updateRanges(-1); }

    /// Recomputes the ranges, MS levels and peak count; a negative `ms_level` takes every level.
    /// Also recomputes the own ranges of the spectra and chromatograms it folds in.
    ///
    /// With `ms_level` 1, MS2 spectra with a precursor still widen the ranges by their retention
    /// time and precursor m/z. Total ion current and emission chromatograms add nothing; every
    /// other chromatogram counts whatever the filter, and widens m/z by its product m/z.
    void updateRanges(int ms_level)
    {
      ms_levels_.clear();
      intensity_range_ = Internal::DIntervalBase<1>::empty;
      position_range_ = Internal::DIntervalBase<2>::empty;
      total_size_ = 0;
      if (spectra_.empty() && chromatograms_.empty()) return;

      for (SpectrumType& s : spectra_)
      {
        if (ms_level < 0 || s.getMsLevel() == static_cast<std::uint32_t>(ms_level))
        {
          if (std::find(ms_levels_.begin(), ms_levels_.end(), s.getMsLevel()) == ms_levels_.end())
            ms_levels_.push_back(s.getMsLevel());
          total_size_ += s.size();
          position_range_.extend(RT, s.getRetentionTime());
          if (s.empty()) continue;
          s.updateRanges();
          position_range_.extend(MZ, s.positionRange().lowerCorner()[0], s.positionRange().upperCorner()[0]);
          intensity_range_.extend(0, s.intensityRange().lowerCorner()[0], s.intensityRange().upperCorner()[0]);
        }
        else if (ms_level == 1 && s.getMsLevel() == 2 && !s.getPrecursors().empty())
        {
          position_range_.extend(RT, s.getRetentionTime());
          position_range_.extend(MZ, s.getPrecursors().front().getMZ());
        }
      }
      if (!spectra_.empty()) std::sort(ms_levels_.begin(), ms_levels_.end());

      for (ChromatogramType& c : chromatograms_)
      {
        const int type = static_cast<int>(c.getChromatogramType());
        if (type == TOTAL_ION_CURRENT_TYPE || type == EMISSION_TYPE) continue;
        position_range_.extend(MZ, c.getProduct().getMZ());
        if (c.empty()) continue;
        total_size_ += c.size();
        c.updateRanges();
        position_range_.extend(RT, c.positionRange().lowerCorner()[0], c.positionRange().upperCorner()[0]);
        intensity_range_.extend(0, c.intensityRange().lowerCorner()[0], c.intensityRange().upperCorner()[0]);
      }
    }

    /// Drops all spectra, clears the ranges and restores default settings before a new load.
    /// Chromatograms, MS levels and the peak count are kept.
    void reset()
    {
      spectra_.clear();
      resetRanges();
      ExperimentalSettings::operator=(ExperimentalSettings());
    }

  private:
    static constexpr std::size_t RT = 0;
    static constexpr std::size_t MZ = 1;
    // Chromatogram types whose peaks are not tied to m/z ranges of the run.
    static constexpr int TOTAL_ION_CURRENT_TYPE = 1;
    static constexpr int EMISSION_TYPE = 8;

    std::vector<std::uint32_t> ms_levels_;
    std::uint64_t total_size_ = 0;
    std::vector<ChromatogramType> chromatograms_;
    std::vector<SpectrumType> spectra_;
  };

  /// The experiment type the library is used with.
  using PeakMap = MSExperiment<Peak1D, ChromatogramPeak>;
}
