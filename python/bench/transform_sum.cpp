// transform_sum FILE: streams FILE through MzMLFile::transform into a consumer that sums every
// spectrum's intensities, and prints the spectrum count, the sum and the seconds it took. The C++
// side of bench/python_stream.py, so that both loops do the same work. `transform_sum --start`
// only starts (the libraries loaded) and prints "0 0 0": the process's own memory before a read.
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

namespace
{
  using Varnel::MzMLFile;

  class SumConsumer : public MzMLFile::Consumer
  {
  public:
    void consumeSpectrum(SpectrumType& s) override
    {
      ++spectra;
      for (const auto& p : s) sum += static_cast<double>(p.getIntensity());
    }
    void consumeChromatogram(ChromatogramType&) override {}
    void setExpectedSize(std::uint64_t, std::uint64_t) override {}
    void setExperimentalSettings(const Varnel::ExperimentalSettings&) override {}

    std::uint64_t spectra = 0;
    double sum = 0;
  };
}

int main(int argc, char** argv)
{
  if (argc == 2 && std::strcmp(argv[1], "--start") == 0)
  {
    std::printf("0 0 0\n");
    return 0;
  }
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: transform_sum FILE\n");
    return 1;
  }
  try
  {
    const auto start = std::chrono::steady_clock::now();
    SumConsumer consumer;
    MzMLFile file;
    file.transform(argv[1], &consumer, false, true);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%llu %.17g %.6f\n", static_cast<unsigned long long>(consumer.spectra), consumer.sum, took.count());
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 2;
  }
  return 0;
}
