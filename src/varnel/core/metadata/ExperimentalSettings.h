#pragma once

#include <varnel/core/datastructures/DateTime.h>
#include <varnel/core/metadata/ContactPerson.h>
#include <varnel/core/metadata/DocumentIdentifier.h>
#include <varnel/core/metadata/Instrument.h>
#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/Sample.h>
#include <varnel/core/metadata/SourceFile.h>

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
             fraction_identifier_ == rhs.fraction_identifier_;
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
  };
}
