#pragma once

#include <varnel/core/cv/CVMappings.h>
#include <varnel/core/cv/ControlledVocabulary.h>

#include <unordered_map>
#include <vector>

namespace Varnel::Internal
{
  /// Answers whether the mapping rules allow a vocabulary term at an element path.
  /// Keeps references to the rules and the vocabulary, which must outlive it and stay unchanged
  /// while it is used (it indexes the rules once, at construction).
  class SemanticValidator
  {
  public:
    /// A term as it stands in a document (a cvParam).
    struct CVTerm
    {
      String accession;
      String name;
      String value;
      bool has_value = false;
      String unit_accession;
      bool has_unit_accession = false;
      String unit_name;
      bool has_unit_name = false;
    };

    SemanticValidator(const CVMappings& mapping, const ControlledVocabulary& cv);
    virtual ~SemanticValidator();

    /// True when a rule for `path` names the term itself with useTerm, or a term above it with
    /// allowChildren.
    bool locateTerm(const String& path, const CVTerm& parsed_term) const;

    /// True when `accession` is what `term` names: the term itself (useTerm) or one below it
    /// (allowChildren).
    bool meets(const CVMappingTerm& term, const String& accession) const;

    /// The rules for an element path, in the order of the mapping file (none: empty).
    const std::vector<const CVMappingRule*>& rulesAt(const String& path) const;

    /// A term of a rule that may stand once in an element and stands there more often.
    struct Repeat
    {
      const CVMappingRule* rule;
      const CVMappingTerm* term;
      std::vector<String> accessions; ///< those of the element that meet it, in order
    };
    /// The repeats among the terms `accessions` of one element at `path`.
    std::vector<Repeat> repeatedTerms(const String& path, const std::vector<String>& accessions) const;

  protected:
    const CVMappings& mapping_;
    const ControlledVocabulary& cv_;
    /// element path -> rules for it, built once
    std::unordered_map<String, std::vector<const CVMappingRule*>> rules_by_path_;
  };
}
