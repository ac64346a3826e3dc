// The description of an extra data array.
#pragma once

#include <varnel/core/metadata/DataProcessing.h>
#include <varnel/core/metadata/MetaInfoInterface.h>

namespace Varnel
{
  /// Describes an extra data array: its name, the unit of its values, its processing history and
  /// free meta values.
  class MetaInfoDescription : public MetaInfoInterface
  {
  public:
    const String& getName() const { return name_; }
    void setName(const String& name) { name_ = name; }
    /// Accession of the values' unit (for instance "UO:0000028" millisecond); empty when none.
    const String& getUnit() const { return unit_; }
    void setUnit(const String& unit_accession) { unit_ = unit_accession; }

    const ProcessingList& getDataProcessing() const { return data_processing_; }
    ProcessingList& getDataProcessing() { return data_processing_; }
    void setDataProcessing(const ProcessingList& processing) { data_processing_ = processing; }

    /// Processing lists compare by the records they point to, not by pointer identity.
    bool operator==(const MetaInfoDescription& rhs) const;
    bool operator!=(const MetaInfoDescription& rhs) const { return !(*this == rhs); }

  private:
    String name_;
    String unit_;
    ProcessingList data_processing_;
  };

  /// True when both lists hold equal records in the same order (null entries equal only null).
  bool equalProcessing(const ProcessingList& a, const ProcessingList& b);
}
