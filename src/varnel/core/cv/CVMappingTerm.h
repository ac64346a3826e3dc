/*
 * Plain data for one entry in a rule's term list, with no checks and no link to a loaded
 * vocabulary. The flags are independent of each other, so setting one never changes another.
 */
#pragma once

#include <varnel/core/datastructures/String.h>

namespace Varnel
{
  /// One term of a mapping rule: a vocabulary term that may (useTerm) stand at the rule's place,
  /// and whether the terms below it may (allowChildren).
  class CVMappingTerm
  {
  public:
    const String& getAccession() const { return accession_; }
    void setAccession(const String& accession) { accession_ = accession; }
    const String& getTermName() const { return term_name_; }
    void setTermName(const String& name) { term_name_ = name; }
    bool getUseTermName() const { return use_term_name_; }
    void setUseTermName(bool use) { use_term_name_ = use; }
    bool getUseTerm() const { return use_term_; }
    void setUseTerm(bool use) { use_term_ = use; }
    bool getIsRepeatable() const { return is_repeatable_; }
    void setIsRepeatable(bool repeatable) { is_repeatable_ = repeatable; }
    bool getAllowChildren() const { return allow_children_; }
    void setAllowChildren(bool allow) { allow_children_ = allow; }
    // A plain string, not a pointer to a reference: CVMappings::hasCVReference can tell whether
    // that identifier is known, but nothing here requires it to be.
    const String& getCVIdentifierRef() const { return cv_identifier_ref_; }
    void setCVIdentifierRef(const String& ref) { cv_identifier_ref_ = ref; }

    // Compares the flags and the name too, so two terms with the same accession but different
    // allowChildren values are unequal.
    bool operator==(const CVMappingTerm& rhs) const
    {
      return accession_ == rhs.accession_ && term_name_ == rhs.term_name_ && use_term_name_ == rhs.use_term_name_ &&
             use_term_ == rhs.use_term_ && is_repeatable_ == rhs.is_repeatable_ &&
             allow_children_ == rhs.allow_children_ && cv_identifier_ref_ == rhs.cv_identifier_ref_;
    }
    bool operator!=(const CVMappingTerm& rhs) const { return !(*this == rhs); }

  private:
    String accession_;
    String term_name_;
    // All flags start false, so a term given only an accession permits neither itself nor its
    // children until the setters say so.
    bool use_term_name_ = false;
    bool use_term_ = false;
    bool is_repeatable_ = false;
    bool allow_children_ = false;
    String cv_identifier_ref_;
  };
}
