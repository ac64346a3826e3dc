// Opens an indexed mzML file without loading its peaks, reports the number of spectra and the
// size of the first one, and stores the whole experiment again as indexed mzML, one spectrum
// at a time.
//
// Usage: indexed_io_example DATA_DIR   (reads DATA_DIR/data/Tutorial_FileIO_indexed.mzML,
// writes Tutorial_FileIO_output.mzML in the working directory)
#include <varnel/FORMAT/IndexedMzMLFileLoader.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/AtomicOutputFile.h>

#include <iostream>
#include <string>

using namespace Varnel;

namespace
{
  int fail(const std::string& what, const std::string& file, const std::string& reason)
  {
    std::string line = "indexed_io_example: " + what + " '" + file + "': " + reason;
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    std::cerr << line << std::endl;
    return 2;
  }

  std::string reason(const std::exception& e)
  {
    if (auto* b = dynamic_cast<const Exception::BaseException*>(&e)) return b->getMessage();
    return e.what();
  }
}

int main(int argc, const char** argv)
{
  if (argc < 2) return 1;

  const std::string input = std::string(argv[1]) + "/data/Tutorial_FileIO_indexed.mzML";
  const std::string output = "Tutorial_FileIO_output.mzML";
  // The store writes beside the output and renames it once complete, so the input would survive
  // the reading; but an output that is the input replaces the run the user has.
  if (AtomicOutputFile::sameFile(input, output)) return fail("refusing to write", output, "it is the input file");

  IndexedMzMLFileLoader loader;
  OnDiscMSExperiment<Peak1D, ChromatogramPeak> experiment;
  MSSpectrum<Peak1D> first;
  try
  {
    if (!experiment.openFile(input, false)) return fail("cannot read", input, experiment.getParsingError());
    if (experiment.getNrSpectra() == 0) return fail("cannot read", input, "the file holds no spectra");
    first = experiment.getSpectrum(0);
  }
  catch (const std::exception& e)
  {
    return fail("cannot read", input, reason(e));
  }

  std::cout << "There are " << experiment.getNrSpectra() << " spectra in the input file." << std::endl;
  std::cout << "The first spectrum has " << first.size() << " peaks." << std::endl;

  try
  {
    loader.store(output, experiment);
  }
  catch (const std::exception& e)
  {
    // The store raises UnableToCreateFile for the output; anything else comes from reading the
    // input again.
    const bool writing = dynamic_cast<const Exception::UnableToCreateFile*>(&e) != nullptr;
    return fail(writing ? "cannot write" : "cannot read", writing ? output : input, reason(e));
  }
  return 0;
}
