// The converter's C++ library (Debian libpwiz-dev) as a benchmark peer: reads every spectrum of an
// mzML file with its binary data, the way a user of that library does, for bench/run.sh to time as a
// whole process beside MzMLFile::load.
//
//   pwiz_read FILE    prints the number of spectra and the sum of all their array values
#include "pwiz/data/msdata/MSDataFile.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::cerr << "usage: pwiz_read FILE\n";
    return 2;
  }
  try
  {
    pwiz::msdata::MSDataFile file(argv[1]);
    pwiz::msdata::SpectrumList& list = *file.run.spectrumListPtr;
    // The sum keeps the decoded arrays from being optimised away and lets a run be checked.
    double sum = 0;
    for (size_t i = 0; i < list.size(); ++i)
    {
      pwiz::msdata::SpectrumPtr spectrum = list.spectrum(i, true);
      for (const auto& array : spectrum->binaryDataArrayPtrs)
        for (double value : array->data) sum += value;
    }
    std::cout << list.size() << ' ' << sum << '\n';
  }
  catch (const std::exception& e)
  {
    std::cerr << "pwiz_read: " << argv[1] << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}
