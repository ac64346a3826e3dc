// Streaming the same run as mzML and as mzXML (plain and zlib): time per peak of each reader,
// and of the mzXML writer.
//
//   mzxml_bench [FILE.mzML] [google-benchmark flags]   default: tests/data/mzml/small.mzML
//
// The mzXML files are written once into the temporary directory from FILE.mzML.

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/MzXMLFile.h>
#include <varnel/containers/IMSDataConsumer.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
  using Experiment = Varnel::MSExperiment<Varnel::Peak1D, Varnel::ChromatogramPeak>;

  // main fills these paths before the benchmarks run, because a registered benchmark function
  // receives only its State.
  std::string g_mzml;
  std::string g_mzxml;
  std::string g_mzxml_zlib;
  std::string g_out;

  /// Counts the peaks it is given and keeps nothing.
  class PeakCounter : public Varnel::Interfaces::IMSDataConsumer<Experiment>
  {
  public:
    void consumeSpectrum(SpectrumType& s) override { peaks += s.size(); }
    void consumeChromatogram(ChromatogramType&) override {}
    void setExpectedSize(std::uint64_t, std::uint64_t) override {}
    void setExperimentalSettings(const Varnel::ExperimentalSettings&) override {}
    std::uint64_t peaks = 0;
  };

  template <typename File>
  void stream(benchmark::State& state, const std::string& path)
  {
    std::uint64_t peaks = 0;
    for (auto _ : state)
    {
      // A new counter for each pass starts at zero, so adding its total afterwards counts no peak
      // twice.
      PeakCounter counter;
      File().transform(path, &counter);
      peaks += counter.peaks;
    }
    // The library divides this count by the time of the whole loop, so it has to cover all
    // iterations and not just one.
    state.SetItemsProcessed(std::int64_t(peaks));
  }

  void BM_StreamMzML(benchmark::State& state) { stream<Varnel::MzMLFile>(state, g_mzml); }
  void BM_StreamMzXML(benchmark::State& state) { stream<Varnel::MzXMLFile>(state, g_mzxml); }
  void BM_StreamMzXMLZlib(benchmark::State& state) { stream<Varnel::MzXMLFile>(state, g_mzxml_zlib); }

  void BM_StoreMzXML(benchmark::State& state)
  {
    // Loading comes before the loop and is therefore not timed.
    Experiment e;
    Varnel::MzMLFile().load(g_mzml, e);
    std::uint64_t peaks = 0;
    for (auto _ : state)
    {
      Varnel::MzXMLFile().store(g_out, e);
      // The sizes are added on every pass to match the repeated store: three passes over 1000
      // peaks report 3000.
      for (const auto& s : e) peaks += s.size();
    }
    state.SetItemsProcessed(std::int64_t(peaks));
  }
}

BENCHMARK(BM_StreamMzML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamMzXML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamMzXMLZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreMzXML)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
  g_mzml = "tests/data/mzml/small.mzML"; // run from the source tree
  // A first argument starting with "--" is left for the benchmark library, and the default input
  // stays. Otherwise the file is dropped by shifting argv: {prog, a.mzML, --x} becomes {a.mzML,
  // --x}, with the path in the program name's slot, which Initialize does not read as a flag.
  if (argc > 1 && std::strncmp(argv[1], "--", 2) != 0)
  {
    g_mzml = argv[1];
    --argc;
    ++argv;
  }
  // The process id keeps simultaneous runs from overwriting each other's files.
  const std::filesystem::path dir =
    std::filesystem::temp_directory_path() / ("varnel_mzxml_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  g_mzxml = (dir / "run.mzXML").string();
  g_mzxml_zlib = (dir / "run.zlib.mzXML").string();
  g_out = (dir / "out.mzXML").string();
  {
    // Both mzXML inputs must exist before the benchmarks start. The scope frees the experiment
    // first, so it does not occupy memory while they run.
    Experiment e;
    Varnel::MzMLFile().load(g_mzml, e);
    Varnel::MzXMLFile().store(g_mzxml, e);
    Varnel::MzXMLFile().store(g_mzxml_zlib, e, true);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(dir);
  return 0;
}
