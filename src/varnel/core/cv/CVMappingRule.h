/*
 * Holds one rule as plain data: the setters store what they are given unchecked, and nothing here
 * tests a document against the rule. Terms are kept by value in the order they were added, so
 * copying a rule copies its whole term list.
 */
#pragma once

#include <varnel/core/cv/CVMappingTerm.h>
#include <varnel/core/datastructures/String.h>

#include <vector>

namespace Varnel
{
  /// A mapping rule: which terms may stand at one element path (e.g.
  /// "/mzML/run/spectrumList/spectrum/cvParam/@accession").
  class CVMappingRule
  {
  public:
    enum RequirementLevel
    {
      MUST = 0,
      SHOULD = 1,
      MAY = 2
    };
    enum CombinationsLogic
    {
      OR = 0,
      AND = 1,
      XOR = 2
    };

    const String& getIdentifier() const { return identifier_; }
    void setIdentifier(const String& identifier) { identifier_ = identifier; }
    const String& getElementPath() const { return element_path_; }
    void setElementPath(const String& path) { element_path_ = path; }
    RequirementLevel getRequirementLevel() const { return requirement_level_; }
    void setRequirementLevel(RequirementLevel level) { requirement_level_ = level; }
    CombinationsLogic getCombinationsLogic() const { return combinations_logic_; }
    void setCombinationsLogic(CombinationsLogic logic) { combinations_logic_ = logic; }
    const String& getScopePath() const { return scope_path_; }
    void setScopePath(const String& path) { scope_path_ = path; }

    // The reference is to the rule's own vector; a later addCVTerm may reallocate it and leave
    // references to single terms dangling.
    const std::vector<CVMappingTerm>& getCVTerms() const { return terms_; }
    void setCVTerms(const std::vector<CVMappingTerm>& terms) { terms_ = terms; }
    // Appends without looking for duplicates, whereas setCVTerms replaces the whole list.
    void addCVTerm(const CVMappingTerm& term) { terms_.push_back(term); }

    // Terms compare as a sequence: rules listing A, B and B, A are unequal.
    bool operator==(const CVMappingRule& rhs) const
    {
      return identifier_ == rhs.identifier_ && element_path_ == rhs.element_path_ &&
             requirement_level_ == rhs.requirement_level_ && combinations_logic_ == rhs.combinations_logic_ &&
             scope_path_ == rhs.scope_path_ && terms_ == rhs.terms_;
    }
    bool operator!=(const CVMappingRule& rhs) const { return !(*this == rhs); }

  private:
    String identifier_;
    String element_path_;
    // A rule whose level is never set counts as MUST.
    RequirementLevel requirement_level_ = MUST;
    CombinationsLogic combinations_logic_ = OR;
    String scope_path_;
    std::vector<CVMappingTerm> terms_;
  };
}
