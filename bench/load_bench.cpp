// Reading speed of MzMLFile::load against the floor of a Xerces-C SAX2 parse that does nothing,
// side by side on the same file, and the peak memory of a streaming transform.
//
//   load_bench FILE.mzML [google-benchmark flags]      time: floor vs load vs transform
//   load_bench --transform-rss FILE.mzML               peak resident memory of one transform (kB)
//   load_bench --once MODE FILE.mzML [RANGE]           one run of MODE (floor-raw, floor, load,
//       transform), for bench/paired.py to time as a whole process
//   load_bench [google-benchmark flags]                 the file from VARNEL_BENCH_FILE (bench/run.sh);
//       first the transform memory of it and of VARNEL_BENCH_FILE_LARGER, each in a fresh process

#include <varnel/FORMAT/DATAACCESS/IMSDataConsumer.h>
#include <varnel/FORMAT/HANDLERS/BinaryTextDiverter.h>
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

  // The floor a load can be held to: the same parser on the same stream the load parses, with the
  // array text diverted out of it, and a handler that only takes each diverted text and drops it.
  class DivertedFloorHandler : public xercesc::DefaultHandler
  {
  public:
    explicit DivertedFloorHandler(Varnel::Internal::BinaryTextDiverter& diverter) : diverter_(diverter) {}
    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                      const xercesc::Attributes& attributes) override
    {
      if (const XMLCh* id = attributes.getValue(Varnel::Internal::BinaryTextDiverter::attribute))
      {
        diverter_.take(id, text_);
        taken += text_.size();
      }
    }
    std::size_t taken = 0;

  private:
    Varnel::Internal::BinaryTextDiverter& diverter_;
    Varnel::String text_;
  };

  std::size_t divertedFloor(const std::string& file_name)
  {
    Varnel::Internal::XMLHandler::initializeParser();
    std::unique_ptr<xercesc::SAX2XMLReader> parser(xercesc::XMLReaderFactory::createXMLReader());
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
    Varnel::Internal::BinaryTextDiverter diverter;
    DivertedFloorHandler handler(diverter);
    parser->setContentHandler(&handler);
    parser->setErrorHandler(&handler);
    std::unique_ptr<xercesc::InputSource> source = diverter.source(Varnel::String(file_name));
    parser->parse(*source);
    return handler.taken;
  }

  void BM_DivertedFloor(benchmark::State& state)
  {
    for (auto _ : state) benchmark::DoNotOptimize(divertedFloor(g_file));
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

  // One run of a mode, timed from outside as a whole process (open, parse and exit included).
  int once(const std::string& mode, const std::string& file_name)
  {
    g_file = file_name;
    if (mode == "floor-raw")
    {
      Varnel::Internal::XMLHandler::initializeParser();
      std::unique_ptr<xercesc::SAX2XMLReader> parser(xercesc::XMLReaderFactory::createXMLReader());
      parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
      parser->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
      xercesc::DefaultHandler handler;
      parser->setContentHandler(&handler);
      parser->setErrorHandler(&handler);
      parser->parse(file_name.c_str());
    }
    else if (mode == "floor")
    {
      std::cout << divertedFloor(file_name) << " bytes of array text\n";
    }
    else if (mode == "load")
    {
      Varnel::MzMLFile file;
      Experiment exp;
      file.load(file_name, exp);
      std::cout << exp.size() << " spectra\n";
    }
    else if (mode == "transform")
    {
      Varnel::MzMLFile file;
      CountingConsumer consumer;
      file.transform(file_name, &consumer, false, true);
      std::cout << consumer.peaks << " peaks\n";
    }
    else
    {
      std::cerr << "unknown mode " << mode << "\n";
      return 1;
    }
    return 0;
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
  if (argc >= 4 && std::strcmp(argv[1], "--once") == 0)
  {
    // An optional fifth argument sets the smallest range a list is cut into for the threads.
    if (argc >= 5) Varnel::MzMLFile::setParallelRangeSize(std::stoul(argv[4]));
    return once(argv[2], argv[3]);
  }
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
  benchmark::RegisterBenchmark("DivertedFloor", BM_DivertedFloor)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MzMLFile::load", BM_Load)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MzMLFile::load/1thread", BM_LoadOneThread)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MzMLFile::transform", BM_Transform)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
