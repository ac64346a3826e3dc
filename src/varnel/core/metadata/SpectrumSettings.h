// A spectrum's metadata: everything but its peaks.
#pragma once

#include <varnel/core/metadata/AcquisitionInfo.h>
#include <varnel/core/metadata/DataProcessing.h>
#include <varnel/core/metadata/InstrumentSettings.h>
#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/Precursor.h>
#include <varnel/core/metadata/Product.h>
#include <varnel/core/metadata/SourceFile.h>

#include <array>
#include <vector>

namespace Varnel
{
  /// Everything known about a spectrum except its peaks.
  class SpectrumSettings : public MetaInfoInterface
  {
  public:
    // Containers derive from this record and may be destroyed through it.
    SpectrumSettings() = default;
    virtual ~SpectrumSettings() = default;
    SpectrumSettings(const SpectrumSettings&) = default;
    SpectrumSettings(SpectrumSettings&&) = default;
    SpectrumSettings& operator=(const SpectrumSettings&) = default;
    SpectrumSettings& operator=(SpectrumSettings&&) = default;

    /// How the peaks represent the signal; 0 means not known.
    enum SpectrumType
    {
      UNKNOWN = 0,
      CENTROID = 1,
      PROFILE = 2,
      SIZE_OF_SPECTRUMTYPE
    };

    SpectrumType getType() const { return type_; }
    void setType(SpectrumType type) { type_ = type; }

    /// The spectrum's id in its file (mzML's "id" attribute).
    const String& getNativeID() const { return native_id_; }
    void setNativeID(const String& native_id) { native_id_ = native_id; }

    const String& getComment() const { return comment_; }
    void setComment(const String& comment) { comment_ = comment; }

    const InstrumentSettings& getInstrumentSettings() const { return instrument_settings_; }
    InstrumentSettings& getInstrumentSettings() { return instrument_settings_; }
    void setInstrumentSettings(const InstrumentSettings& settings) { instrument_settings_ = settings; }

    const AcquisitionInfo& getAcquisitionInfo() const { return acquisition_info_; }
    AcquisitionInfo& getAcquisitionInfo() { return acquisition_info_; }
    void setAcquisitionInfo(const AcquisitionInfo& info) { acquisition_info_ = info; }

    const SourceFile& getSourceFile() const { return source_file_; }
    SourceFile& getSourceFile() { return source_file_; }
    void setSourceFile(const SourceFile& source_file) { source_file_ = source_file; }

    const std::vector<Precursor>& getPrecursors() const { return precursors_; }
    std::vector<Precursor>& getPrecursors() { return precursors_; }
    void setPrecursors(const std::vector<Precursor>& precursors) { precursors_ = precursors; }

    const std::vector<Product>& getProducts() const { return products_; }
    std::vector<Product>& getProducts() { return products_; }
    void setProducts(const std::vector<Product>& products) { products_ = products; }

    /// Shared processing records; copying the settings shares them, it does not copy them.
    const ProcessingList& getDataProcessing() const { return data_processing_; }
    ProcessingList& getDataProcessing() { return data_processing_; }
    void setDataProcessing(const ProcessingList& processing) { data_processing_ = processing; }

    /// Processing histories the document gave the m/z array (0) and the intensity array (1)
    /// themselves; empty when an array had none of its own.
    const ProcessingList& getPeakArrayProcessing(std::size_t array) const { return peak_array_processing_.at(array); }
    void setPeakArrayProcessing(std::size_t array, const ProcessingList& processing)
    {
      peak_array_processing_.at(array) = processing;
    }

    /// Processing lists compare by the records they point to.
    bool operator==(const SpectrumSettings& rhs) const;
    bool operator!=(const SpectrumSettings& rhs) const { return !(*this == rhs); }

  private:
    SpectrumType type_ = UNKNOWN;
    String native_id_;
    String comment_;
    InstrumentSettings instrument_settings_;
    AcquisitionInfo acquisition_info_;
    SourceFile source_file_;
    std::vector<Precursor> precursors_;
    std::vector<Product> products_;
    ProcessingList data_processing_;
    std::array<ProcessingList, 2> peak_array_processing_;
  };
}
