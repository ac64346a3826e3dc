// Instrument configurations.
#pragma once

#include <varnel/core/metadata/IonDetector.h>
#include <varnel/core/metadata/IonSource.h>
#include <varnel/core/metadata/MassAnalyzer.h>
#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/Software.h>

#include <vector>

namespace Varnel
{
  /// An instrument configuration: its components, ion optics and control software.
  class Instrument : public MetaInfoInterface
  {
  public:
    // The vocabulary tables find a term by its integer value, so these numbers must stay as they
    // are; a new kind takes the next free number.
    enum IonOpticsType
    {
      UNKNOWN = 0,
      MAGNETIC_DEFLECTION = 1,
      DELAYED_EXTRACTION = 2,
      COLLISION_QUADRUPOLE = 3,
      SELECTED_ION_FLOW_TUBE = 4,
      TIME_LAG_FOCUSING = 5,
      REFLECTRON = 6,
      EINZEL_LENS = 7,
      FIRST_STABILITY_REGION = 8,
      FRINGING_FIELD = 9,
      KINETIC_ENERGY_ANALYZER = 10,
      STATIC_FIELD = 11,
      // One past the last value, so 12 here, with UNKNOWN counted. That holds only while the
      // values run without gaps and this entry stays last.
      SIZE_OF_IONOPTICSTYPE
    };

    /// Id of the configuration in its document, by which scans refer to it; empty for one built
    /// in code (the writer numbers it).
    const String& getIdentifier() const { return identifier_; }
    // Stored as given: nothing here checks that the id is unique among the configurations of an
    // experiment.
    void setIdentifier(const String& identifier) { identifier_ = identifier; }
    /// Identifier of the scan settings (ExperimentalSettings::getScanSettings) this configuration
    /// was used with; empty when none.
    const String& getScanSettingsRef() const { return scan_settings_ref_; }
    // Only the text is kept, with no check that scan settings of that identifier exist.
    void setScanSettingsRef(const String& ref) { scan_settings_ref_ = ref; }

    const String& getName() const { return name_; }
    void setName(const String& name) { name_ = name; }
    const String& getVendor() const { return vendor_; }
    void setVendor(const String& vendor) { vendor_ = vendor; }
    const String& getModel() const { return model_; }
    void setModel(const String& model) { model_ = model; }
    const String& getCustomizations() const { return customizations_; }
    void setCustomizations(const String& customizations) { customizations_ = customizations; }

    const std::vector<IonSource>& getIonSources() const { return ion_sources_; }
    // Gives access to the held vector itself, so components can be added or edited in place.
    // References to its elements can become invalid when the vector grows or setIonSources
    // replaces its content.
    std::vector<IonSource>& getIonSources() { return ion_sources_; }
    void setIonSources(const std::vector<IonSource>& sources) { ion_sources_ = sources; }

    const std::vector<MassAnalyzer>& getMassAnalyzers() const { return mass_analyzers_; }
    std::vector<MassAnalyzer>& getMassAnalyzers() { return mass_analyzers_; }
    void setMassAnalyzers(const std::vector<MassAnalyzer>& analyzers) { mass_analyzers_ = analyzers; }

    const std::vector<IonDetector>& getIonDetectors() const { return ion_detectors_; }
    std::vector<IonDetector>& getIonDetectors() { return ion_detectors_; }
    void setIonDetectors(const std::vector<IonDetector>& detectors) { ion_detectors_ = detectors; }

    const Software& getSoftware() const { return software_; }
    Software& getSoftware() { return software_; }
    void setSoftware(const Software& software) { software_ = software; }

    IonOpticsType getIonOptics() const { return ion_optics_; }
    void setIonOptics(IonOpticsType ion_optics) { ion_optics_ = ion_optics; }

    // The component vectors compare element by element, so the same analyzers in another order
    // make two instruments unequal. The identifier counts too: configurations that differ in
    // nothing but their id are not equal. A new field has to be added here, or a difference in it
    // goes unnoticed.
    bool operator==(const Instrument& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && identifier_ == rhs.identifier_ && name_ == rhs.name_ && vendor_ == rhs.vendor_ &&
             scan_settings_ref_ == rhs.scan_settings_ref_ && model_ == rhs.model_ && customizations_ == rhs.customizations_ && ion_sources_ == rhs.ion_sources_ &&
             mass_analyzers_ == rhs.mass_analyzers_ && ion_detectors_ == rhs.ion_detectors_ &&
             software_ == rhs.software_ && ion_optics_ == rhs.ion_optics_;
    }
    bool operator!=(const Instrument& rhs) const { return !(*this == rhs); }

  private:
    String identifier_;
    // A link by name, not a pointer: copying an instrument keeps it valid, but renaming the scan
    // settings does not update it.
    String scan_settings_ref_;
    String name_;
    String vendor_;
    String model_;
    String customizations_;
    // Components are held by value, so a copied instrument has its own and changes to one do not
    // show in the other.
    std::vector<IonSource> ion_sources_;
    std::vector<MassAnalyzer> mass_analyzers_;
    std::vector<IonDetector> ion_detectors_;
    Software software_;
    // The initializer is needed because an enum member has no default of its own and would
    // otherwise hold an indeterminate value.
    IonOpticsType ion_optics_ = UNKNOWN;
  };
}
