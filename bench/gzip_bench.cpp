// Reading a gzip-compressed run against the same run plain, side by side in one process:
// MzMLFile::load, and 100 random spectra through OnDiscMSExperiment after the file is open.
//
//   gzip_bench PLAIN.mzML COMPRESSED.mzML.gz [google-benchmark flags]
//   gzip_bench [flags]      the files from VARNEL_BENCH_FILE and VARNEL_BENCH_FILE_GZ (bench/run.sh)

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/LogStream.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace Varnel;

namespace
{
  // The benchmark argument is the index here. Registration happens before main and stores only
  // that number, so main must fill both names before the benchmarks run.
  std::string g_files[2]; // plain, compressed

  void Load(benchmark::State& state)
  {
    const std::string& file = g_files[state.range(0)];
    for (auto _ : state)
    {
      MSExperiment<> exp;
      MzMLFile().load(file, exp);
      benchmark::DoNotOptimize(exp.size());
    }
  }
  BENCHMARK(Load)->ArgName("gz")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

  void Get100RandomSpectra(benchmark::State& state)
  {
    OnDiscMSExperiment<> exp;
    // Only the opening is silenced, and it stays outside the timed loop; the previous sink is back
    // before any spectrum is fetched.
    const Log::Sink previous = Log::setSink([](Log::Level, const std::string&) {});
    exp.openFile(g_files[state.range(0)], false);
    Log::setSink(previous);
    // The modulo below would divide by zero on an empty run.
    if (exp.getNrSpectra() == 0)
    {
      state.SkipWithError("no spectra in the benchmark file");
      return;
    }
    // With the fixed seed, two files with equal spectrum counts get the same ids in the same
    // order. An id may occur twice.
    std::mt19937 rng(42);
    std::vector<std::uint64_t> ids(100);
    for (auto& id : ids) id = rng() % exp.getNrSpectra();
    for (auto _ : state)
    {
      std::size_t peaks = 0;
      for (std::uint64_t id : ids) peaks += exp.getSpectrum(id).size();
      benchmark::DoNotOptimize(peaks);
    }
  }
  BENCHMARK(Get100RandomSpectra)->ArgName("gz")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
  int first_flag = 1;
  // Both names must come before any flag; otherwise both are taken from the environment.
  if (argc >= 3 && argv[1][0] != '-' && argv[2][0] != '-')
  {
    g_files[0] = argv[1];
    g_files[1] = argv[2];
    first_flag = 3;
  }
  else
  {
    const char* plain = std::getenv("VARNEL_BENCH_FILE");
    const char* gz = std::getenv("VARNEL_BENCH_FILE_GZ");
    if (!plain || !gz) return 1;
    g_files[0] = plain;
    g_files[1] = gz;
  }
  // Rebuilds the argument list without the file names, which the library would not know as flags:
  // with two files and one flag, argc is 4 and n becomes 2.
  std::vector<char*> args{argv[0]};
  for (int i = first_flag; i < argc; ++i) args.push_back(argv[i]);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
