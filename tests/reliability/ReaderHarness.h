#pragma once
// Runs one file through each of the library's readers and records what came out: the spectra
// (native id, m/z and intensity values), the warnings, and the exception that ended reading.
// Only library exceptions are caught; anything else escapes and fails the test.

#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Varnel::Test
{
  inline std::string sharedMzML(const std::string& name) { return std::string(VARNEL_TEST_DATA_DIR) + "/mzml/" + name; }

  inline std::string slurp(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  /// `text` with the first `from` replaced; the test fails when `from` is not there.
  inline std::string replaced(std::string text, const std::string& from, const std::string& to)
  {
    const std::size_t p = text.find(from);
    EXPECT_NE(p, std::string::npos) << "fixture text not found: " << from;
    if (p != std::string::npos) text.replace(p, from.size(), to);
    return text;
  }

  /// A scratch file that disappears with the object.
  class ScratchFile
  {
  public:
    explicit ScratchFile(const std::string& content, const std::string& suffix = ".mzML")
    {
      static std::atomic<int> n{0};
      path_ = (std::filesystem::temp_directory_path() /
               ("varnel_rel_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + suffix))
                .string();
      std::ofstream(path_, std::ios::binary) << content;
    }
    ~ScratchFile() { std::filesystem::remove(path_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
  };

  /// Collects log lines while alive instead of printing them.
  class LogCatcher
  {
  public:
    LogCatcher()
    {
      previous_ = Log::setSink([this](Log::Level, const std::string& m) { lines.push_back(m); });
    }
    ~LogCatcher() { Log::setSink(previous_); }
    std::vector<std::string> lines;

  private:
    Log::Sink previous_;
  };

  enum class Reader
  {
    Load,
    Transform,
    /// transform without the counting pass and with a data pool of one: every spectrum reaches
    /// the consumer as it ends, so partial results of a failing file are seen.
    Streaming,
    Indexed,
    OnDisc
  };

  inline const char* readerName(Reader r)
  {
    switch (r)
    {
      case Reader::Load: return "MzMLFile::load";
      case Reader::Transform: return "MzMLFile::transform";
      case Reader::Streaming: return "MzMLFile::transform, one pass, pool of one";
      case Reader::Indexed: return "IndexedMzMLFile";
      default: return "OnDiscMSExperiment";
    }
  }

  struct ReadSpectrum
  {
    std::string id;
    std::vector<double> mz;
    std::vector<double> intensity;
  };

  struct ReadResult
  {
    /// The exception that ended reading (load, transform, or opening the indexed file); empty
    /// when reading finished.
    std::string failure;
    /// Exceptions of single indexed reads.
    std::vector<std::string> item_failures;
    std::vector<ReadSpectrum> spectra;
    std::size_t chromatograms = 0;
    std::vector<std::string> warnings;
    bool opened = true;
    /// Why the indexed reader could not open the file (getParsingError).
    std::string open_error;
  };

  namespace Detail
  {
    inline ReadSpectrum fromSpectrum(const MSSpectrum<Peak1D>& s)
    {
      ReadSpectrum r;
      r.id = s.getNativeID();
      for (const Peak1D& p : s)
      {
        r.mz.push_back(p.getMZ());
        r.intensity.push_back(p.getIntensity());
      }
      return r;
    }

    class CollectingConsumer : public Interfaces::IMSDataConsumer<MzMLFile::MapType>
    {
    public:
      explicit CollectingConsumer(ReadResult& r) : result_(r) {}
      void consumeSpectrum(SpectrumType& s) override { result_.spectra.push_back(fromSpectrum(s)); }
      void consumeChromatogram(ChromatogramType&) override { ++result_.chromatograms; }
      void setExpectedSize(std::uint64_t, std::uint64_t) override {}
      void setExperimentalSettings(const ExperimentalSettings&) override {}

    private:
      ReadResult& result_;
    };
  }

  inline ReadResult readWith(Reader reader, const std::string& path, const PeakFileOptions& options = {})
  {
    ReadResult result;
    LogCatcher log;
    try
    {
      if (reader == Reader::Load)
      {
        MzMLFile file;
        file.setOptions(options);
        MzMLFile::MapType exp;
        file.load(path, exp);
        for (const auto& s : exp) result.spectra.push_back(Detail::fromSpectrum(s));
        result.chromatograms = exp.getNrChromatograms();
      }
      else if (reader == Reader::Transform || reader == Reader::Streaming)
      {
        MzMLFile file;
        file.setOptions(options);
        if (reader == Reader::Streaming) file.getOptions().setMaxDataPoolSize(1);
        Detail::CollectingConsumer consumer(result);
        file.transform(path, &consumer, false, reader == Reader::Streaming);
      }
      else if (reader == Reader::OnDisc)
      {
        OnDiscMSExperiment<> exp;
        result.opened = false;
        result.opened = exp.openFile(path);
        for (std::uint64_t i = 0; result.opened && i < exp.getNrSpectra(); ++i)
        {
          try
          {
            result.spectra.push_back(Detail::fromSpectrum(exp.getSpectrum(i)));
          }
          catch (const Exception::BaseException& e)
          {
            result.item_failures.push_back(e.what());
          }
        }
        for (std::uint64_t i = 0; result.opened && i < exp.getNrChromatograms(); ++i)
        {
          try
          {
            exp.getChromatogram(i);
            ++result.chromatograms;
          }
          catch (const Exception::BaseException& e)
          {
            result.item_failures.push_back(e.what());
          }
        }
      }
      else
      {
        IndexedMzMLFile file;
        result.opened = false; // also when opening raises
        file.openFile(path);
        result.opened = file.getParsingSuccess();
        if (!result.opened) result.open_error = file.getParsingError();
        for (std::size_t i = 0; result.opened && i < file.getNrSpectra(); ++i)
        {
          try
          {
            IndexedMzMLFile::RawRecordPtr rec = file.getSpectrumById(static_cast<int>(i));
            result.spectra.push_back({file.getSpectrumNativeId(static_cast<int>(i)), *rec->arrays.at(0),
                                      *rec->arrays.at(1)});
          }
          catch (const Exception::BaseException& e)
          {
            result.item_failures.push_back(e.what());
          }
        }
        for (std::size_t i = 0; result.opened && i < file.getNrChromatograms(); ++i)
        {
          try
          {
            file.getChromatogramById(static_cast<int>(i));
            ++result.chromatograms;
          }
          catch (const Exception::BaseException& e)
          {
            result.item_failures.push_back(e.what());
          }
        }
      }
    }
    catch (const Exception::BaseException& e)
    {
      result.failure = e.what();
      if (result.failure.empty()) result.failure = "(library exception without message)";
    }
    result.warnings = log.lines;
    return result;
  }

  /// Every exception names the file it was reading.
  inline void expectFailuresNameFile(const ReadResult& r, const std::string& path)
  {
    if (!r.failure.empty()) { EXPECT_NE(r.failure.find(path), std::string::npos) << r.failure; }
    for (const std::string& f : r.item_failures) { EXPECT_NE(f.find(path), std::string::npos) << f; }
  }

  /// Every spectrum that came out is one of the reference's, with its values unchanged.
  inline void expectSubsetOf(const ReadResult& r, const std::vector<ReadSpectrum>& reference)
  {
    std::map<std::string, const ReadSpectrum*> by_id;
    for (const ReadSpectrum& s : reference) by_id[s.id] = &s;
    for (const ReadSpectrum& s : r.spectra)
    {
      auto it = by_id.find(s.id);
      if (it == by_id.end())
      {
        ADD_FAILURE() << "spectrum '" << s.id << "' is not in the intact file";
        continue;
      }
      EXPECT_EQ(s.mz, it->second->mz) << s.id;
      EXPECT_EQ(s.intensity, it->second->intensity) << s.id;
    }
  }
}
