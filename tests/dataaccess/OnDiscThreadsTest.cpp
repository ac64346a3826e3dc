// One on-disc object shared by several threads gives what one thread reading alone gets. Also
// run under ThreadSanitizer (./dev.sh tsan).

#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/system/GzipOutputBuffer.h>

#include "DataAccessTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  constexpr int kThreads = 8;

  std::string gzipped(const std::string& plain)
  {
    std::ostringstream out;
    {
      GzipOutputBuffer buf(out, 6);
      std::ostream s(&buf);
      s.write(plain.data(), std::streamsize(plain.size()));
      s.flush();
      EXPECT_TRUE(buf.finish());
    }
    return out.str();
  }

  // What one item gives: its id, positions and intensities, flattened.
  struct Item
  {
    std::string id;
    std::vector<double> values;
    bool operator==(const Item& o) const { return id == o.id && values == o.values; }
  };

  Item spectrumOf(OnDiscMSExperiment<>& exp, std::size_t i)
  {
    MSSpectrum<Peak1D> s = exp.getSpectrum(i);
    Item item{s.getNativeID(), {s.getRetentionTime(), double(s.getMsLevel())}};
    for (const Peak1D& p : s) item.values.insert(item.values.end(), {p.getMZ(), double(p.getIntensity())});
    return item;
  }

  Item chromatogramOf(OnDiscMSExperiment<>& exp, std::size_t i)
  {
    MSChromatogram<ChromatogramPeak> c = exp.getChromatogram(i);
    Item item{c.getNativeID(), {}};
    for (const ChromatogramPeak& p : c) item.values.insert(item.values.end(), {p.getRT(), p.getIntensity()});
    return item;
  }

  Item rawOf(IndexedMzMLFile& file, bool spectrum, int i)
  {
    IndexedMzMLFile::RawRecordPtr r = spectrum ? file.getSpectrumById(i) : file.getChromatogramById(i);
    Item item{spectrum ? file.getSpectrumNativeId(i) : file.getChromatogramNativeId(i), {}};
    for (const auto& a : r->arrays) item.values.insert(item.values.end(), a->begin(), a->end());
    return item;
  }

  // Every item of the file through both readers, in one thread: spectra, then chromatograms,
  // each once by the experiment and once raw.
  std::vector<Item> readAlone(const std::string& path)
  {
    OnDiscMSExperiment<> exp;
    EXPECT_TRUE(exp.openFile(path));
    IndexedMzMLFile raw;
    raw.openFile(path);
    std::vector<Item> items;
    for (std::size_t i = 0; i < exp.getNrSpectra(); ++i) items.push_back(spectrumOf(exp, i));
    for (std::size_t i = 0; i < exp.getNrChromatograms(); ++i) items.push_back(chromatogramOf(exp, i));
    for (std::size_t i = 0; i < raw.getNrSpectra(); ++i) items.push_back(rawOf(raw, true, int(i)));
    for (std::size_t i = 0; i < raw.getNrChromatograms(); ++i) items.push_back(rawOf(raw, false, int(i)));
    return items;
  }

  // Threads that read every item of one shared pair of readers, each from another start, and
  // compare with `alone`; returns the number of items that differed or raised.
  int readShared(const std::string& path, const std::vector<Item>& alone)
  {
    OnDiscMSExperiment<> exp;
    EXPECT_TRUE(exp.openFile(path));
    IndexedMzMLFile raw;
    raw.openFile(path);
    const std::size_t ns = exp.getNrSpectra(), nc = exp.getNrChromatograms();
    const std::size_t total = 2 * (ns + nc);
    EXPECT_EQ(alone.size(), total);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
      threads.emplace_back([&, t] {
        for (std::size_t k = 0; k < total; ++k)
        {
          const std::size_t at = (k + std::size_t(t) * 7) % total;
          try
          {
            Item got;
            if (at < ns) got = spectrumOf(exp, at);
            else if (at < ns + nc) got = chromatogramOf(exp, at - ns);
            else if (at < 2 * ns + nc) got = rawOf(raw, true, int(at - ns - nc));
            else got = rawOf(raw, false, int(at - 2 * ns - nc));
            if (!(got == alone[at])) ++wrong;
          }
          catch (const std::exception&)
          {
            ++wrong;
          }
          // What is filled on first use, asked for beside the reads.
          if (k == std::size_t(t))
          {
            if (!exp.getMetaData() || exp.getMetaData()->getNrSpectra() != ns) ++wrong;
            if (!exp.getRunSettings()) ++wrong;
            if (ns > 0 && raw.findSpectrumByNativeId(alone[0].id) != 0) ++wrong;
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    return wrong;
  }
}

TEST(OnDiscThreads, SharedReadersGiveWhatOneThreadGets)
{
  QuietLog quiet; // the rebuilds warn
  const std::string tiny = slurp(mzml("tiny.pwiz.1.1.mzML"));
  // A wrong offset in the index: the first thread to use it rebuilds the index while others read.
  std::string wrong_index = tiny;
  const std::size_t entry = wrong_index.find("<offset idRef=\"scan=20\">");
  ASSERT_NE(entry, std::string::npos);
  const std::size_t digit = wrong_index.find('>', entry) + 1;
  wrong_index[digit] = wrong_index[digit] == '9' ? '8' : '9';

  const std::string small = slurp(mzml("small.mzML"));
  const struct
  {
    const char* name;
    std::string content;
  } cases[] = {
    {"plain", small},
    {"gzip", gzipped(small)},
    {"wrong index", wrong_index},
    {"gzip, wrong index", gzipped(wrong_index)},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Scratch file(c.content);
    const std::vector<Item> alone = readAlone(file.path);
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(readShared(file.path, alone), 0);
  }
}
