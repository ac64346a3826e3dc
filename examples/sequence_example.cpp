// Prints a peptide, its first four and last five residues, and its average weight.
#include <varnel/core/chemistry/AASequence.h>

#include <iostream>

using namespace Varnel;

int main()
{
  AASequence sequence = AASequence::fromString("DFPIANGER", true);
  AASequence prefix = sequence.getPrefix(4);
  AASequence suffix = sequence.getSuffix(5);
  std::cout << sequence << " " << prefix << " " << suffix << " "
            << sequence.getAverageWeight(Residue::Full, 0) << std::endl;
  return 0;
}
