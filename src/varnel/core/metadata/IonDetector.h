// Ion detectors of an instrument configuration.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

namespace Varnel
{
  /// An ion detector of an instrument configuration.
  class IonDetector : public MetaInfoInterface
  {
  public:
    /// Value 8 is kept for stored data but has no term of its own.
    enum Type
    {
      TYPENULL = 0,
      ELECTRONMULTIPLIER = 1,
      PHOTOMULTIPLIER = 2,
      FOCALPLANEARRAY = 3,
      FARADAYCUP = 4,
      CONVERSIONDYNODEELECTRONMULTIPLIER = 5,
      CONVERSIONDYNODEPHOTOMULTIPLIER = 6,
      MULTICOLLECTOR = 7,
      DETECTOR_TYPE_8 = 8,
      CHANNELTRON = 9,
      DALYDETECTOR = 10,
      MICROCHANNELPLATEDETECTOR = 11,
      ARRAYDETECTOR = 12,
      CONVERSIONDYNODE = 13,
      DYNODE = 14,
      FOCALPLANECOLLECTOR = 15,
      IONTOPHOTONDETECTOR = 16,
      POINTCOLLECTOR = 17,
      POSTACCELERATIONDETECTOR = 18,
      PHOTODIODEARRAYDETECTOR = 19,
      INDUCTIVEDETECTOR = 20,
      ELECTRONMULTIPLIERTUBE = 21,
      // Comes to 22, since value 8 keeps its slot although it has no term; dropping that entry
      // would not shift the others, as each has an explicit number.
      SIZE_OF_TYPE
    };

    enum AcquisitionMode
    {
      ACQMODENULL = 0,
      PULSECOUNTING = 1,
      ADC = 2,
      TDC = 3,
      TRANSIENTRECORDER = 4,
      // Comes to 5: four modes and the null value.
      SIZE_OF_ACQUISITIONMODE
    };

    Type getType() const { return type_; }
    void setType(Type type) { type_ = type; }
    AcquisitionMode getAcquisitionMode() const { return acquisition_mode_; }
    void setAcquisitionMode(AcquisitionMode mode) { acquisition_mode_ = mode; }

    /// Detector resolution in seconds; 0 when unknown.
    double getResolution() const { return resolution_; }
    // Taken without a range check. As 0 means unknown, a resolution of exactly zero cannot be told
    // from a missing one.
    void setResolution(double resolution) { resolution_ = resolution; }
    /// Analog-digital converter sampling frequency in Hz; 0 when unknown.
    double getADCSamplingFrequency() const { return adc_sampling_frequency_; }
    void setADCSamplingFrequency(double frequency) { adc_sampling_frequency_ = frequency; }

    int getOrder() const { return order_; }
    // Just a stored number: setting it does not move the detector within its instrument's vector,
    // and nothing here keeps it unique.
    void setOrder(int order) { order_ = order; }

    // The two doubles are compared exactly, without tolerance: 0.1 + 0.2 and 0.3 count as
    // different resolutions, and a detector holding NaN does not even equal itself.
    bool operator==(const IonDetector& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && type_ == rhs.type_ && acquisition_mode_ == rhs.acquisition_mode_ &&
             resolution_ == rhs.resolution_ && adc_sampling_frequency_ == rhs.adc_sampling_frequency_ &&
             order_ == rhs.order_;
    }
    bool operator!=(const IonDetector& rhs) const { return !(*this == rhs); }

  private:
    // These defaults describe a detector about which nothing is known; without them the enums and
    // numbers of a new detector would be indeterminate and comparing it would be meaningless.
    Type type_ = TYPENULL;
    AcquisitionMode acquisition_mode_ = ACQMODENULL;
    double resolution_ = 0.0;
    double adc_sampling_frequency_ = 0.0;
    int order_ = 0;
  };
}
