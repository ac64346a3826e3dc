/*
 * Adds nothing to SemanticValidator, to which both arguments are passed on.
 */
#include <varnel/core/cv/MzMLValidator.h>

namespace Varnel::Internal
{
  MzMLValidator::MzMLValidator(const CVMappings& mapping, const ControlledVocabulary& cv) : SemanticValidator(mapping, cv)
  {
  }

  MzMLValidator::~MzMLValidator() = default;
}
