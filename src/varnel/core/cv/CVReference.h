#pragma once

#include <varnel/core/datastructures/String.h>

namespace Varnel
{
  /// A vocabulary named by a mapping file: its name ("PSI-MS") and the identifier its terms carry ("MS").
  class CVReference
  {
  public:
    CVReference() = default;
    CVReference(const String& name, const String& identifier) : name_(name), identifier_(identifier) {}

    const String& getName() const { return name_; }
    void setName(const String& name) { name_ = name; }
    const String& getIdentifier() const { return identifier_; }
    void setIdentifier(const String& identifier) { identifier_ = identifier; }

    bool operator==(const CVReference& rhs) const { return name_ == rhs.name_ && identifier_ == rhs.identifier_; }
    bool operator!=(const CVReference& rhs) const { return !(*this == rhs); }

  private:
    String name_;
    String identifier_;
  };
}
