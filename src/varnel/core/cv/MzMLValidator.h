#pragma once

#include <varnel/core/cv/SemanticValidator.h>

namespace Varnel::Internal
{
  /// The validator of mzML documents: the mzML mapping rules over the loaded vocabularies.
  class MzMLValidator : public SemanticValidator
  {
  public:
    MzMLValidator(const CVMappings& mapping, const ControlledVocabulary& cv);
    ~MzMLValidator() override;
  };
}
