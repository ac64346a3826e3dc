/*
 * Groups the mapping rules by element path at construction, so that a lookup searches just the
 * rules of its own path.
 */
#include <varnel/core/cv/SemanticValidator.h>

namespace Varnel::Internal
{
  SemanticValidator::SemanticValidator(const CVMappings& mapping, const ControlledVocabulary& cv) :
    mapping_(mapping), cv_(cv)
  {
    for (const CVMappingRule& rule : mapping_.getMappingRules())
    {
      // Rules that share a path keep their mapping order.
      rules_by_path_[rule.getElementPath()].push_back(&rule);
    }
  }

  SemanticValidator::~SemanticValidator() = default;

  bool SemanticValidator::locateTerm(const String& path, const CVTerm& parsed_term) const
  {
    auto it = rules_by_path_.find(path);
    if (it == rules_by_path_.end())
    {
      return false;
    }
    for (const CVMappingRule* rule : it->second)
    {
      for (const CVMappingTerm& term : rule->getCVTerms())
      {
        if (term.getUseTerm() && term.getAccession() == parsed_term.accession)
        {
          return true;
        }
        // isChildOf is false for the term itself, so a rule with allowChildren alone does not
        // match its own term.
        if (term.getAllowChildren() && cv_.isChildOf(parsed_term.accession, term.getAccession()))
        {
          return true;
        }
      }
    }
    return false;
  }
}
