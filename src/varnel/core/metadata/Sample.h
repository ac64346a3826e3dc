// The sample that was measured.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

namespace Varnel
{
  /// The sample that was measured.
  class Sample : public MetaInfoInterface
  {
  public:
    // The numbers are written out and run from 0 without gaps, so SIZE_OF_SAMPLESTATE comes out as
    // 7, the count of the values before it, SAMPLENULL included. It is not a state; a new one goes
    // before it with the next number.
    enum SampleState
    {
      SAMPLENULL = 0,
      SOLID = 1,
      LIQUID = 2,
      GAS = 3,
      SOLUTION = 4,
      EMULSION = 5,
      SUSPENSION = 6,
      SIZE_OF_SAMPLESTATE
    };

    const String& getName() const { return name_; }
    void setName(const String& name) { name_ = name; }
    const String& getNumber() const { return number_; }
    void setNumber(const String& number) { number_ = number; }
    const String& getComment() const { return comment_; }
    void setComment(const String& comment) { comment_ = comment; }
    const String& getOrganism() const { return organism_; }
    void setOrganism(const String& organism) { organism_ = organism; }

    SampleState getState() const { return state_; }
    void setState(SampleState state) { state_ = state; }

    /// Mass in gram; 0 when unknown.
    double getMass() const { return mass_; }
    void setMass(double mass) { mass_ = mass; }
    /// Volume in ml; 0 when unknown.
    double getVolume() const { return volume_; }
    void setVolume(double volume) { volume_ = volume; }
    /// Concentration in gram per litre; 0 when unknown.
    double getConcentration() const { return concentration_; }
    // Stored as given and never derived from the other two quantities: with a mass of 2 g and a
    // volume of 4 ml set, the concentration stays 0 until it is set to 500 here.
    void setConcentration(double concentration) { concentration_ = concentration; }

    bool operator==(const Sample& rhs) const
    {
      // The base comparison brings in the inherited meta values, which the member tests do not
      // cover. The quantities must match exactly, without tolerance, so 0.1 + 0.2 and 0.3 count as
      // different masses.
      return MetaInfoInterface::operator==(rhs) && name_ == rhs.name_ && number_ == rhs.number_ &&
             comment_ == rhs.comment_ && organism_ == rhs.organism_ && state_ == rhs.state_ && mass_ == rhs.mass_ &&
             volume_ == rhs.volume_ && concentration_ == rhs.concentration_;
    }
    bool operator!=(const Sample& rhs) const { return !(*this == rhs); }

  private:
    String name_;
    String number_;
    String comment_;
    String organism_;
    // Starts as SAMPLENULL, so a sample whose state was never set differs from one set to SOLID.
    SampleState state_ = SAMPLENULL;
    double mass_ = 0.0;
    double volume_ = 0.0;
    double concentration_ = 0.0;
  };
}
