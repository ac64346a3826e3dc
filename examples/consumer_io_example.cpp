// Streams an mzML file spectrum by spectrum through a consumer that adds up the total ion
// current and writes every spectrum and chromatogram into a new mzML file.
//
// Usage: consumer_io_example DATA_DIR   (reads DATA_DIR/data/Tutorial_FileIO_indexed.mzML,
// writes Tutorial_FileIO_output.mzML in the working directory)
#include <varnel/FORMAT/DATAACCESS/MSDataWritingConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/AtomicOutputFile.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace Varnel;

// Writes every item unchanged and sums the intensities of all spectrum peaks.
class TICWritingConsumer : public MSDataWritingConsumer
{
public:
  explicit TICWritingConsumer(String filename) : MSDataWritingConsumer(std::move(filename)) {}

  double tic_ = 0.0;
  int spectra_seen_ = 0;

protected:
  void processSpectrum_(SpectrumType& spectrum) override
  {
    for (const Peak1D& peak : spectrum) tic_ += static_cast<double>(peak.getIntensity());
    ++spectra_seen_;
  }

  void processChromatogram_(ChromatogramType&) override {}
};

namespace
{
  // One line: what failed, on which file, and why.
  int fail(const std::string& what, const std::string& file, const std::string& reason)
  {
    std::string line = "consumer_io_example: " + what + " '" + file + "': " + reason;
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
  // The consumer writes beside the output and gives it the name once complete, so the input
  // would survive the reading; but an output that is the input replaces the run the user has.
  if (AtomicOutputFile::sameFile(input, output)) return fail("refusing to write", output, "it is the input file");

  std::unique_ptr<TICWritingConsumer> consumer;
  try
  {
    consumer = std::make_unique<TICWritingConsumer>(output);
  }
  catch (const std::exception& e)
  {
    return fail("cannot write", output, reason(e));
  }

  try
  {
    MzMLFile().transform(input, consumer.get(), false, false);
  }
  catch (const std::exception& e)
  {
    consumer->discard();
    // The consumer raises UnableToCreateFile when the output cannot be written; all else is the input.
    if (dynamic_cast<const Exception::UnableToCreateFile*>(&e)) return fail("cannot write", output, reason(e));
    return fail("cannot read", input, reason(e));
  }

  std::cout << "There are " << consumer->spectra_seen_ << " spectra in the input file." << std::endl;
  std::cout << "The total ion current is " << consumer->tic_ << std::endl;

  try
  {
    consumer->close();
  }
  catch (const std::exception& e)
  {
    return fail("cannot write", output, reason(e));
  }
  return 0;
}
