// Reading speed of MzMLFile::load against the floor of a Xerces-C SAX2 parse that does nothing,
// side by side on the same file, and the peak memory of a streaming transform.
//
//   load_bench FILE.mzML [google-benchmark flags]      time: floor vs load vs transform
//   load_bench --transform-rss FILE.mzML               peak resident memory of one transform (kB)
//   load_bench [google-benchmark flags]                 the file from VARNEL_BENCH_FILE (bench/run.sh);
//       first the transform memory of it and of VARNEL_BENCH_FILE_LARGER, each in a fresh process

#include <varnel/FORMAT/DATAACCESS/IMSDataConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/xml/XMLHandler.h>

#include <benchmark/benchmark.h>

#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace
{
  using Experiment = Varnel::MSExperiment<Varnel::Peak1D, Varnel::ChromatogramPeak>;

  std::string g_file;

  // The floor: the same parser, a handler with every callback empty.
  void BM_SaxFloor(benchmark::State& state)
  {
    Varnel::Internal::XMLHandler::initializeParser();
    for (auto _ : state)
    {
      std::unique_ptr<xercesc::SAX2XMLReader> parser(xercesc::XMLReaderFactory::createXMLReader());
      parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
      parser->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
      xercesc::DefaultHandler handler;
      parser->setContentHandler(&handler);
      parser->setErrorHandler(&handler);
      parser->parse(g_file.c_str());
    }
  }

  void BM_Load(benchmark::State& state)
  {
    for (auto _ : state)
    {
      Varnel::MzMLFile file;
      Experiment exp;
      file.load(g_file, exp);
      benchmark::DoNotOptimize(exp.size());
    }
  }

  // The same load with the arrays decoded on the calling thread alone: what the worker pool gains.
  void BM_LoadOneThread(benchmark::State& state)
  {
    Varnel::WorkerPool::setThreadCount(1);
    BM_Load(state);
    Varnel::WorkerPool::setThreadCount(0);
  }

  class CountingConsumer : public Varnel::Interfaces::IMSDataConsumer<Experiment>
  {
  public:
    void consumeSpectrum(Varnel::MSSpectrum<Varnel::Peak1D>& s) override { peaks += s.size(); }
    void consumeChromatogram(Varnel::MSChromatogram<Varnel::ChromatogramPeak>& c) override { peaks += c.size(); }
    void setExpectedSize(std::uint64_t, std::uint64_t) override {}
    void setExperimentalSettings(const Varnel::ExperimentalSettings&) override {}
    std::size_t peaks = 0;
  };

  void BM_Transform(benchmark::State& state)
  {
    for (auto _ : state)
    {
      Varnel::MzMLFile file;
      CountingConsumer consumer;
      file.transform(g_file, &consumer, false, true);
      benchmark::DoNotOptimize(consumer.peaks);
    }
  }

  int transformRss(const std::string& file_name)
  {
    Varnel::MzMLFile file;
    CountingConsumer consumer;
    file.transform(file_name, &consumer);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cout << "transform " << file_name << ": " << consumer.peaks << " peaks, peak RSS " << usage.ru_maxrss
              << " kB\n";
    return 0;
  }

  // Runs `load_bench --transform-rss file` in a fresh process, so that nothing measured before
  // inflates its peak memory.
  void transformRssInChild(const char* self, const char* file_name)
  {
    const pid_t pid = fork();
    if (pid == 0)
    {
      execl(self, self, "--transform-rss", file_name, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0)
    {
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
}

int main(int argc, char** argv)
{
  if (argc >= 3 && std::strcmp(argv[1], "--transform-rss") == 0) return transformRss(argv[2]);
  if (argc >= 2 && argv[1][0] != '-')
  {
    g_file = argv[1];
    // Hand the remaining arguments to the benchmark library.
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  else if (const char* file = std::getenv("VARNEL_BENCH_FILE"))
  {
    g_file = file;
    transformRssInChild("/proc/self/exe", file);
    if (const char* larger = std::getenv("VARNEL_BENCH_FILE_LARGER")) transformRssInChild("/proc/self/exe", larger);
  }
  else
  {
    std::cerr << "usage: load_bench FILE.mzML [benchmark flags] | load_bench --transform-rss FILE.mzML\n";
    return 1;
  }
  benchmark::RegisterBenchmark("SaxFloor", BM_SaxFloor)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MzMLFile::load", BM_Load)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MzMLFile::load/1thread", BM_LoadOneThread)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MzMLFile::transform", BM_Transform)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
