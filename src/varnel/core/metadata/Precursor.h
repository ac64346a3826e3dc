// Precursor ions: selection, isolation and activation.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace Varnel
{
  /// The ion selected for fragmentation: its m/z and intensity, charge, isolation window and
  /// how it was activated.
  class Precursor : public MetaInfoInterface
  {
  public:
    enum ActivationMethod
    {
      CID = 0,
      PSD = 1,
      PD = 2,
      SID = 3,
      BIRD = 4,
      ECD = 5,
      IMD = 6,
      SORI = 7,
      HCID = 8,
      LCID = 9,
      PHD = 10,
      ETD = 11,
      PQD = 12,
      SIZE_OF_ACTIVATIONMETHOD
    };

    /// The selected ion's m/z; when none was given (an SRM transition named by its isolation
    /// window alone) the window's centre.
    double getMZ() const { return mz_ ? *mz_ : window_target_.value_or(0.0); }
    void setMZ(double mz) { mz_ = mz; }
    /// Whether a selected ion m/z was given, not taken from the window.
    bool hasMZ() const { return mz_.has_value(); }
    /// Centre of the isolation window. It may differ from the selected ion's m/z (DIA windows,
    /// ion mobility runs); when none was given the window is taken as centred on the m/z.
    double getIsolationWindowTargetMZ() const { return window_target_ ? *window_target_ : mz_.value_or(0.0); }
    void setIsolationWindowTargetMZ(double mz) { window_target_ = mz; }
    bool hasIsolationWindowTargetMZ() const { return window_target_.has_value(); }
    /// Intensity as the file gives it (a cvParam value, so in double precision: a rewrite gives
    /// back the very number read).
    double getIntensity() const { return intensity_; }
    void setIntensity(double intensity) { intensity_ = intensity; }
    /// Accession of the intensity's unit, "MS:1000131" (number of detector counts) unless a
    /// document gave another one or none (empty).
    const String& getIntensityUnit() const { return intensity_unit_; }
    void setIntensityUnit(const String& unit_accession) { intensity_unit_ = unit_accession; }

    /// Charge state; 0 when unknown.
    int getCharge() const { return charge_; }
    void setCharge(int charge) { charge_ = charge; }
    const std::vector<int>& getPossibleChargeStates() const { return possible_charge_states_; }
    std::vector<int>& getPossibleChargeStates() { return possible_charge_states_; }
    void setPossibleChargeStates(const std::vector<int>& states) { possible_charge_states_ = states; }

    const std::set<ActivationMethod>& getActivationMethods() const { return activation_methods_; }
    std::set<ActivationMethod>& getActivationMethods() { return activation_methods_; }
    void setActivationMethods(const std::set<ActivationMethod>& methods) { activation_methods_ = methods; }
    /// Activation energy in electronvolt; 0 when unknown.
    double getActivationEnergy() const { return activation_energy_; }
    void setActivationEnergy(double energy) { activation_energy_ = energy; }

    /// Isolation window as offsets below and above the m/z; 0 when unknown.
    double getIsolationWindowLowerOffset() const { return window_low_.value_or(0.0); }
    void setIsolationWindowLowerOffset(double offset) { window_low_ = offset; }
    bool hasIsolationWindowLowerOffset() const { return window_low_.has_value(); }
    double getIsolationWindowUpperOffset() const { return window_up_.value_or(0.0); }
    void setIsolationWindowUpperOffset(double offset) { window_up_ = offset; }
    bool hasIsolationWindowUpperOffset() const { return window_up_.has_value(); }

    /// Ion mobility drift time in milliseconds; negative when unknown.
    double getDriftTime() const { return drift_time_; }
    void setDriftTime(double drift_time) { drift_time_ = drift_time; }

    /// Native ID of the spectrum of this document the precursor was selected in; empty when none.
    const String& getSpectrumRef() const { return spectrum_ref_; }
    void setSpectrumRef(const String& ref) { spectrum_ref_ = ref; }

    /// Where a meta value was given: the writer puts it back there. Those not given a place
    /// go with the activation.
    enum class ParamPlace
    {
      ACTIVATION,
      ISOLATION_WINDOW,
      SELECTED_ION
    };
    ParamPlace getMetaValuePlace(const String& key) const
    {
      const auto it = param_places_.find(key);
      return it == param_places_.end() ? ParamPlace::ACTIVATION : it->second;
    }
    void setMetaValuePlace(const String& key, ParamPlace place) { param_places_[key] = place; }

    bool operator==(const Precursor& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && spectrum_ref_ == rhs.spectrum_ref_ && mz_ == rhs.mz_ &&
             intensity_ == rhs.intensity_ && intensity_unit_ == rhs.intensity_unit_ && charge_ == rhs.charge_ &&
             possible_charge_states_ == rhs.possible_charge_states_ &&
             activation_methods_ == rhs.activation_methods_ && activation_energy_ == rhs.activation_energy_ &&
             window_low_ == rhs.window_low_ && window_up_ == rhs.window_up_ && drift_time_ == rhs.drift_time_ &&
             getIsolationWindowTargetMZ() == rhs.getIsolationWindowTargetMZ() && param_places_ == rhs.param_places_;
    }
    bool operator!=(const Precursor& rhs) const { return !(*this == rhs); }

  private:
    std::optional<double> mz_;
    double intensity_ = 0.0;
    String intensity_unit_ = "MS:1000131";
    int charge_ = 0;
    std::vector<int> possible_charge_states_;
    std::set<ActivationMethod> activation_methods_;
    double activation_energy_ = 0.0;
    std::optional<double> window_low_;
    std::optional<double> window_up_;
    std::optional<double> window_target_;
    double drift_time_ = -1.0;
    String spectrum_ref_;
    std::map<String, ParamPlace> param_places_;
  };
}
