// Ion sources of an instrument configuration.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

namespace Varnel
{
  /// The ion source of an instrument configuration.
  class IonSource : public MetaInfoInterface
  {
  public:
    // Inlet kinds are numbered without gaps from 0, so the enumerator that closes the list equals
    // the number of values before it. A new kind goes just before that one with the next free
    // number; renumbering an existing kind would change the meaning of integers already stored.
    enum InletType
    {
      INLETNULL = 0,
      DIRECT = 1,
      DIRECT_INSERTION_PROBE = 2,
      DIRECT_LIQUID_INTRODUCTION = 3,
      PARTICLE_BEAM = 4,
      MEMBRANE_SEPARATOR = 5,
      OPEN_SPLIT = 6,
      JET_SEPARATOR = 7,
      SEPTUM = 8,
      RESERVOIR = 9,
      MOVING_BELT = 10,
      MOVING_WIRE = 11,
      FLOW_INJECTION_ANALYSIS = 12,
      ELECTROSPRAY_INLET = 13,
      THERMOSPRAY_INLET = 14,
      INFUSION = 15,
      CONTINUOUS_FLOW_FAST_ATOM_BOMBARDMENT = 16,
      INDUCTIVELY_COUPLED_PLASMA = 17,
      MEMBRANE = 18,
      NANOSPRAY = 19,
      // Takes the value after NANOSPRAY = 19, so it is 20: a count or array size, not an inlet.
      SIZE_OF_INLETTYPE
    };

    /// Values 5, 13, 14, 15, 16, 19 and 29 are kept for stored data but have no term of their own.
    enum IonizationMethod
    {
      IONMETHODNULL = 0,
      ESI = 1,
      EI = 2,
      CI = 3,
      FAB = 4,
      IONIZATION_METHOD_5 = 5,
      LD = 6,
      FD = 7,
      FI = 8,
      PD = 9,
      SI = 10,
      TI = 11,
      API = 12,
      IONIZATION_METHOD_13 = 13,
      IONIZATION_METHOD_14 = 14,
      IONIZATION_METHOD_15 = 15,
      IONIZATION_METHOD_16 = 16,
      APCI = 17,
      APPI = 18,
      IONIZATION_METHOD_19 = 19,
      NESI = 20,
      MESI = 21,
      SELDI = 22,
      SEND = 23,
      FIB = 24,
      MALDI = 25,
      MPI = 26,
      DI = 27,
      FA = 28,
      IONIZATION_METHOD_29 = 29,
      GD_MS = 30,
      NICI = 31,
      NRMS = 32,
      PI = 33,
      PYMS = 34,
      REMPI = 35,
      AI = 36,
      ASI = 37,
      AD = 38,
      AUI = 39,
      CEI = 40,
      CHEMI = 41,
      DISSI = 42,
      LSI = 43,
      PEI = 44,
      SOI = 45,
      SPI = 46,
      SUI = 47,
      VI = 48,
      AP_MALDI = 49,
      SILI = 50,
      SALDI = 51,
      // Follows SALDI = 51 and so becomes 52, with the placeholder values counted. Removing a
      // placeholder would leave a gap, and the count would no longer match the number of names.
      SIZE_OF_IONIZATIONMETHOD
    };

    // POLNULL is the state of a source whose polarity was not set, so a reader can tell it from an
    // explicit POSITIVE or NEGATIVE.
    enum Polarity
    {
      POLNULL = 0,
      POSITIVE = 1,
      NEGATIVE = 2,
      SIZE_OF_POLARITY
    };

    InletType getInletType() const { return inlet_type_; }
    void setInletType(InletType type) { inlet_type_ = type; }
    IonizationMethod getIonizationMethod() const { return ionization_method_; }
    void setIonizationMethod(IonizationMethod method) { ionization_method_ = method; }
    Polarity getPolarity() const { return polarity_; }
    void setPolarity(Polarity polarity) { polarity_ = polarity; }

    /// Position of the component in the instrument (mzML's "order" attribute).
    int getOrder() const { return order_; }
    // Stored as given; neither the range nor uniqueness among components is checked here.
    void setOrder(int order) { order_ = order; }

    bool operator==(const IonSource& rhs) const
    {
      // The base operator is named explicitly because a plain *this == rhs would call this
      // function again without end. It compares meta values in insertion order, so two sources
      // given the same values in a different order are unequal.
      return MetaInfoInterface::operator==(rhs) && inlet_type_ == rhs.inlet_type_ &&
             ionization_method_ == rhs.ionization_method_ && polarity_ == rhs.polarity_ && order_ == rhs.order_;
    }
    bool operator!=(const IonSource& rhs) const { return !(*this == rhs); }

  private:
    // The defaults of these four fields make two untouched sources compare equal.
    InletType inlet_type_ = INLETNULL;
    IonizationMethod ionization_method_ = IONMETHODNULL;
    Polarity polarity_ = POLNULL;
    int order_ = 0;
  };
}
