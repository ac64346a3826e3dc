// Options of reading and writing peak files: what to load and keep, and how to encode.
#pragma once

#include <varnel/core/datastructures/DInterval.h>
#include <varnel/core/metadata/NumpressSettings.h>

#include <vector>

namespace Varnel
{
  /// Options for reading and writing peak files: what to load, which spectra and peaks to keep,
  /// and how to encode what is written. A plain value; copies are independent.
  class PeakFileOptions
  {
  public:
    /// Read the run metadata only, no spectra or chromatograms.
    bool getMetadataOnly() const { return metadata_only_; }
    void setMetadataOnly(bool only) { metadata_only_ = only; }

    /// Count spectra and chromatograms without building them.
    bool getSizeOnly() const { return size_only_; }
    void setSizeOnly(bool only) { size_only_ = only; }

    /// Decode peak data; when off, spectra and chromatograms carry metadata only. On by default.
    bool getFillData() const { return fill_data_; }
    void setFillData(bool fill) { fill_data_ = fill; }

    // MS-level filter: when the list is empty, every level is read.
    void setMSLevels(const std::vector<int>& levels) { ms_levels_ = levels; }
    void addMSLevel(int level) { ms_levels_.push_back(level); }
    void clearMSLevels() { ms_levels_.clear(); }
    bool hasMSLevels() const { return !ms_levels_.empty(); }
    bool containsMSLevel(int level) const;
    const std::vector<int>& getMSLevels() const { return ms_levels_; }

    // Range filters; each is used only once it has been set. Bounds are retention time in
    // seconds, m/z and intensity.
    void setRTRange(const DInterval<1>& range) { rt_range_ = range; has_rt_range_ = true; }
    bool hasRTRange() const { return has_rt_range_; }
    const DInterval<1>& getRTRange() const { return rt_range_; }
    void setMZRange(const DInterval<1>& range) { mz_range_ = range; has_mz_range_ = true; }
    bool hasMZRange() const { return has_mz_range_; }
    const DInterval<1>& getMZRange() const { return mz_range_; }
    void setIntensityRange(const DInterval<1>& range) { intensity_range_ = range; has_intensity_range_ = true; }
    bool hasIntensityRange() const { return has_intensity_range_; }
    const DInterval<1>& getIntensityRange() const { return intensity_range_; }
    /// Removes all three range filters.
    void clearRanges();

    /// Sort the peaks of each spectrum by m/z after reading.
    bool getSortSpectraByMZ() const { return sort_spectra_by_mz_; }
    void setSortSpectraByMZ(bool sort) { sort_spectra_by_mz_ = sort; }
    /// Sort the peaks of each chromatogram by retention time after reading.
    bool getSortChromatogramsByRT() const { return sort_chromatograms_by_rt_; }
    void setSortChromatogramsByRT(bool sort) { sort_chromatograms_by_rt_ = sort; }

    /// Number of spectra (and of chromatograms) decoded together; 100 by default.
    std::size_t getMaxDataPoolSize() const { return max_data_pool_size_; }
    void setMaxDataPoolSize(std::size_t size) { max_data_pool_size_ = size; }

    /// Decoded bytes the data pools may hold before they are flushed, whatever their number of
    /// items (estimated from each array's text and declared length); 256 MiB by default. A stream
    /// then holds about this much plus one item.
    std::size_t getMaxDataPoolBytes() const { return max_data_pool_bytes_; }
    void setMaxDataPoolBytes(std::size_t bytes) { max_data_pool_bytes_ = bytes; }

    /// Longest base64 text of one binary data array that reading accepts; a longer one is refused
    /// with Exception::ParseError. 256 MiB by default (some 24 million 64-bit values).
    std::size_t getMaxBinaryTextSize() const { return max_binary_text_size_; }
    void setMaxBinaryTextSize(std::size_t bytes) { max_binary_text_size_ = bytes; }

    /// Append to an experiment that already holds data instead of replacing it.
    bool getAlwaysAppendData() const { return always_append_data_; }
    void setAlwaysAppendData(bool append) { always_append_data_ = append; }

    /// Skip the checks of binary array text (faster reading of trusted files).
    bool getSkipXMLChecks() const { return skip_xml_checks_; }
    void setSkipXMLChecks(bool skip) { skip_xml_checks_ = skip; }

    /// Write the offset index (indexed mzML).
    bool getWriteIndex() const { return write_index_; }
    void setWriteIndex(bool write_index) { write_index_ = write_index; }

    /// zlib-compress written binary arrays.
    bool getCompression() const { return zlib_compression_; }
    void setCompression(bool compress) { zlib_compression_ = compress; }

    /// Write m/z arrays in 32-bit precision.
    bool getMz32Bit() const { return mz_32_bit_; }
    void setMz32Bit(bool mz_32_bit) { mz_32_bit_ = mz_32_bit; }
    /// Write intensity arrays in 32-bit precision.
    bool getIntensity32Bit() const { return int_32_bit_; }
    void setIntensity32Bit(bool int_32_bit) { int_32_bit_ = int_32_bit; }

    /// Numpress settings for m/z and time arrays.
    const NumpressSettings::NumpressConfig& getNumpressConfigurationMassTime() const { return np_config_mz_; }
    void setNumpressConfigurationMassTime(const NumpressSettings::NumpressConfig& config) { np_config_mz_ = config; }
    /// Numpress settings for intensity arrays and extra data arrays.
    const NumpressSettings::NumpressConfig& getNumpressConfigurationIntensity() const { return np_config_int_; }
    void setNumpressConfigurationIntensity(const NumpressSettings::NumpressConfig& config) { np_config_int_ = config; }

  private:
    bool metadata_only_ = false;
    bool size_only_ = false;
    bool fill_data_ = true;
    std::vector<int> ms_levels_;
    bool has_rt_range_ = false;
    bool has_mz_range_ = false;
    bool has_intensity_range_ = false;
    DInterval<1> rt_range_;
    DInterval<1> mz_range_;
    DInterval<1> intensity_range_;
    bool sort_spectra_by_mz_ = true;
    bool sort_chromatograms_by_rt_ = true;
    std::size_t max_data_pool_size_ = 100;
    std::size_t max_data_pool_bytes_ = std::size_t(256) << 20;
    std::size_t max_binary_text_size_ = std::size_t(256) << 20;
    bool always_append_data_ = false;
    bool skip_xml_checks_ = false;
    bool write_index_ = false;
    bool zlib_compression_ = false;
    bool mz_32_bit_ = false;
    bool int_32_bit_ = true;
    NumpressSettings::NumpressConfig np_config_mz_;
    NumpressSettings::NumpressConfig np_config_int_;
  };
}
