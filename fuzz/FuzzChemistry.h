#pragma once
// Sum formulas and peptide sequences from arbitrary text: every failure is a library exception,
// and a formula without negative counts never weighs less than nothing.
#include <varnel/core/chemistry/AASequence.h>
#include <varnel/core/chemistry/EmpiricalFormula.h>
#include <varnel/core/concept/Exception.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace Varnel::Fuzz
{

inline int fuzzChemistry(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  try
  {
    const EmpiricalFormula f{String(text)};
    const double mono = f.getMonoWeight(), average = f.getAverageWeight();
    if (!std::isfinite(mono) || !std::isfinite(average)) std::abort();
    if (text.find('-') == std::string::npos && (mono < 0 || average < 0)) std::abort();
    EmpiricalFormula twice = f;
    twice += f;
    if (text.find('-') == std::string::npos && twice.getMonoWeight() < mono) std::abort();
  }
  catch (const Exception::BaseException&)
  {
  }
  try
  {
    const AASequence s = AASequence::fromString(String(text), (size & 1) != 0);
    const double mono = s.getMonoWeight();
    if (!std::isfinite(mono) || mono < 0) std::abort();
  }
  catch (const Exception::BaseException&)
  {
  }
  return 0;
}
}
