// Writing a whole experiment with MzMLFile::store against loading it with MzMLFile::load, on the
// large run that bench/run.sh names in VARNEL_BENCH_FILE. Storing should take no longer than
// loading: both figures come from the same run, side by side.
#include <varnel/FORMAT/MzMLFile.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Varnel;

namespace
{
  using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

  std::string benchFile()
  {
    const char* f = std::getenv("VARNEL_BENCH_FILE");
    return f ? f : "";
  }

  std::string scratchFile(const char* kind)
  {
    return "/tmp/varnel_bench_store_" + std::to_string(getpid()) + "_" + kind + ".mzML";
  }

  const Experiment& loadedOnce()
  {
    static const Experiment exp = [] {
      Experiment e;
      MzMLFile().load(benchFile(), e);
      return e;
    }();
    return exp;
  }

  void Load(benchmark::State& state)
  {
    if (benchFile().empty())
    {
      state.SkipWithError("VARNEL_BENCH_FILE not set");
      return;
    }
    for (auto _ : state)
    {
      Experiment exp;
      MzMLFile().load(benchFile(), exp);
      benchmark::DoNotOptimize(exp.size());
    }
  }
  BENCHMARK(Load)->Unit(benchmark::kMillisecond);

  void Store(benchmark::State& state, bool index, bool zlib)
  {
    if (benchFile().empty())
    {
      state.SkipWithError("VARNEL_BENCH_FILE not set");
      return;
    }
    const Experiment& exp = loadedOnce();
    MzMLFile file;
    file.getOptions().setWriteIndex(index);
    file.getOptions().setCompression(zlib);
    const std::string out = scratchFile(index ? (zlib ? "indexed_zlib" : "indexed") : "plain");
    for (auto _ : state)
    {
      file.store(out, exp);
    }
    std::remove(out.c_str());
  }
  BENCHMARK_CAPTURE(Store, plain, false, false)->Unit(benchmark::kMillisecond);
  BENCHMARK_CAPTURE(Store, indexed, true, false)->Unit(benchmark::kMillisecond);
  BENCHMARK_CAPTURE(Store, indexed_zlib, true, true)->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
