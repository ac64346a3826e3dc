// varnel convert IN OUT: streams a file through the writing consumer, with the reading
// filters and the writing encodings of the library's options.
#include "Common.h"
#include "Subcommands.h"

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/VersionInfo.h>
#include <varnel/core/metadata/CVTermTables.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <set>

namespace Varnel::Cli
{
  namespace
  {
    struct ConvertOptions
    {
      std::string input, output;
      bool zlib = false;
      std::vector<std::string> numpress;
      bool bits32 = false, bits64 = false;
      bool no_index = false;
      std::vector<int> ms_levels;
      std::string rt, mz;
      double intensity_min = std::numeric_limits<double>::quiet_NaN();
      bool sort = false;
      bool quiet = false;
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

    std::unique_ptr<PlainMSDataWritingConsumer> openWriter(const ConvertOptions& o, const PeakFileOptions& options)
    {
      // The writer works under a temporary name beside the output and renames it only when the
      // document is complete: a failed run leaves the old output as it was.
      std::unique_ptr<PlainMSDataWritingConsumer> writer;
      try
      {
        writer = std::make_unique<PlainMSDataWritingConsumer>(o.output);
      }
      catch (const Exception::UnableToCreateFile& e)
      {
        throw Failure("cannot write '" + o.output + "': " + reason(e));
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
                               Progress& progress)
    {
      PeakFileOptions metadata_options = options;
      metadata_options.setFillData(false);
      MzMLFile metadata_file;
      metadata_file.setOptions(metadata_options);
      MetadataConsumer metadata;
      metadata_file.transform(input, &metadata, true, false);
      writer.setExpectedSize(metadata.run->getNrSpectra(), metadata.run->getNrChromatograms());
      writer.setExperimentalSettings(metadata.run->getExperimentalSettings());
      writer.setHeaderExperiment(metadata.run);
      MzMLFile reader;
      reader.setOptions(options);
      ProgressConsumer forward(writer, progress, false);
      reader.transform(input, &forward, false, true);
    }

    int run(const ConvertOptions& o)
    {
      setQuiet(o.quiet);
      const PeakFileOptions options = convertOptions(o);
      requireInput(o.input);
      refuseSameFile(o.input, o.output);
      std::unique_ptr<PlainMSDataWritingConsumer> writer = openWriter(o, options);
      try
      {
        Progress progress("converting", o.input, o.quiet);
        // Without a filter that leaves spectra out, the items written are the file's and one
        // reading usually does: the header is guessed and checked against every item.
        const bool all_spectra = o.ms_levels.empty() && o.rt.empty();
        if (!all_spectra || !convertGuessingHeader(o.input, options, *writer, progress))
        {
          if (all_spectra) writer = openWriter(o, options);
          convertWithReadHeader(o.input, options, *writer, progress);
        }
        progress.finish();
        writer->close();
      }
      catch (const Exception::UnableToCreateFile& e)
      {
        throw Failure("cannot write '" + o.output + "': " + reason(e));
      }
      catch (const Failure&)
      {
        throw;
      }
      catch (const std::exception& e)
      {
        throw readFailure(o.input, e);
      }
      const std::uint64_t spectra = writer->getNrSpectraWritten();
      const std::uint64_t chromatograms = writer->getNrChromatogramsWritten();
      writer.reset();
      const std::uint64_t bytes = fileSize(o.output);
      if (!o.quiet)
        message("wrote '" + o.output + "': " + std::to_string(spectra) + " spectra, " + std::to_string(chromatograms) +
                " chromatograms, " + std::to_string(bytes) + " bytes");
      return OK;
    }
  }

  Subcommand addConvert(CLI::App& parent)
  {
    auto o = std::make_shared<ConvertOptions>();
    CLI::App* app = parent.add_subcommand("convert", "Rewrite an mzML file (streaming), with filters and encodings.");
    app->add_option("IN", o->input, "mzML file to read")->required();
    app->add_option("OUT", o->output, "mzML file to write (replaced only when complete)")->required();
    app->add_flag("--zlib", o->zlib, "zlib-compress the binary arrays");
    app->add_option("--numpress", o->numpress, "numpress encoding: linear (m/z and time arrays), pic or slof (intensities); may be repeated")
      ->check(CLI::IsMember({"linear", "pic", "slof"}))
      ->type_size(1)
      ->expected(1, 2);
    auto* b32 = app->add_flag("--32", o->bits32, "write m/z and intensities in 32-bit precision");
    auto* b64 = app->add_flag("--64", o->bits64, "write m/z and intensities in 64-bit precision");
    b32->excludes(b64);
    app->add_flag("--no-index", o->no_index, "write plain mzML without the offset index");
    app->add_option("--ms-level", o->ms_levels, "keep only spectra of these MS levels (e.g. 1,2)")
      ->delimiter(',')
      ->check(CLI::PositiveNumber);
    app->add_option("--rt", o->rt, "keep only spectra with retention time in MIN:MAX (seconds)");
    app->add_option("--mz", o->mz, "keep only peaks with m/z in MIN:MAX");
    // NaN stands for "no filter" here, so it is no value one may give.
    const CLI::Validator number([](std::string& text) {
      return std::isnan(std::strtod(text.c_str(), nullptr)) ? "not a number: " + text : std::string();
    }, "NUMBER");
    app->add_option("--intensity-min", o->intensity_min, "keep only peaks with at least this intensity")->check(number);
    app->add_flag("--sort", o->sort, "sort the peaks of each spectrum by m/z (chromatograms by time)");
    app->add_flag("-q,--quiet", o->quiet, "no progress, no warnings and no closing summary");
    // Ranges are checked while parsing, so a bad one is a usage error.
    app->callback([o] {
      if (!o->rt.empty()) parseRange(o->rt, "--rt");
      if (!o->mz.empty()) parseRange(o->mz, "--mz");
    });
    return {app, [o] { return run(*o); }};
  }
}
