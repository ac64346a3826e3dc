// varnel convert IN OUT | IN... -o DIR|FILE|-: streams each file through the writing consumer,
// with the reading filters and the writing encodings of the library's options.
#include "Common.h"
#include "Subcommands.h"

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/FileFormat.h>
#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/MGFFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/MzXMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/VersionInfo.h>
#include <varnel/core/metadata/CVTermTables.h>
#include <varnel/core/system/AtomicOutputFile.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varnel::Cli
{
  namespace
  {
    struct ConvertOptions
    {
      std::vector<std::string> files;
      std::string output;
      bool gzip = false;
      std::string index_text, scan_text;
      std::vector<std::string> ids;
      NumberList indexes, scans;
      CommonOptions common;
      bool zlib = false;
      std::vector<std::string> numpress;
      bool bits32 = false, bits64 = false;
      bool no_index = false;
      std::vector<int> ms_levels;
      std::string rt, mz;
      double intensity_min = std::numeric_limits<double>::quiet_NaN();
      bool sort = false;

      bool subset() const { return !indexes.empty() || !scans.empty() || !ids.empty(); }
    };

    /// One conversion: where from and to, as given and as opened.
    struct Job
    {
      std::string input, output; ///< as named on the command line ("-" for standard input or output)
      std::string read_path;     ///< the input's path, a temporary copy for standard input
    };

    struct Written
    {
      std::uint64_t spectra = 0, chromatograms = 0, bytes = 0;
    };

    // "MIN:MAX" with either side empty for no bound.
    DInterval<1> parseRange(const std::string& text, const char* what)
    {
      const std::size_t colon = text.find(':');
      if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
        throw CLI::ValidationError(std::string(what) + ": '" + text + "' is not MIN:MAX");
      auto bound = [&](const std::string& part, double fallback) {
        if (part.empty()) return fallback;
        std::size_t used = 0;
        double v = 0;
        try
        {
          v = std::stod(part, &used);
        }
        catch (const std::exception&)
        {
          used = 0;
        }
        if (used != part.size() || !std::isfinite(v))
          throw CLI::ValidationError(std::string(what) + ": '" + part + "' is not a number");
        return v;
      };
      const double lo = bound(text.substr(0, colon), -std::numeric_limits<double>::max());
      const double hi = bound(text.substr(colon + 1), std::numeric_limits<double>::max());
      if (lo > hi) throw CLI::ValidationError(std::string(what) + ": '" + text + "' has MIN above MAX");
      return DInterval<1>(DPosition<1>(lo), DPosition<1>(hi));
    }

    // Forwards to the writer and draws the progress. With guess_header, the writer's header is
    // written from the run settings and the first item, taken to stand for all: the run's
    // processing, source files and arrays are those of the first item, its scan modes those the
    // file declares. The writer tells afterwards whether that held for every item.
    class ProgressConsumer : public MzMLFile::Consumer
    {
    public:
      ProgressConsumer(MSDataWritingConsumer& writer, Progress& progress, bool guess_header) :
        writer_(writer), progress_(progress), guess_header_(guess_header)
      {
      }
      void consumeSpectrum(SpectrumType& s) override
      {
        if (guess_header_) guessHeader_(&s, nullptr);
        writer_.consumeSpectrum(s);
        progress_.update();
      }
      void consumeChromatogram(ChromatogramType& c) override
      {
        if (guess_header_) guessHeader_(nullptr, &c);
        writer_.consumeChromatogram(c);
        progress_.update();
      }
      void setExpectedSize(std::uint64_t spectra, std::uint64_t chromatograms) override
      {
        writer_.setExpectedSize(spectra, chromatograms);
        expected_spectra_ = spectra;
        expected_chromatograms_ = chromatograms;
      }
      void setExperimentalSettings(const ExperimentalSettings& settings) override
      {
        writer_.setExperimentalSettings(settings);
        settings_ = settings;
      }
      /// Whether the document written is the one a header read from the whole file gives.
      bool wroteTrueDocument() const
      {
        return writer_.headerMatchesItems() && writer_.getNrSpectraWritten() == expected_spectra_ &&
               writer_.getNrChromatogramsWritten() == expected_chromatograms_;
      }

    private:
      void guessHeader_(const SpectrumType* spectrum, const ChromatogramType* chromatogram)
      {
        guess_header_ = false;
        auto run = std::make_shared<MzMLFile::MapType>();
        run->getExperimentalSettings() = settings_;
        if (chromatogram != nullptr)
        {
          run->addChromatogram(*chromatogram);
          writer_.setHeaderExperiment(run);
          return;
        }
        SpectrumType first = *spectrum;
        first.clear();
        run->addSpectrum(first);
        // One stand-in more for each other scan mode the file declares to hold.
        std::set<int> modes = {static_cast<int>(first.getInstrumentSettings().getScanMode())};
        for (const String& accession : settings_.getFileContent())
        {
          for (const CVTermRow& row : CVTermTables::scanMode())
          {
            if (accession != row.accession || !modes.insert(row.value).second) continue;
            SpectrumType other = first;
            other.getFloatArrays().clear();
            other.getInstrumentSettings().setScanMode(static_cast<InstrumentSettings::ScanMode>(row.value));
            run->addSpectrum(std::move(other));
          }
        }
        writer_.setHeaderExperiment(run);
      }

      MSDataWritingConsumer& writer_;
      Progress& progress_;
      bool guess_header_;
      ExperimentalSettings settings_;
      std::uint64_t expected_spectra_ = 0, expected_chromatograms_ = 0;
    };

    // Keeps the metadata of what the reading filters let through (peaks are not read), so
    // the header can be written for the whole run, as a store of the loaded run would.
    class MetadataConsumer : public MzMLFile::Consumer
    {
    public:
      void consumeSpectrum(SpectrumType& s) override { run->addSpectrum(std::move(s)); }
      void consumeChromatogram(ChromatogramType& c) override { run->addChromatogram(std::move(c)); }
      void setExpectedSize(std::uint64_t, std::uint64_t) override {}
      void setExperimentalSettings(const ExperimentalSettings& s) override { run->getExperimentalSettings() = s; }
      std::shared_ptr<MzMLFile::MapType> run = std::make_shared<MzMLFile::MapType>();
    };


    // Lets through the spectra chosen by --index, --scan and --id (by native id: positions and
    // scan numbers are turned into ids before, on the whole file).
    class SubsetConsumer : public MzMLFile::Consumer
    {
    public:
      SubsetConsumer(MzMLFile::Consumer& next, const std::unordered_set<std::string>& chosen) :
        next_(next), chosen_(chosen)
      {
      }
      void consumeSpectrum(SpectrumType& s) override
      {
        if (chosen_.count(s.getNativeID()) != 0) next_.consumeSpectrum(s);
      }
      void consumeChromatogram(ChromatogramType& c) override { next_.consumeChromatogram(c); }
      void setExpectedSize(std::uint64_t spectra, std::uint64_t chromatograms) override
      {
        next_.setExpectedSize(std::min<std::uint64_t>(spectra, chosen_.size()), chromatograms);
      }
      void setExperimentalSettings(const ExperimentalSettings& s) override { next_.setExperimentalSettings(s); }

    private:
      MzMLFile::Consumer& next_;
      const std::unordered_set<std::string>& chosen_;
    };

    bool isMzML(FileFormat::Type type) { return type != FileFormat::Type::MzXML && type != FileFormat::Type::MGF; }

    // Applies the reading filters to a reader that has no options (mzXML): levels and time
    // keep a spectrum or not, m/z and intensity keep peaks, with the bounds [min, max) of mzML.
    class FilterConsumer : public MzMLFile::Consumer
    {
    public:
      FilterConsumer(MzMLFile::Consumer& next, const PeakFileOptions& options) : next_(next), options_(options) {}
      void consumeSpectrum(SpectrumType& s) override
      {
        if (options_.hasMSLevels() && !options_.containsMSLevel(int(s.getMsLevel()))) return;
        if (options_.hasRTRange() && !inRange(options_.getRTRange(), s.getRetentionTime())) return;
        if (options_.hasMZRange() || options_.hasIntensityRange())
        {
          const auto out = [&](const Peak1D& p) {
            return (options_.hasMZRange() && !inRange(options_.getMZRange(), p.getMZ())) ||
                   (options_.hasIntensityRange() && !inRange(options_.getIntensityRange(), p.getIntensity()));
          };
          s.erase(std::remove_if(s.begin(), s.end(), out), s.end());
        }
        if (options_.getSortSpectraByMZ()) s.sortByPosition();
        next_.consumeSpectrum(s);
      }
      void consumeChromatogram(ChromatogramType& c) override { next_.consumeChromatogram(c); }
      void setExpectedSize(std::uint64_t spectra, std::uint64_t chromatograms) override
      {
        next_.setExpectedSize(spectra, chromatograms);
      }
      void setExperimentalSettings(const ExperimentalSettings& s) override { next_.setExperimentalSettings(s); }

    private:
      // A value that is not a number is outside no range, as mzML's reader has it.
      static bool inRange(const DInterval<1>& range, double v)
      {
        return !(v < range.lowerCorner()[0] || v >= range.upperCorner()[0]);
      }
      MzMLFile::Consumer& next_;
      const PeakFileOptions& options_;
    };

    // Streams a file of any format into `consumer`, with the reading filters of `options`.
    void readInto(FileFormat::Type type, const std::string& path, const PeakFileOptions& options, MzMLFile::Consumer& consumer)
    {
      if (type == FileFormat::Type::MzXML)
      {
        MzXMLFile file;
        FilterConsumer filter(consumer, options);
        file.transform(path, &filter);
      }
      else if (type == FileFormat::Type::MGF)
      {
        MGFFile file;
        file.setOptions(options);
        file.transform(path, &consumer);
      }
      else
      {
        MzMLFile file;
        file.setOptions(options);
        file.transform(path, &consumer, false, false);
      }
    }

    // The native ids of the spectra chosen, from one pass over the metadata of every spectrum.
    std::unordered_set<std::string> chosenIds(const ConvertOptions& o, const Job& job, FileFormat::Type type)
    {
      class Ids : public MzMLFile::Consumer
      {
      public:
        void consumeSpectrum(SpectrumType& s) override { ids.push_back(s.getNativeID()); }
        void consumeChromatogram(ChromatogramType&) override {}
        void setExpectedSize(std::uint64_t, std::uint64_t) override {}
        void setExperimentalSettings(const ExperimentalSettings&) override {}
        std::vector<std::string> ids;
      } all;
      PeakFileOptions options;
      options.setFillData(false);
      if (isMzML(type))
      {
        MzMLFile file;
        file.setOptions(options);
        file.transform(job.read_path, &all, true, false);
      }
      else readInto(type, job.read_path, options, all);

      const std::set<std::string> named(o.ids.begin(), o.ids.end());
      std::unordered_set<std::string> chosen;
      for (std::size_t i = 0; i < all.ids.size(); ++i)
      {
        const std::string& id = all.ids[i];
        const long long scan = IndexedMzMLFile::scanNumberOf(id);
        if (o.indexes.contains(i) || (scan >= 0 && o.scans.contains(std::uint64_t(scan))) || named.count(id) != 0)
          chosen.insert(id);
      }
      // A mistyped id would otherwise give a smaller file without a word.
      for (const std::string& id : named)
        if (chosen.count(id) == 0) Log::warning("no spectrum with native id '" + id + "' in '" + job.input + "'");
      return chosen;
    }

    // The library options a convert command line stands for (reading filters and writing).
    PeakFileOptions convertOptions(const ConvertOptions& o)
  {
    PeakFileOptions options;
    options.setWriteIndex(!o.no_index);
    options.setCompression(o.zlib);
    if (o.bits32)
    {
      options.setMz32Bit(true);
      options.setIntensity32Bit(true);
    }
    if (o.bits64)
    {
      options.setMz32Bit(false);
      options.setIntensity32Bit(false);
    }
    for (const std::string& np : o.numpress)
    {
      MSNumpressCoder::NumpressConfig config;
      config.estimate_fixed_point = true;
      if (np == "linear")
      {
        config.np_compression = MSNumpressCoder::LINEAR;
        options.setNumpressConfigurationMassTime(config);
      }
      else
      {
        config.np_compression = np == "pic" ? MSNumpressCoder::PIC : MSNumpressCoder::SLOF;
        options.setNumpressConfigurationIntensity(config);
      }
    }
    if (!o.ms_levels.empty()) options.setMSLevels(o.ms_levels);
    if (!o.rt.empty()) options.setRTRange(parseRange(o.rt, "--rt"));
    if (!o.mz.empty()) options.setMZRange(parseRange(o.mz, "--mz"));
    if (!std::isnan(o.intensity_min))
      options.setIntensityRange(DInterval<1>(DPosition<1>(o.intensity_min), DPosition<1>(std::numeric_limits<double>::max())));
    options.setSortSpectraByMZ(o.sort);
    options.setSortChromatogramsByRT(o.sort);
    return options;
  }

    // What the command did, as the processing step of this program that every item written
    // names: a converter's own step, with the filters it applied as parameters.
    DataProcessing convertStep(const ConvertOptions& o)
    {
      DataProcessing step;
      step.setSoftware(Software("Varnel", VersionInfo::getVersion()));
      std::set<DataProcessing::ProcessingAction> actions = {DataProcessing::CONVERSION_MZML};
      const auto parameter = [&](const char* option, const String& value) {
        step.setMetaValue(String("varnel convert ") + option, DataValue(value));
        actions.insert(DataProcessing::FILTERING);
      };
      if (!o.ms_levels.empty())
      {
        std::string levels;
        for (int level : o.ms_levels) levels += (levels.empty() ? "" : ",") + std::to_string(level);
        parameter("--ms-level", levels);
      }
      if (!o.rt.empty()) parameter("--rt", o.rt);
      if (!o.mz.empty()) parameter("--mz", o.mz);
      if (!std::isnan(o.intensity_min)) parameter("--intensity-min", String::number(o.intensity_min));
      if (o.sort) step.setMetaValue("varnel convert --sort", DataValue(String("true")));
      step.setProcessingActions(actions);
      return step;
    }

    // Where the writer writes for an output name: standard output is written to directly when it
    // is a pipe or a terminal (the index counts the bytes written, so it is right there too);
    // a file or anything else behind it gets the finished document copied (see copyToStdout).
    std::string writePath(const std::string& output, bool gzip, std::string& spool)
    {
      if (!isStdio(output)) return output;
      struct stat st{};
      if (!gzip && ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return "/dev/stdout";
      const char* tmp = std::getenv("TMPDIR");
      std::string dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/varnel-stdout.XXXXXX";
      if (::mkdtemp(dir.data()) == nullptr)
        throw Failure("cannot write standard output: cannot create a temporary directory: " + std::string(std::strerror(errno)));
      spool = dir;
      return dir + (gzip ? "/out.mzML.gz" : "/out.mzML");
    }

    // Copies the finished document to standard output; the scratch directory goes before the
    // copy starts, so that not even a killed process leaves it behind.
    void copyToStdout(const std::string& path, const std::string& spool)
    {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const int open_error = errno;
      std::error_code ignored;
      std::filesystem::remove_all(spool, ignored);
      if (fd < 0) throw Failure("cannot write standard output: " + std::string(std::strerror(open_error)));
      std::vector<char> buffer(1 << 20);
      int error = 0;
      while (error == 0)
      {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
        {
          if (n < 0) error = errno;
          break;
        }
        for (ssize_t done = 0; done < n && error == 0;)
        {
          const ssize_t w = ::write(STDOUT_FILENO, buffer.data() + done, std::size_t(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) error = w < 0 ? errno : EIO;
          else done += w;
        }
      }
      ::close(fd);
      if (error != 0) throw Failure("cannot write standard output: " + std::string(std::strerror(error)));
    }

    std::unique_ptr<PlainMSDataWritingConsumer> openWriter(const ConvertOptions& o, const Job& job, const std::string& path,
                                                           const PeakFileOptions& options)
    {
      // The writer works under a temporary name beside the output and renames it only when the
      // document is complete: a failed run leaves the old output as it was.
      std::unique_ptr<PlainMSDataWritingConsumer> writer;
      try
      {
        writer = std::make_unique<PlainMSDataWritingConsumer>(path);
      }
      catch (const Exception::UnableToCreateFile& e)
      {
        throw Failure("cannot write '" + job.output + "': " + reason(e));
      }
      writer->setOptions(options);
      writer->addDataProcessing(convertStep(o));
      return writer;
    }

    // One reading of the file into the writer, its header guessed from the first item; false
    // (and nothing written) when the guess was wrong for some item.
    bool convertGuessingHeader(const String& input, const PeakFileOptions& options, MSDataWritingConsumer& writer,
                               Progress& progress)
    {
      MzMLFile reader;
      reader.setOptions(options);
      ProgressConsumer forward(writer, progress, true);
      reader.transform(input, &forward, false, false);
      if (forward.wroteTrueDocument()) return true;
      writer.discard();
      return false;
    }

    // The header read first from the metadata of every item that passes the filters (the list
    // counts depend on them too), then the items.
    void convertWithReadHeader(const String& input, const PeakFileOptions& options, MSDataWritingConsumer& writer,
                               Progress& progress, const std::unordered_set<std::string>* chosen)
    {
      PeakFileOptions metadata_options = options;
      metadata_options.setFillData(false);
      MzMLFile metadata_file;
      metadata_file.setOptions(metadata_options);
      MetadataConsumer metadata;
      if (chosen != nullptr)
      {
        SubsetConsumer subset(metadata, *chosen);
        metadata_file.transform(input, &subset, true, false);
      }
      else metadata_file.transform(input, &metadata, true, false);
      writer.setExpectedSize(metadata.run->getNrSpectra(), metadata.run->getNrChromatograms());
      writer.setExperimentalSettings(metadata.run->getExperimentalSettings());
      writer.setHeaderExperiment(metadata.run);
      MzMLFile reader;
      reader.setOptions(options);
      ProgressConsumer forward(writer, progress, false);
      if (chosen != nullptr)
      {
        SubsetConsumer subset(forward, *chosen);
        reader.transform(input, &subset, false, true);
      }
      else reader.transform(input, &forward, false, true);
    }

    // Forwards to a writer of another format, counting and drawing the progress.
    class CountingConsumer : public MzMLFile::Consumer
    {
    public:
      CountingConsumer(MzMLFile::Consumer& next, Progress& progress) : next_(next), progress_(progress) {}
      void consumeSpectrum(SpectrumType& s) override
      {
        next_.consumeSpectrum(s);
        ++spectra;
        progress_.update();
      }
      void consumeChromatogram(ChromatogramType& c) override
      {
        next_.consumeChromatogram(c);
        ++chromatograms;
        progress_.update();
      }
      void setExpectedSize(std::uint64_t s, std::uint64_t c) override { next_.setExpectedSize(s, c); }
      void setExperimentalSettings(const ExperimentalSettings& s) override { next_.setExperimentalSettings(s); }
      std::uint64_t spectra = 0, chromatograms = 0;

    private:
      MzMLFile::Consumer& next_;
      Progress& progress_;
    };

    // Keeps what passes on its way to the metadata: the peaks are dropped at once, with their
    // memory (a cleared vector keeps it), for the readers that read them whatever the options say.
    class PeaklessConsumer : public MetadataConsumer
    {
    public:
      void consumeSpectrum(SpectrumType& s) override
      {
        s.clear();
        s.shrink_to_fit();
        MetadataConsumer::consumeSpectrum(s);
      }
      void consumeChromatogram(ChromatogramType& c) override
      {
        c.clear();
        c.shrink_to_fit();
        MetadataConsumer::consumeChromatogram(c);
      }
    };

    void streamChosen(FileFormat::Type type, const std::string& path, const PeakFileOptions& options,
                      MzMLFile::Consumer& consumer, const std::unordered_set<std::string>* chosen)
    {
      if (chosen == nullptr) return readInto(type, path, options, consumer);
      SubsetConsumer subset(consumer, *chosen);
      readInto(type, path, options, subset);
    }

    // mzXML or MGF into mzML: the header from a first pass over what the filters let through.
    void convertToMzML(FileFormat::Type type, const String& input, const PeakFileOptions& options,
                       MSDataWritingConsumer& writer, Progress& progress, const std::unordered_set<std::string>* chosen)
    {
      PeakFileOptions metadata_options = options;
      metadata_options.setFillData(false);
      PeaklessConsumer metadata;
      streamChosen(type, input, metadata_options, metadata, chosen);
      writer.setExpectedSize(metadata.run->getNrSpectra(), metadata.run->getNrChromatograms());
      writer.setExperimentalSettings(metadata.run->getExperimentalSettings());
      writer.setHeaderExperiment(metadata.run);
      // The second pass announces the file's sizes and settings again: the header has them.
      struct ItemsOnly : ProgressConsumer
      {
        using ProgressConsumer::ProgressConsumer;
        void setExpectedSize(std::uint64_t, std::uint64_t) override {}
        void setExperimentalSettings(const ExperimentalSettings&) override {}
      } forward(writer, progress, false);
      streamChosen(type, input, options, forward, chosen);
    }

    // The mzML encoding options that an mzXML or MGF output has no use for, named rather than
    // dropped in silence (mzXML takes --zlib; both write 64-bit text or values).
    void warnUnusedEncodingOptions(const ConvertOptions& o, FileFormat::Type out)
    {
      std::vector<std::string> unused;
      if (!o.numpress.empty()) unused.push_back("--numpress");
      if (o.bits32) unused.push_back("--32");
      if (o.bits64) unused.push_back("--64");
      if (o.no_index) unused.push_back("--no-index");
      if (o.zlib && out == FileFormat::Type::MGF) unused.push_back("--zlib");
      if (unused.empty()) return;
      std::string list;
      for (const std::string& u : unused) list += (list.empty() ? "" : ", ") + u;
      Log::warning(list + (unused.size() == 1 ? " has" : " have") + " no effect on " +
                   (out == FileFormat::Type::MzXML ? "mzXML" : "MGF") + " output");
    }

    // Runs one conversion's reading and writing, its failures said as the command says them: an
    // output that cannot be written, or an input that cannot be read.
    template <typename Work>
    void asConversion(const Job& job, Work&& work)
    {
      try
      {
        work();
      }
      catch (const Exception::UnableToCreateFile& e)
      {
        throw Failure("cannot write '" + job.output + "': " + reason(e));
      }
      catch (const Failure&)
      {
        throw;
      }
      catch (const std::exception& e)
      {
        throw readFailure(job.input, e);
      }
    }

    // Any input into mzXML or MGF, streamed; these writers are told by the output's name.
    Written convertToOther(const ConvertOptions& o, const Job& job, const PeakFileOptions& options,
                           FileFormat::Type in, FileFormat::Type out)
    {
      std::unordered_set<std::string> chosen;
      Written w;
      warnUnusedEncodingOptions(o, out);
      asConversion(job, [&] {
        if (o.subset()) chosen = chosenIds(o, job, in);
        Progress progress("converting", job.read_path, o.common.quiet);
        const auto stream = [&](MzMLFile::Consumer& writer) {
          CountingConsumer count(writer, progress);
          streamChosen(in, job.read_path, options, count, o.subset() ? &chosen : nullptr);
          w.spectra = count.spectra;
          w.chromatograms = count.chromatograms;
        };
        if (out == FileFormat::Type::MzXML)
        {
          MzXMLFile::Writer writer(job.output, o.zlib);
          stream(writer);
          writer.finish();
          w.chromatograms = 0; // mzXML holds none
        }
        else
        {
          MGFWritingConsumer writer(job.output);
          // MGF holds one level; a level the command names is written whatever it is.
          if (!o.ms_levels.empty()) writer.setMSLevel(0);
          stream(writer);
          writer.close();
          w.spectra = writer.getNrSpectraWritten();
          w.chromatograms = 0;
        }
        progress.finish();
      });
      w.bytes = fileSize(job.output);
      return w;
    }

    // Standard output, and a name of no known ending, get mzML as they always did.
    FileFormat::Type outputFormat(const std::string& output)
    {
      if (isStdio(output)) return FileFormat::Type::MzML;
      try
      {
        const FileFormat::Type type = FileFormat::ofName(output).type;
        return isMzML(type) ? FileFormat::Type::MzML : type;
      }
      catch (const Exception::IllegalArgument&)
      {
        return FileFormat::Type::MzML;
      }
    }

    Written convertOne(const ConvertOptions& o, const Job& job, const PeakFileOptions& options)
    {
      requireInput(job.read_path);
      if (!isStdio(job.output)) refuseSameFile(job.read_path, job.output);
      FileFormat::Type in = FileFormat::Type::MzML;
      try
      {
        in = FileFormat::ofFile(job.read_path).type;
      }
      catch (const std::exception& e)
      {
        throw readFailure(job.input, e);
      }
      const FileFormat::Type out = outputFormat(job.output);
      if (out != FileFormat::Type::MzML) return convertToOther(o, job, options, in, out);
      std::string spool;
      struct SpoolGone
      {
        std::string& dir;
        ~SpoolGone()
        {
          std::error_code ignored;
          if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
        }
      } spool_gone{spool};
      const std::string path = writePath(job.output, o.gzip, spool);
      // An interrupted run removes the scratch directory too (the writer's temporary file first).
      std::optional<AtomicOutputFile::RemovedOnSignal> spool_on_signal;
      if (!spool.empty()) spool_on_signal.emplace(spool);
      std::unique_ptr<PlainMSDataWritingConsumer> writer = openWriter(o, job, path, options);
      asConversion(job, [&] {
        std::unordered_set<std::string> chosen;
        if (o.subset()) chosen = chosenIds(o, job, in);
        Progress progress("converting", job.read_path, o.common.quiet);
        // Without a filter that leaves spectra out, the items written are the file's and one
        // reading usually does: the header is guessed and checked against every item. A guess
        // cannot be taken back once it went down a pipe.
        const bool all_spectra = o.ms_levels.empty() && o.rt.empty() && !o.subset();
        const bool can_retry = path != "/dev/stdout";
        if (!isMzML(in)) convertToMzML(in, job.read_path, options, *writer, progress, o.subset() ? &chosen : nullptr);
        else if (!all_spectra || !can_retry || !convertGuessingHeader(job.read_path, options, *writer, progress))
        {
          if (all_spectra && can_retry) writer = openWriter(o, job, path, options);
          convertWithReadHeader(job.read_path, options, *writer, progress, o.subset() ? &chosen : nullptr);
        }
        progress.finish();
        writer->close();
      });
      Written w;
      w.spectra = writer->getNrSpectraWritten();
      w.chromatograms = writer->getNrChromatogramsWritten();
      writer.reset();
      w.bytes = path == "/dev/stdout" ? 0 : fileSize(path);
      if (!spool.empty()) copyToStdout(path, spool);
      return w;
    }

    // The output name in a directory: the input's name with its extension replaced by the one
    // the options give.
    std::string outputInDirectory(const std::string& dir, const std::string& input, bool gzip)
    {
      std::string base = std::filesystem::path(input).filename().string();
      const auto strip = [&base](const std::string& ext) {
        if (base.size() <= ext.size()) return;
        std::string tail = base.substr(base.size() - ext.size());
        for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ext) base.resize(base.size() - ext.size());
      };
      strip(".gz");
      for (const char* ext : {".mzml", ".mzxml", ".mgf"}) strip(ext);
      return (std::filesystem::path(dir) / (base + (gzip ? ".mzML.gz" : ".mzML"))).string();
    }

    bool endsWith(const std::string& text, const std::string& end)
    {
      return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    // Pairs the inputs with their outputs; a command line that cannot be paired is a usage error.
    std::vector<Job> jobs(const ConvertOptions& o, bool output_option)
    {
      std::vector<Job> list;
      if (!output_option)
      {
        if (o.files.size() != 2)
          throw CLI::ValidationError("OUT", "give the output as the second of two names, or with -o FILE|DIR|-");
        list.push_back({o.files[0], o.files[1], {}});
        return list;
      }
      std::error_code ignored;
      const bool to_directory =
        !isStdio(o.output) && (endsWith(o.output, "/") || std::filesystem::is_directory(o.output, ignored));
      if (!to_directory)
      {
        if (o.files.size() != 1)
          throw CLI::ValidationError("--output", "several inputs need a directory to write into (an existing one, or a name ending in '/')");
        list.push_back({o.files[0], o.output, {}});
        return list;
      }
      std::map<std::string, std::string> taken;
      for (const std::string& input : o.files)
      {
        if (isStdio(input))
          throw CLI::ValidationError("IN", "standard input has no name to keep in a directory: write it with -o FILE or -o -");
        Job job{input, outputInDirectory(o.output, input, o.gzip), {}};
        if (!taken.emplace(job.output, input).second)
          throw CLI::ValidationError("IN", "'" + taken[job.output] + "' and '" + input + "' would both be written to '" + job.output + "'");
        list.push_back(job);
      }
      return list;
    }

    void checkOptions(const ConvertOptions& o, bool output_option)
    {
      std::size_t stdin_inputs = 0;
      for (const std::string& f : o.files) stdin_inputs += isStdio(f) ? 1 : 0;
      if (stdin_inputs > 1) throw CLI::ValidationError("IN", "standard input can be read only once");
      if (!output_option || isStdio(o.output)) return;
      std::error_code ignored;
      if (o.gzip && !endsWith(o.output, "/") && !std::filesystem::is_directory(o.output, ignored) && !endsWith(o.output, ".gz"))
        throw CLI::ValidationError("--gzip", "the output name must end in .gz, which alone gives a compressed file");
    }

    int run(ConvertOptions& o, bool output_option)
    {
      const std::vector<Job> list = jobs(o, output_option);
      if (output_option && endsWith(o.output, "/"))
      {
        std::error_code error;
        std::filesystem::create_directories(o.output, error);
        if (error) throw Failure("cannot write '" + o.output + "': " + error.message());
      }
      const PeakFileOptions options = convertOptions(o);
      int status = OK;
      nlohmann::json report = nlohmann::json::array();
      for (Job job : list)
      {
        nlohmann::json entry{{"input", job.input}, {"output", job.output}};
        try
        {
          job.read_path = readablePath(job.input);
          const Written w = convertOne(o, job, options);
          entry["spectra"] = w.spectra;
          entry["chromatograms"] = w.chromatograms;
          entry["bytes"] = w.bytes;
          if (!o.common.quiet && !o.common.json)
          {
            const std::string where = isStdio(job.output) ? "standard output" : "'" + job.output + "'";
            message("wrote " + where + ": " + std::to_string(w.spectra) + " spectra, " + std::to_string(w.chromatograms) +
                    " chromatograms" + (w.bytes != 0 || !isStdio(job.output) ? ", " + std::to_string(w.bytes) + " bytes" : ""));
          }
        }
        catch (const Failure& e)
        {
          // The other files are still converted: a workflow retries the one that failed.
          message(e.what());
          entry["error"] = e.what();
          status = FAILURE;
        }
        report.push_back(entry);
      }
      if (o.common.json) std::cout << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
      return status;
    }
  }

  Subcommand addConvert(CLI::App& parent)
  {
    auto o = std::make_shared<ConvertOptions>();
    CLI::App* app = parent.add_subcommand("convert", "Rewrite mzML, mzXML or MGF files as mzML, mzXML or MGF (streaming), with filters and encodings.");
    app->add_option("IN", o->files, "mzML, mzXML or MGF files to read (told by their content, plain or gzip; - for "
                                    "standard input); without -o, the second of two names is the output, written as "
                                    "mzXML or MGF when it ends in .mzXML or .mgf (each also with .gz), else as mzML")
      ->required();
    auto* output = app->add_option("-o,--output", o->output,
                                   "where to write: a file (replaced only when complete), a directory (an existing "
                                   "one, or a name ending in '/': each input under its own name, extension .mzML or "
                                   "with --gzip .mzML.gz), or - for standard output (plain mzML)");
    app->add_flag("--gzip", o->gzip, "write gzip-compressed mzML (.mzML.gz); a file name ending in .gz does too");
    app->add_flag("--zlib", o->zlib, "zlib-compress the binary arrays (default: none)");
    app->add_option("--numpress", o->numpress, "numpress encoding: linear (m/z and time arrays), pic or slof (intensities); may be repeated")
      ->check(CLI::IsMember({"linear", "pic", "slof"}))
      // One value for each time it is given: the names that follow are the files.
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* b32 = app->add_flag("--32", o->bits32, "write m/z and intensities in 32-bit precision");
    auto* b64 = app->add_flag("--64", o->bits64, "write m/z and intensities in 64-bit precision (default: m/z "
                                                 "64-bit, intensities 32-bit)");
    b32->excludes(b64);
    app->add_flag("--no-index", o->no_index, "write plain mzML without the offset index (default: indexed, with SHA-1 checksum)");
    app->add_option("--ms-level", o->ms_levels, "keep only spectra of these MS levels (e.g. 1,2)")
      ->delimiter(',')
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(atLeast(1));
    app->add_option("--rt", o->rt, "keep only spectra with retention time in MIN:MAX (seconds; either end may be left out)");
    app->add_option("--mz", o->mz, "keep only peaks with m/z in MIN:MAX (either end may be left out)");
    // NaN stands for "no filter" here, so it is no value one may give.
    const CLI::Validator number([](std::string& text) {
      return std::isnan(std::strtod(text.c_str(), nullptr)) ? "not a number: " + text : std::string();
    }, "NUMBER");
    app->add_option("--intensity-min", o->intensity_min, "keep only peaks with at least this intensity")->check(number);
    app->add_option("--index", o->index_text, "keep only the spectra at these positions, from 0: a list of numbers "
                                              "and ranges, e.g. 0-9,20,100-");
    app->add_option("--scan", o->scan_text, "keep only the spectra with these scan numbers ('scan=N' of the native "
                                            "id): a list as for --index");
    app->add_option("--id", o->ids, "keep only the spectrum with this native id; may be repeated")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app->add_flag("--sort", o->sort, "sort the peaks of each spectrum by m/z (chromatograms by time)");
    addCommonOptions(*app, o->common, "no progress, no warnings and no closing summary",
                     "print what was written as a JSON array (input, output, spectra, chromatograms, bytes; or error)");
    app->footer(helpFooter({"varnel convert run.mzML run.indexed.mzML",
                            "varnel convert --zlib --ms-level 2 --rt 60:600 run.mzML -o run.ms2.mzML",
                            "varnel convert --gzip --threads 4 runs/*.mzML -o converted/",
                            "varnel convert --index 0-9,20 run.mzML -o - | varnel info -",
                            "varnel convert --ms-level 2 run.mzXML run.ms2.mgf"}));
    // Ranges and lists are checked while parsing, so a bad one is a usage error.
    app->callback([o, output] {
      if (!o->rt.empty()) parseRange(o->rt, "--rt");
      if (!o->mz.empty()) parseRange(o->mz, "--mz");
      if (!o->index_text.empty()) o->indexes = parseNumberList(o->index_text, "--index");
      if (!o->scan_text.empty()) o->scans = parseNumberList(o->scan_text, "--scan");
      for (const std::string& id : o->ids)
        if (id.empty()) throw CLI::ValidationError("--id", "the native id is empty");
      checkOptions(*o, output->count() != 0);
      if (o->common.json && output->count() != 0 && isStdio(o->output))
        throw CLI::ValidationError("--json", "the document goes to standard output: the report cannot");
      jobs(*o, output->count() != 0);
    });
    return {app, [o, output] { return run(*o, output->count() != 0); }};
  }
}
