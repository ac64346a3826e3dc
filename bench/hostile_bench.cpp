// Time and peak memory of the inputs that used to cost quadratic time, each at one and four
// times its size: linear work shows a ratio near 4 between the two rows.
//
//   hostile_bench [ignored arguments]
//
// Each case runs in a child process of its own, so that the peak resident set size (from wait4)
// is the case's alone. The inputs are made in a scratch directory and removed afterwards.
#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/datastructures/Param.h>
#include <varnel/core/format/ParamXMLFile.h>
#ifdef VARNEL_BENCH_GUI
#include <varnel/gui/ParamTreeModel.h>
#endif

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace
{
  namespace fs = std::filesystem;
  using Varnel::String;

  fs::path g_scratch;

  std::string write(const std::string& name, const std::string& content)
  {
    const fs::path path = g_scratch / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  /// A small mzML document (one spectrum, no index) with `inside` put into the spectrum's tag
  /// or after it.
  std::string mzml(const std::string& in_tag, const std::string& after)
  {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">"
           "<cvList count=\"1\"><cv id=\"MS\" fullName=\"PSI-MS\" URI=\"x\"/></cvList>"
           "<fileDescription><fileContent/></fileDescription>"
           "<softwareList count=\"1\"><software id=\"s\" version=\"1\"/></softwareList>"
           "<instrumentConfigurationList count=\"1\"><instrumentConfiguration id=\"i\"/></instrumentConfigurationList>"
           "<dataProcessingList count=\"1\"><dataProcessing id=\"d\"/></dataProcessingList>"
           "<run id=\"r\" defaultInstrumentConfigurationRef=\"i\"><spectrumList count=\"1\" defaultDataProcessingRef=\"d\">"
           "<spectrum index=\"0\" id=\"s=0\" defaultArrayLength=\"0\"" +
           in_tag + "></spectrum>" + after + "</spectrumList></run></mzML>\n";
  }

  void quietly(const std::function<void()>& work)
  {
    Varnel::Log::setSink([](Varnel::Log::Level, const std::string&) {});
    try
    {
      work();
    }
    catch (const Varnel::Exception::BaseException&)
    {
      // refusing is a result too
    }
  }

  /// Runs `work` in a child process; prints its time and peak resident set size.
  void measure(const char* what, long size, const std::function<void()>& work)
  {
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0)
    {
      quietly(work);
      std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("| %-46s | %9ld | %8.3f s | %8.1f MB |\n", what, size, seconds, double(usage.ru_maxrss) / 1024.0);
  }

  void attributes(long n)
  {
    std::string many;
    for (long i = 0; i < n; ++i) many += " a" + std::to_string(i) + "=\"1\"";
    const std::string path = write("attributes.mzML", mzml(many, ""));
    measure("load: attributes on one element", n, [&] {
      Varnel::MzMLFile::MapType exp;
      Varnel::MzMLFile().load(path, exp);
    });
  }

  void rebuild(const char* what, long megabytes, const std::string& start)
  {
    const std::string path = write("rebuild.mzML", mzml("", start + std::string(std::size_t(megabytes) << 20, 'x')));
    measure(what, megabytes, [&] { Varnel::IndexedMzMLFile().openFile(path); });
  }

  /// A transform (its counting pass included) of a document with one long attribute value
  /// among its spectra: linear up to the limit on attribute values, refused at once past it.
  void longValue(const char* what, long megabytes)
  {
    const std::string path =
      write("value.mzML", mzml("", "<userParam name=\"a\" value=\"" + std::string(std::size_t(megabytes) << 20, 'x') + "\"/>"));
    struct Drop : Varnel::Interfaces::IMSDataConsumer<Varnel::MzMLFile::MapType>
    {
      void consumeSpectrum(SpectrumType&) override {}
      void consumeChromatogram(ChromatogramType&) override {}
      void setExpectedSize(std::uint64_t, std::uint64_t) override {}
      void setExperimentalSettings(const Varnel::ExperimentalSettings&) override {}
    };
    measure(what, megabytes, [&] {
      Drop drop;
      Varnel::MzMLFile().transform(path, &drop);
    });
  }

  /// A parameter file of `entries` entries in one section, or nested `depth` sections deep.
  std::string paramFile(long entries, long depth)
  {
    std::string text = "<?xml version=\"1.0\"?>\n<varnel-parameters format=\"1\">";
    for (long d = 0; d < depth; ++d) text += "<section name=\"s" + std::to_string(d) + "\">";
    for (long e = 0; e < entries; ++e) text += "<entry name=\"e" + std::to_string(e) + "\" type=\"int\" value=\"1\"/>";
    for (long d = 0; d < depth; ++d) text += "</section>";
    return text + "</varnel-parameters>\n";
  }

  Varnel::Param paramOf(long entries, long depth)
  {
    Varnel::Param p;
    String prefix;
    for (long d = 0; d < depth; ++d) prefix += "s" + std::to_string(d) + ":";
    for (long e = 0; e < entries; ++e) p.setValue(prefix + "e" + std::to_string(e), 1);
    return p;
  }

  void paramReader(const char* what, long entries, long depth, long size)
  {
    const std::string path = write("params.xml", paramFile(entries, depth));
    measure(what, size, [&] {
      Varnel::Param p;
      Varnel::ParamXMLFile().load(path, p);
    });
  }

#ifdef VARNEL_BENCH_GUI
  void editor(const char* what, long entries, long depth, long size)
  {
    const Varnel::Param param = paramOf(entries, depth);
    measure(what, size, [&] {
      Varnel::Internal::ParamTreeModel model;
      model.setParam(param);
      // What a view asks of every row once: walk the tree, show each cell.
      std::vector<QModelIndex> pending{QModelIndex()};
      while (!pending.empty())
      {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        for (int row = 0; row < model.rowCount(parent); ++row)
        {
          for (int column = 0; column < Varnel::Internal::ParamTreeModel::COLUMN_COUNT; ++column)
          {
            model.data(model.index(row, column, parent), Qt::DisplayRole);
            model.data(model.index(row, column, parent), Qt::FontRole);
          }
          pending.push_back(model.index(row, 0, parent));
        }
      }
    });
  }
#endif
}

int main()
{
  g_scratch = fs::temp_directory_path() / ("varnel_hostile_bench_" + std::to_string(::getpid()));
  fs::create_directories(g_scratch);
  std::printf("| %-46s | %9s | %10s | %11s |\n|---|---|---|---|\n", "case", "size", "time", "peak RSS");
  for (long n : {50000L, 200000L}) attributes(n);
  for (long mb : {16L, 64L}) rebuild("index rebuild: unterminated comment (MB)", mb, "<!-- ");
  for (long mb : {16L, 64L}) rebuild("index rebuild: unterminated attribute (MB)", mb, "<userParam name=\"a\" value=\"");
  for (long mb : {2L, 8L}) longValue("transform: one attribute value (MB)", mb);
  for (long mb : {64L, 256L}) longValue("transform: an attribute value past its limit (MB)", mb);
  for (long n : {5000L, 20000L}) paramReader("parameter file reader: entries in a section", n, 0, n);
  for (long d : {1000L, 4000L}) paramReader("parameter file reader: nesting depth", 1, d, d);
#ifdef VARNEL_BENCH_GUI
  for (long n : {5000L, 20000L}) editor("parameter editor model: entries in a section", n, 0, n);
  for (long d : {1000L, 4000L}) editor("parameter editor model: nesting depth", 1, d, d);
#endif
  fs::remove_all(g_scratch);
  return 0;
}
