/*
 * Groups the mapping rules by element path once, then answers queries from that index. Both the
 * placement check and the repeat check fetch the path's rules and share one matching test. A path
 * without rules therefore allows no term and reports no repeats.
 */
#include <varnel/core/cv/SemanticValidator.h>

namespace Varnel::Internal
{
  SemanticValidator::SemanticValidator(const CVMappings& mapping, const ControlledVocabulary& cv) :
    mapping_(mapping), cv_(cv)
  {
    for (const CVMappingRule& rule : mapping_.getMappingRules())
    {
      // The reference in the loop matters: the address of a per-iteration copy would dangle.
      rules_by_path_[rule.getElementPath()].push_back(&rule);
    }
  }

  SemanticValidator::~SemanticValidator() = default;

  bool SemanticValidator::locateTerm(const String& path, const CVTerm& parsed_term) const
  {
    for (const CVMappingRule* rule : rulesAt(path))
    {
      for (const CVMappingTerm& term : rule->getCVTerms())
      {
        if (meets(term, parsed_term.accession))
        {
          return true;
        }
      }
    }
    return false;
  }

  bool SemanticValidator::meets(const CVMappingTerm& term, const String& accession) const
  {
    // A term is not its own child, so allowChildren alone rejects the named accession itself.
    return (term.getUseTerm() && term.getAccession() == accession) ||
           (term.getAllowChildren() && cv_.isChildOf(accession, term.getAccession()));
  }

  const std::vector<const CVMappingRule*>& SemanticValidator::rulesAt(const String& path) const
  {
    // Shared empty result, static so that the returned reference stays valid for unknown paths.
    static const std::vector<const CVMappingRule*> none;
    auto it = rules_by_path_.find(path);
    return it == rules_by_path_.end() ? none : it->second;
  }

  std::vector<SemanticValidator::Repeat> SemanticValidator::repeatedTerms(const String& path,
                                                                         const std::vector<String>& accessions) const
  {
    std::vector<Repeat> repeats;
    if (accessions.size() < 2)
    {
      return repeats;
    }
    for (const CVMappingRule* rule : rulesAt(path))
    {
      for (const CVMappingTerm& term : rule->getCVTerms())
      {
        if (term.getIsRepeatable())
        {
          continue;
        }
        Repeat repeat{rule, &term, {}};
        // Equal accessions count separately, as do different children: if A and B lie below a term
        // allowing children, A, B, A yields one repeat holding all three.
        for (const String& a : accessions)
        {
          if (meets(term, a))
          {
            repeat.accessions.push_back(a);
          }
        }
        if (repeat.accessions.size() > 1)
        {
          repeats.push_back(std::move(repeat));
        }
      }
    }
    return repeats;
  }
}
