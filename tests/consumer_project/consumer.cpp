// Loads an mzML file, streams it through a consumer and prints what it saw, the library version
// and the vocabulary file the library found for itself.
// The consumer interface by the path written against before it moved.
#include <varnel/FORMAT/DATAACCESS/IMSDataConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/VersionInfo.h>
#include <varnel/core/system/File.h>

#include <iostream>

using namespace Varnel;

namespace
{
  class Counter : public Interfaces::IMSDataConsumer<>
  {
  public:
    std::size_t spectra = 0, peaks = 0;
    void consumeSpectrum(SpectrumType& s) override { ++spectra, peaks += s.size(); }
    void consumeChromatogram(ChromatogramType&) override {}
    void setExpectedSize(std::uint64_t, std::uint64_t) override {}
    void setExperimentalSettings(const ExperimentalSettings&) override {}
  };
}

int main(int argc, char** argv)
{
  if (argc < 2) return 1;
  try
  {
    PeakMap map;
    MzMLFile().load(argv[1], map);
    Counter counter;
    MzMLFile().transform(argv[1], &counter);
    std::cout << "spectra " << map.size() << " streamed " << counter.spectra << " peaks " << counter.peaks << "\n";
    std::cout << "version " << VersionInfo::getVersion() << "\n";
#ifdef VARNEL_PACKAGE_VERSION
    std::cout << "package " << VARNEL_PACKAGE_VERSION << "\n";
#endif
    std::cout << "vocabulary " << File::find("/CV/psi-ms.obo") << "\n";
  }
  catch (const Exception::BaseException& e)
  {
    std::cerr << "error: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
