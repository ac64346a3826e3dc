// Run-level metadata: source files, contacts, sample, instrument, software and run time.
#pragma once

#include <varnel/core/datastructures/DateTime.h>
#include <varnel/core/metadata/ContactPerson.h>
#include <varnel/core/metadata/MetaInfoDescription.h>
#include <varnel/core/metadata/DocumentIdentifier.h>
#include <varnel/core/metadata/Instrument.h>
#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/Sample.h>
#include <varnel/core/metadata/ScanSettings.h>
#include <varnel/core/metadata/SourceFile.h>

#include <map>
#include <vector>

namespace Varnel
{
  /// Run-level metadata of an experiment: where the data came from, who made it, the sample,
  /// the instrument and when it ran.
  class ExperimentalSettings : public MetaInfoInterface, public DocumentIdentifier
  {
  public:
    // Containers derive from this record and may be destroyed through it.
    ExperimentalSettings() = default;
    virtual ~ExperimentalSettings() = default;
    ExperimentalSettings(const ExperimentalSettings&) = default;
    ExperimentalSettings(ExperimentalSettings&&) = default;
    ExperimentalSettings& operator=(const ExperimentalSettings&) = default;
    ExperimentalSettings& operator=(ExperimentalSettings&&) = default;

    const std::vector<SourceFile>& getSourceFiles() const { return source_files_; }
    std::vector<SourceFile>& getSourceFiles() { return source_files_; }
    void setSourceFiles(const std::vector<SourceFile>& source_files) { source_files_ = source_files; }

    const std::vector<ContactPerson>& getContacts() const { return contacts_; }
    std::vector<ContactPerson>& getContacts() { return contacts_; }
    void setContacts(const std::vector<ContactPerson>& contacts) { contacts_ = contacts; }

    const Sample& getSample() const { return sample_; }
    Sample& getSample() { return sample_; }
    void setSample(const Sample& sample) { sample_ = sample; }

    const Instrument& getInstrument() const { return instrument_; }
    Instrument& getInstrument() { return instrument_; }
    void setInstrument(const Instrument& instrument) { instrument_ = instrument; }

    /// The instrument configurations besides the default one (getInstrument), in document order;
    /// scans name theirs by its id (Acquisition::getInstrumentConfigurationRef).
    const std::vector<Instrument>& getInstrumentConfigurations() const { return instrument_configurations_; }
    std::vector<Instrument>& getInstrumentConfigurations() { return instrument_configurations_; }
    void setInstrumentConfigurations(const std::vector<Instrument>& configurations)
    {
      instrument_configurations_ = configurations;
    }

    /// Whether the first source file is the run's default one (true unless a document had
    /// source files but named none as default).
    bool hasDefaultSourceFile() const { return default_source_file_; }
    void setHasDefaultSourceFile(bool has_default) { default_source_file_ = has_default; }

    /// Id of the run element; empty when not known (the writer makes one up).
    const String& getRunIdentifier() const { return run_identifier_; }
    void setRunIdentifier(const String& id) { run_identifier_ = id; }

    /// Versions of the vocabularies the document was written with, by vocabulary id ("MS", "UO").
    const std::map<String, String>& getCVVersions() const { return cv_versions_; }
    std::map<String, String>& getCVVersions() { return cv_versions_; }

    /// The run's start as the document wrote it (with its fraction of a second and time zone);
    /// written back while it still names getDateTime().
    const String& getDateTimeText() const { return date_time_text_; }
    void setDateTimeText(const String& text) { date_time_text_ = text; }

    /// Accessions of the terms a document declared in its file content (the kinds of spectra
    /// it holds), in their order. The writer declares these besides the kinds its spectra have:
    /// a streamed document is described before its spectra are seen.
    const std::vector<String>& getFileContent() const { return file_content_; }
    std::vector<String>& getFileContent() { return file_content_; }

    /// The programs a document listed, in its order. The writer lists these besides the ones its
    /// instrument configurations and processing steps name, so none is lost that nothing names.
    const std::vector<Software>& getSoftwareList() const { return software_list_; }
    std::vector<Software>& getSoftwareList() { return software_list_; }

    /// The processing histories a document listed, in its order; written besides those of the
    /// spectra, chromatograms and arrays (which a streamed document has not shown yet).
    const std::vector<ProcessingList>& getDataProcessingLists() const { return data_processing_lists_; }
    std::vector<ProcessingList>& getDataProcessingLists() { return data_processing_lists_; }

    /// Samples a document listed besides the run's own (getSample), in its order.
    const std::vector<Sample>& getOtherSamples() const { return other_samples_; }
    std::vector<Sample>& getOtherSamples() { return other_samples_; }

    /// Scan settings of the instrument (acquisition settings given before the run), in order.
    const std::vector<ScanSettings>& getScanSettings() const { return scan_settings_; }
    std::vector<ScanSettings>& getScanSettings() { return scan_settings_; }

    /// Start of the run; invalid when unknown.
    const DateTime& getDateTime() const { return date_time_; }
    void setDateTime(const DateTime& date_time) { date_time_ = date_time; }

    const String& getComment() const { return comment_; }
    void setComment(const String& comment) { comment_ = comment; }

    /// Identifier of the fraction this run measured; empty when none.
    const String& getFractionIdentifier() const { return fraction_identifier_; }
    void setFractionIdentifier(const String& fraction_identifier) { fraction_identifier_ = fraction_identifier; }

    bool operator==(const ExperimentalSettings& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && DocumentIdentifier::operator==(rhs) &&
             source_files_ == rhs.source_files_ && contacts_ == rhs.contacts_ && sample_ == rhs.sample_ &&
             instrument_ == rhs.instrument_ && date_time_ == rhs.date_time_ && comment_ == rhs.comment_ &&
             fraction_identifier_ == rhs.fraction_identifier_ &&
             instrument_configurations_ == rhs.instrument_configurations_ &&
             default_source_file_ == rhs.default_source_file_ && run_identifier_ == rhs.run_identifier_ &&
             cv_versions_ == rhs.cv_versions_ && date_time_text_ == rhs.date_time_text_ &&
             file_content_ == rhs.file_content_ && software_list_ == rhs.software_list_ &&
             sameProcessingLists(data_processing_lists_, rhs.data_processing_lists_) &&
             other_samples_ == rhs.other_samples_ && scan_settings_ == rhs.scan_settings_;
    }
    bool operator!=(const ExperimentalSettings& rhs) const { return !(*this == rhs); }

  private:
    std::vector<SourceFile> source_files_;
    std::vector<ContactPerson> contacts_;
    Sample sample_;
    Instrument instrument_;
    DateTime date_time_;
    String comment_;
    String fraction_identifier_;
    std::vector<Instrument> instrument_configurations_;
    bool default_source_file_ = true;
    String run_identifier_;
    std::map<String, String> cv_versions_;
    String date_time_text_;
    std::vector<String> file_content_;
    std::vector<Software> software_list_;
    std::vector<ProcessingList> data_processing_lists_;
    std::vector<Sample> other_samples_;
    std::vector<ScanSettings> scan_settings_;

    static bool sameProcessingLists(const std::vector<ProcessingList>& a, const std::vector<ProcessingList>& b)
    {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
      {
        if (!equalProcessing(a[i], b[i])) return false;
      }
      return true;
    }
  };
}
