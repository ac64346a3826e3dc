/*
 * Collects rules in a list that keeps order and duplicates, and references in a map that holds one
 * per identifier.
 */
#pragma once

#include <varnel/core/cv/CVMappingRule.h>
#include <varnel/core/cv/CVReference.h>

#include <map>
#include <vector>

namespace Varnel
{
  /// The rules of a mapping file and the vocabularies they refer to.
  class CVMappings
  {
  public:
    const std::vector<CVMappingRule>& getMappingRules() const { return rules_; }
    void setMappingRules(const std::vector<CVMappingRule>& rules) { rules_ = rules; }
    void addMappingRule(const CVMappingRule& rule) { rules_.push_back(rule); }

    /// References by identifier ("MS", "UO", ...).
    const std::map<String, CVReference>& getCVReferences() const { return references_; }
    // A second reference with the same identifier replaces the first: adding ("PSI-MS", "MS") and
    // then ("Other", "MS") leaves one entry, named "Other".
    void addCVReference(const CVReference& reference) { references_[reference.getIdentifier()] = reference; }
    bool hasCVReference(const String& identifier) const { return references_.count(identifier) != 0; }

    // Rule order counts here, but the order in which distinct references were added does not,
    // since the map sorts them.
    bool operator==(const CVMappings& rhs) const { return rules_ == rhs.rules_ && references_ == rhs.references_; }
    bool operator!=(const CVMappings& rhs) const { return !(*this == rhs); }

  private:
    std::vector<CVMappingRule> rules_;
    std::map<String, CVReference> references_;
  };
}
