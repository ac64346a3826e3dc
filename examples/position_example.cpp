// Prints the coordinates of a two-dimensional position.
#include <varnel/containers/DPosition.h>

#include <iostream>

using namespace Varnel;

int main()
{
  DPosition<2> pos(8.15, 47.11);
  for (unsigned i = 0; i < 2; ++i)
  {
    std::cout << "Dimension " << i << ": " << pos[i] << std::endl;
  }
  return 0;
}
