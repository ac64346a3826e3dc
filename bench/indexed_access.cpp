// Random access through the offset index: opening (index read and checked), fetching 100
// spectra at random positions, rebuilding the index by a scan when a file has none, counting
// the items by a scan of the bytes (as a transform does); and
// the goal of on-disc access: 100 random spectra through OnDiscMSExperiment::getSpectrum cost
// at most 5% of a full MzMLFile::load of the same file.
// The file is the one bench/run.sh names in VARNEL_BENCH_FILE.
//
//   indexed_access --once MODE FILE    one run, for bench/paired.py to time as a whole process:
//       ondisc-open, ondisc-100 (open and 100 spectra), indexed-100 (the same through
//       IndexedMzMLFile: arrays only), load (a full MzMLFile::load); the time of that work
//       alone, from the process's first call into the library, goes to standard error as
//       "inner-seconds: S"
//   indexed_access --ids FILE          the native ids of those 100 spectra, one a line
#include <varnel/FORMAT/HANDLERS/BinaryTextDiverter.h>
#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/LogStream.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

using namespace Varnel;

namespace
{
  std::string benchFile()
  {
    const char* f = std::getenv("VARNEL_BENCH_FILE");
    return f ? f : "";
  }

  std::vector<int> randomIds(std::size_t count, std::size_t n)
  {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(count) - 1);
    std::vector<int> ids(n);
    for (int& id : ids) id = pick(rng);
    return ids;
  }

  // The 100 positions the whole-process runs fetch: spread over the run in a fixed, scattered
  // order that a script in another language can reproduce.
  std::vector<std::size_t> spreadPositions(std::size_t count)
  {
    std::vector<std::size_t> positions;
    for (std::size_t k = 0; k < 100 && count > 0; ++k) positions.push_back((k * 7919 + 13) % count);
    return positions;
  }

  int once(const std::string& mode, const std::string& file_name)
  {
    const auto start = std::chrono::steady_clock::now();
    Log::Sink previous = Log::setSink([](Log::Level, const std::string&) {});
    std::size_t peaks = 0;
    if (mode == "ondisc-open" || mode == "ondisc-100")
    {
      OnDiscMSExperiment<> exp;
      exp.openFile(file_name, false);
      if (mode == "ondisc-100")
        for (std::size_t p : spreadPositions(exp.getNrSpectra())) peaks += exp.getSpectrum(p).size();
    }
    else if (mode == "indexed-100")
    {
      IndexedMzMLFile f;
      f.openFile(file_name);
      for (std::size_t p : spreadPositions(f.getNrSpectra()))
        peaks += f.getSpectrumById(static_cast<int>(p))->arrays[0]->size();
    }
    else if (mode == "load")
    {
      MSExperiment<> exp;
      MzMLFile().load(file_name, exp);
      peaks = exp.size();
    }
    else if (mode == "ids")
    {
      IndexedMzMLFile f;
      f.openFile(file_name);
      for (std::size_t p : spreadPositions(f.getNrSpectra())) std::cout << f.getSpectrumNativeId(static_cast<int>(p)) << "\n";
    }
    else
    {
      std::cerr << "unknown mode " << mode << "\n";
      return 1;
    }
    Log::setSink(previous);
    if (mode != "ids")
    {
      std::cout << peaks << "\n";
      std::cerr << "inner-seconds: " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                << "\n";
    }
    return 0;
  }

  void OpenWithIndex(benchmark::State& state)
  {
    for (auto _ : state)
    {
      IndexedMzMLFile f;
      f.openFile(benchFile());
      if (!f.getParsingSuccess() || !f.hasValidIndex()) state.SkipWithError("no indexed benchmark file");
      benchmark::DoNotOptimize(f.getNrSpectra());
    }
  }
  BENCHMARK(OpenWithIndex)->Unit(benchmark::kMillisecond);

  void Fetch100RandomSpectra(benchmark::State& state)
  {
    IndexedMzMLFile f;
    f.openFile(benchFile());
    if (!f.getParsingSuccess() || f.getNrSpectra() == 0)
    {
      state.SkipWithError("no benchmark file");
      return;
    }
    std::vector<int> ids = randomIds(f.getNrSpectra(), 100);
    for (auto _ : state)
    {
      std::size_t peaks = 0;
      for (int id : ids) peaks += f.getSpectrumById(id)->arrays[0]->size();
      benchmark::DoNotOptimize(peaks);
    }
  }
  BENCHMARK(Fetch100RandomSpectra)->Unit(benchmark::kMillisecond);

  // The same file with its index cut off: the offsets come from one scan.
  void RebuildIndexByScan(benchmark::State& state)
  {
    std::string plain = benchFile() + ".noindex";
    {
      std::ifstream in(benchFile(), std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::size_t cut = all.rfind("<indexList");
      if (cut == std::string::npos)
      {
        state.SkipWithError("no indexed benchmark file");
        return;
      }
      std::ofstream(plain, std::ios::binary) << all.substr(0, cut);
    }
    Log::Sink previous = Log::setSink([](Log::Level, const std::string&) {});
    for (auto _ : state)
    {
      IndexedMzMLFile f;
      f.openFile(plain);
      benchmark::DoNotOptimize(f.getNrSpectra());
    }
    Log::setSink(previous);
    std::remove(plain.c_str());
  }
  BENCHMARK(RebuildIndexByScan)->Unit(benchmark::kMillisecond);

  // The scan of the bytes that counts the items for a transform's consumer.
  void CountItemsScan(benchmark::State& state)
  {
    for (auto _ : state)
    {
      std::uint64_t spectra = 0, chromatograms = 0;
      if (!Internal::BinaryTextDiverter::countItems(benchFile(), spectra, chromatograms))
      {
        state.SkipWithError("the benchmark file cannot be counted");
        return;
      }
      benchmark::DoNotOptimize(spectra);
    }
  }
  BENCHMARK(CountItemsScan)->Unit(benchmark::kMillisecond);

  void FullLoad(benchmark::State& state)
  {
    Log::Sink previous = Log::setSink([](Log::Level, const std::string&) {});
    for (auto _ : state)
    {
      MSExperiment<> exp;
      MzMLFile().load(benchFile(), exp);
      benchmark::DoNotOptimize(exp.size());
    }
    Log::setSink(previous);
  }
  BENCHMARK(FullLoad)->Unit(benchmark::kMillisecond);

  // Opening loads the metadata of every spectrum (no peaks) and reads the index.
  void OnDiscOpen(benchmark::State& state)
  {
    Log::Sink previous = Log::setSink([](Log::Level, const std::string&) {});
    for (auto _ : state)
    {
      OnDiscMSExperiment<> exp;
      benchmark::DoNotOptimize(exp.openFile(benchFile(), false));
    }
    Log::setSink(previous);
  }
  BENCHMARK(OnDiscOpen)->Unit(benchmark::kMillisecond);

  void OnDiscGet100RandomSpectra(benchmark::State& state)
  {
    Log::Sink previous = Log::setSink([](Log::Level, const std::string&) {});
    OnDiscMSExperiment<> exp;
    exp.openFile(benchFile(), false);
    Log::setSink(previous);
    if (exp.getNrSpectra() == 0)
    {
      state.SkipWithError("no benchmark file");
      return;
    }
    std::vector<int> ids = randomIds(exp.getNrSpectra(), 100);
    for (auto _ : state)
    {
      std::size_t peaks = 0;
      for (int id : ids) peaks += exp.getSpectrum(static_cast<std::uint64_t>(id)).size();
      benchmark::DoNotOptimize(peaks);
    }
  }
  BENCHMARK(OnDiscGet100RandomSpectra)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
  if (argc >= 4 && std::strcmp(argv[1], "--once") == 0) return once(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "--ids") == 0) return once("ids", argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
