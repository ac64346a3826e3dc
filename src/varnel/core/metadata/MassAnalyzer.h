// Mass analyzers of an instrument configuration.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

namespace Varnel
{
  /// A mass analyzer of an instrument configuration.
  class MassAnalyzer : public MetaInfoInterface
  {
  public:
    /// Value 8 is kept for stored data but has no term of its own.
    enum AnalyzerType
    {
      ANALYZERNULL = 0,
      QUADRUPOLE = 1,
      PAULIONTRAP = 2,
      RADIALEJECTIONLINEARIONTRAP = 3,
      AXIALEJECTIONLINEARIONTRAP = 4,
      TOF = 5,
      SECTOR = 6,
      FOURIERTRANSFORM = 7,
      // Keeps number 8 occupied, so the values run from 0 to 14 and SIZE_OF_ANALYZERTYPE is 15.
      ANALYZER_TYPE_8 = 8,
      ESA = 9,
      IT = 10,
      SWIFT = 11,
      CYCLOTRON = 12,
      ORBITRAP = 13,
      LIT = 14,
      SIZE_OF_ANALYZERTYPE
    };

    // Three states rather than a bool, so that not known stays apart from switched off. Both ON
    // and OFF are non-zero, so compare with ON instead of testing the value as a condition.
    enum ReflectronState
    {
      REFLSTATENULL = 0,
      ON = 1,
      OFF = 2,
      SIZE_OF_REFLECTRONSTATE
    };

    AnalyzerType getType() const { return type_; }
    void setType(AnalyzerType type) { type_ = type; }
    ReflectronState getReflectronState() const { return reflectron_state_; }
    void setReflectronState(ReflectronState state) { reflectron_state_ = state; }

    /// Mass accuracy in ppm; 0 when unknown.
    double getAccuracy() const { return accuracy_; }
    // A relative figure: 5 ppm at m/z 500 allows a deviation of 500 * 5 / 1,000,000 = 0.0025.
    void setAccuracy(double accuracy) { accuracy_ = accuracy; }
    /// Time-of-flight path length in metres; 0 when unknown.
    double getTOFTotalPathLength() const { return tof_total_path_length_; }
    void setTOFTotalPathLength(double length) { tof_total_path_length_ = length; }
    /// Final MS exponent; 0 when unknown.
    int getFinalMSExponent() const { return final_ms_exponent_; }
    // Because 0 is taken as unknown, an exponent that is really 0 cannot be recorded as known.
    void setFinalMSExponent(int exponent) { final_ms_exponent_ = exponent; }
    /// Magnetic field strength in tesla; 0 when unknown.
    double getMagneticFieldStrength() const { return magnetic_field_strength_; }
    void setMagneticFieldStrength(double strength) { magnetic_field_strength_ = strength; }

    int getOrder() const { return order_; }
    void setOrder(int order) { order_ = order; }

    // Floating-point figures must match exactly; a value that was rounded when written as text may
    // no longer equal its source.
    bool operator==(const MassAnalyzer& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && type_ == rhs.type_ && reflectron_state_ == rhs.reflectron_state_ &&
             accuracy_ == rhs.accuracy_ && tof_total_path_length_ == rhs.tof_total_path_length_ &&
             final_ms_exponent_ == rhs.final_ms_exponent_ &&
             magnetic_field_strength_ == rhs.magnetic_field_strength_ && order_ == rhs.order_;
    }
    bool operator!=(const MassAnalyzer& rhs) const { return !(*this == rhs); }

  private:
    AnalyzerType type_ = ANALYZERNULL;
    ReflectronState reflectron_state_ = REFLSTATENULL;
    double accuracy_ = 0.0;
    double tof_total_path_length_ = 0.0;
    int final_ms_exponent_ = 0;
    double magnetic_field_strength_ = 0.0;
    int order_ = 0;
  };
}
