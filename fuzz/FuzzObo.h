#pragma once
// The OBO vocabulary reader on arbitrary bytes.
#include "FuzzInput.h"

#include <varnel/core/concept/Exception.h>
#include <varnel/core/cv/ControlledVocabulary.h>

#include <set>

namespace Varnel::Fuzz
{

inline int fuzzObo(const std::uint8_t* data, std::size_t size)
{
  const std::string& path = Fuzz::writeScratch(data, size, ".obo");
  try
  {
    ControlledVocabulary cv;
    cv.loadFromOBO("MS", path);
    // Terms and the tables by name and by parent are made on first use: make them all.
    for (const auto& entry : cv.getTerms()) cv.hasTermWithName(entry.second.name);
    for (const auto& accession : {"MS:1000031", "MS:0000000", "MS:1"})
    {
      if (cv.exists(accession))
      {
        cv.getTerm(accession);
        cv.isChildOf(accession, "MS:0000000");
        std::set<String> children;
        cv.getAllChildTerms(children, accession);
      }
    }
  }
  catch (const Exception::BaseException&)
  {
  }
  return 0;
}
}
