// Reading speed per peak of MGF against mzML: the same spectra (every level of the input) streamed
// from the mzML file and from an MGF copy written once beside it in the temporary directory.
//
//   mgf_read FILE.mzML [google-benchmark flags]
//   mgf_read [google-benchmark flags]            the file from VARNEL_BENCH_FILE (bench/run.sh)
//
// The rates are peaks per second of wall time ("items_per_second").

#include <varnel/FORMAT/MGFFile.h>
#include <varnel/FORMAT/MzMLFile.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>

namespace
{
  using Experiment = Varnel::MSExperiment<Varnel::Peak1D, Varnel::ChromatogramPeak>;

  std::string g_mzml;
  std::string g_mgf;

  struct PeakCounter : Varnel::Interfaces::IMSDataConsumer<Experiment>
  {
    std::uint64_t peaks = 0;
    void consumeSpectrum(SpectrumType& s) override { peaks += s.size(); }
    void consumeChromatogram(ChromatogramType&) override {}
    void setExpectedSize(std::uint64_t, std::uint64_t) override {}
    void setExperimentalSettings(const Varnel::ExperimentalSettings&) override {}
  };

  template <typename File>
  void stream(benchmark::State& state, const std::string& path)
  {
    std::uint64_t peaks = 0;
    for (auto _ : state)
    {
      PeakCounter counter;
      File file;
      file.transform(path, &counter);
      peaks += counter.peaks;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(peaks));
  }

  void BM_MzML(benchmark::State& state) { stream<Varnel::MzMLFile>(state, g_mzml); }
  void BM_MGF(benchmark::State& state) { stream<Varnel::MGFFile>(state, g_mgf); }
  // Wall time: the mzML reader decodes on several threads, whose time the calling thread's CPU
  // time leaves out.
  BENCHMARK(BM_MzML)->Unit(benchmark::kMillisecond)->UseRealTime();
  BENCHMARK(BM_MGF)->Unit(benchmark::kMillisecond)->UseRealTime();
}

int main(int argc, char** argv)
{
  if (argc > 1 && argv[1][0] != '-')
  {
    g_mzml = argv[1];
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  }
  else if (const char* env = std::getenv("VARNEL_BENCH_FILE"))
  {
    g_mzml = env;
  }
  if (g_mzml.empty())
  {
    std::cerr << "usage: mgf_read FILE.mzML [benchmark flags] (or set VARNEL_BENCH_FILE)\n";
    return 1;
  }
  g_mgf = (std::filesystem::temp_directory_path() / ("varnel_bench_" + std::to_string(getpid()) + ".mgf")).string();
  try
  {
    Experiment run;
    Varnel::MzMLFile().load(g_mzml, run);
    Varnel::MGFFile writer;
    writer.setMSLevel(0);
    writer.store(g_mgf, run);
  }
  catch (const std::exception& e)
  {
    std::cerr << e.what() << '\n';
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(g_mgf.c_str());
  return 0;
}
