// Arrays whose values are kept in another file (imzML's .ibd) are refused on every reading path:
// read as they are, they would be spectra without peaks, and a rewrite would lose the data.

#include "ReadTestSupport.h"

#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/WorkerPool.h>

#include <gmock/gmock.h>

#include <functional>
#include <regex>

using namespace Varnel;
using namespace ReadTest;
using ::testing::HasSubstr;

namespace
{
  std::string externalFixture() { return std::string(VARNEL_TEST_FIXTURES_DIR) + "/external/imzml_like.mzML"; }

  std::string slurp(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  /// The fixture marks each array twice: "external data" in its parameter group, and offset and
  /// lengths of its own. Either mark alone is enough to refuse it.
  struct Variant
  {
    const char* name;
    const char* drop; ///< a regular expression of markup taken out of the fixture
  };
  const Variant kVariants[] = {
    {"both marks", ""},
    {"only the group's term", "<cvParam cvRef=\"IMS\" accession=\"IMS:100010[234]\"[^>]*>"},
    {"only the array's own terms", "<cvParam cvRef=\"IMS\" accession=\"IMS:1000101\"[^>]*>"},
  };

  struct ThreadCount
  {
    explicit ThreadCount(unsigned n) { WorkerPool::setThreadCount(n); }
    ~ThreadCount() { WorkerPool::setThreadCount(0); }
  };

  void expectRefused(const std::string& path, const std::function<void()>& read)
  {
    try
    {
      read();
      ADD_FAILURE() << "read without an error";
    }
    catch (const Exception::BaseException& e)
    {
      EXPECT_THAT(e.what(), HasSubstr("external binary data (imzML)"));
      EXPECT_THAT(e.what(), HasSubstr(path));
    }
  }
}

TEST(ExternalData, EveryReadingPathRefusesArraysKeptElsewhere)
{
  {
    // The fixture is read in pieces on several threads: its twin without the marks (each made a
    // comment as long, so that the index stays right) is.
    const std::string path = ::testing::TempDir() + "external_unmarked.mzML";
    std::string text = slurp(externalFixture());
    const std::regex mark("<cvParam cvRef=\"IMS\" accession=\"IMS:10001[0-9][0-9]\"[^>]*>");
    for (std::smatch m; std::regex_search(text, m, mark);)
      text.replace(static_cast<std::size_t>(m.position()), m.length(), "<!--" + std::string(m.length() - 7, ' ') + "-->");
    std::ofstream(path, std::ios::binary) << text;
    LogRecorder quiet;
    ThreadCount threads(4);
    MzMLFile::setParallelRangeSize(1);
    const std::uint64_t before = MzMLFile::parallelRanges();
    Experiment e;
    MzMLFile().load(path, e);
    MzMLFile::setParallelRangeSize(0);
    EXPECT_GT(MzMLFile::parallelRanges(), before);
    EXPECT_EQ(e.size(), 2u);
  }

  for (const Variant& v : kVariants)
  {
    SCOPED_TRACE(v.name);
    const std::string path = ::testing::TempDir() + "external_" + std::to_string(&v - kVariants) + ".mzML";
    std::string text = slurp(externalFixture());
    if (*v.drop) text = std::regex_replace(text, std::regex(v.drop), "");
    std::ofstream(path, std::ios::binary) << text;
    LogRecorder quiet;

    expectRefused(path, [&] {
      Experiment e;
      MzMLFile().load(path, e);
    });
    expectRefused(path, [&] {
      // Spread over threads in pieces, where the index allows it.
      ThreadCount threads(4);
      MzMLFile::setParallelRangeSize(1);
      Experiment e;
      try
      {
        MzMLFile().load(path, e);
      }
      catch (...)
      {
        MzMLFile::setParallelRangeSize(0);
        throw;
      }
      MzMLFile::setParallelRangeSize(0);
    });
    expectRefused(path, [&] {
      RecordingConsumer consumer;
      MzMLFile().transform(path, &consumer);
    });
    expectRefused(path, [&] {
      OnDiscMSExperiment<> on_disc;
      on_disc.openFile(path);
      on_disc.getSpectrum(0);
    });
    expectRefused(path, [&] {
      IndexedMzMLFile index;
      index.openFile(path);
      index.getSpectrumById(1);
    });
  }
}
