// Prints the corners of a two-dimensional interval.
#include <varnel/containers/DInterval.h>

#include <iostream>

using namespace Varnel;

int main()
{
  DInterval<2> range;
  // Both corners have 1 in dimension 0, so the interval has no width there; in dimension 1 it runs
  // from 3 to 5.
  range.setLowerCorner(DPosition<2>(1, 3));
  range.setUpperCorner(DPosition<2>(1, 5));
  for (unsigned i = 0; i < 2; ++i)
  {
    std::cout << "min " << i << ": " << range.lowerCorner()[i] << std::endl;
    std::cout << "max " << i << ": " << range.upperCorner()[i] << std::endl;
  }
  return 0;
}
