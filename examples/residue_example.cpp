// Prints name, codes and average weight of the residue lysine.
#include <varnel/core/chemistry/ResidueDB.h>

#include <iostream>

using namespace Varnel;

int main()
{
  Residue lysine = ResidueDB::getInstance()->getResidue("Lysine");
  std::cout << lysine.getName() << " " << lysine.getThreeLetterCode() << " " << lysine.getOneLetterCode() << " "
            << lysine.getAverageWeight(Residue::Full) << std::endl;
  return 0;
}
