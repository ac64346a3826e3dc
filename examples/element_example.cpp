// Prints name, symbol, monoisotopic and average weight of carbon.
#include <varnel/core/chemistry/ElementDB.h>

#include <iostream>

using namespace Varnel;

int main()
{
  Element carbon = ElementDB::getInstance()->getElement("Carbon");
  std::cout << carbon.getName() << " " << carbon.getSymbol() << " " << carbon.getMonoWeight() << " "
            << carbon.getAverageWeight() << std::endl;
  return 0;
}
