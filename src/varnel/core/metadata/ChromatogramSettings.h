#pragma once

#include <varnel/core/metadata/AcquisitionInfo.h>
#include <varnel/core/metadata/DataProcessing.h>
#include <varnel/core/metadata/InstrumentSettings.h>
#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/Precursor.h>
#include <varnel/core/metadata/Product.h>
#include <varnel/core/metadata/SourceFile.h>

#include <array>

namespace Varnel
{
  /// Everything known about a chromatogram except its peaks.
  class ChromatogramSettings : public MetaInfoInterface
  {
  public:
    // Containers derive from this record and may be destroyed through it.
    ChromatogramSettings() = default;
    virtual ~ChromatogramSettings() = default;
    ChromatogramSettings(const ChromatogramSettings&) = default;
    ChromatogramSettings(ChromatogramSettings&&) = default;
    ChromatogramSettings& operator=(const ChromatogramSettings&) = default;
    ChromatogramSettings& operator=(ChromatogramSettings&&) = default;

    /// Value 0, the default, is the generic type; CVTermTables::chromatogramType() gives each
    /// value its term.
    enum ChromatogramType
    {
      MASS_CHROMATOGRAM = 0,
      TOTAL_ION_CURRENT_CHROMATOGRAM = 1,
      SELECTED_ION_CURRENT_CHROMATOGRAM = 2,
      BASEPEAK_CHROMATOGRAM = 3,
      SELECTED_ION_MONITORING_CHROMATOGRAM = 4,
      SELECTED_REACTION_MONITORING_CHROMATOGRAM = 5,
      ELECTROMAGNETIC_RADIATION_CHROMATOGRAM = 6,
      ABSORPTION_CHROMATOGRAM = 7,
      EMISSION_CHROMATOGRAM = 8,
      SIZE_OF_CHROMATOGRAM_TYPE
    };

    ChromatogramType getChromatogramType() const { return type_; }
    void setChromatogramType(ChromatogramType type) { type_ = type; }

    /// The chromatogram's id in its file (mzML's "id" attribute).
    const String& getNativeID() const { return native_id_; }
    void setNativeID(const String& native_id) { native_id_ = native_id; }

    const String& getComment() const { return comment_; }
    void setComment(const String& comment) { comment_ = comment; }

    const Precursor& getPrecursor() const { return precursor_; }
    Precursor& getPrecursor() { return precursor_; }
    void setPrecursor(const Precursor& precursor) { precursor_ = precursor; }

    const Product& getProduct() const { return product_; }
    Product& getProduct() { return product_; }
    void setProduct(const Product& product) { product_ = product; }

    const SourceFile& getSourceFile() const { return source_file_; }
    SourceFile& getSourceFile() { return source_file_; }
    void setSourceFile(const SourceFile& source_file) { source_file_ = source_file; }

    const InstrumentSettings& getInstrumentSettings() const { return instrument_settings_; }
    InstrumentSettings& getInstrumentSettings() { return instrument_settings_; }
    void setInstrumentSettings(const InstrumentSettings& settings) { instrument_settings_ = settings; }

    const AcquisitionInfo& getAcquisitionInfo() const { return acquisition_info_; }
    AcquisitionInfo& getAcquisitionInfo() { return acquisition_info_; }
    void setAcquisitionInfo(const AcquisitionInfo& info) { acquisition_info_ = info; }

    /// Shared processing records; copying the settings shares them, it does not copy them.
    const ProcessingList& getDataProcessing() const { return data_processing_; }
    ProcessingList& getDataProcessing() { return data_processing_; }
    void setDataProcessing(const ProcessingList& processing) { data_processing_ = processing; }

    /// Processing histories the document gave the time array (0) and the intensity array (1)
    /// themselves; empty when an array had none of its own.
    const ProcessingList& getPeakArrayProcessing(std::size_t array) const { return peak_array_processing_.at(array); }
    void setPeakArrayProcessing(std::size_t array, const ProcessingList& processing)
    {
      peak_array_processing_.at(array) = processing;
    }

    /// Processing lists compare by the records they point to.
    bool operator==(const ChromatogramSettings& rhs) const;
    bool operator!=(const ChromatogramSettings& rhs) const { return !(*this == rhs); }

  private:
    ChromatogramType type_ = MASS_CHROMATOGRAM;
    String native_id_;
    String comment_;
    Precursor precursor_;
    Product product_;
    SourceFile source_file_;
    InstrumentSettings instrument_settings_;
    AcquisitionInfo acquisition_info_;
    ProcessingList data_processing_;
    std::array<ProcessingList, 2> peak_array_processing_;
  };
}
