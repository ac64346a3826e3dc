#include <varnel/FORMAT/DATAACCESS/MSDataWritingConsumer.h>

#include <varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/ProgressLogger.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <locale>

namespace Varnel
{
  namespace
  {
    constexpr const char* SRC = "FORMAT/DATAACCESS/MSDataWritingConsumer";

    // The handler's writing constructor wants an experiment and a progress logger and keeps
    // references to them. The consumer hands every writer operation what it writes, so these
    // two are never looked at; being static they outlive every consumer that refers to them.
    const MSDataWritingConsumer::MapType& unusedExperiment()
    {
      static const MSDataWritingConsumer::MapType experiment;
      return experiment;
    }

    const ProgressLogger& unusedLogger()
    {
      static const ProgressLogger logger;
      return logger;
    }

    String handlerVersion()
    {
      MzMLFile file;
      return file.getVersion();
    }
  }

  MSDataWritingConsumer::MSDataWritingConsumer(String filename) :
    Internal::MzMLHandler<MapType>(unusedExperiment(), filename, handlerVersion(), unusedLogger()),
    filename_(filename),
    file_(filename),
    gzip_(MzMLFile::compressedName(filename) ? std::make_unique<GzipOutputBuffer>(file_.stream()) : nullptr),
    checksum_(gzip_ ? static_cast<std::streambuf*>(gzip_.get()) : file_.rdbuf()),
    out_(&checksum_),
    uncaught_at_start_(std::uncaught_exceptions())
  {
    mzml_validator_ = std::make_unique<Internal::MzMLValidator>(cv_mappings_, vocabulary_);
    // Numbers in the files' notation whatever the process locale is.
    out_.imbue(std::locale::classic());
    // Numbers are written in their shortest exact form; any streamed as they are still read back
    // unchanged.
    out_.precision(std::numeric_limits<double>::max_digits10);
  }

  MSDataWritingConsumer::~MSDataWritingConsumer()
  {
    // A consumer dropped while an exception unwinds holds a document cut short: never publish it.
    if (std::uncaught_exceptions() > uncaught_at_start_) discard();
    MSDataWritingConsumer::doCleanup_();
  }

  void MSDataWritingConsumer::setExperimentalSettings(const ExperimentalSettings& settings) { run_settings_ = settings; }

  void MSDataWritingConsumer::setExpectedSize(std::uint64_t expected_spectra, std::uint64_t expected_chromatograms)
  {
    expected_spectra_ = expected_spectra;
    expected_chromatograms_ = expected_chromatograms;
  }

  void MSDataWritingConsumer::checkOutput_(const char* what)
  {
    if (out_ && file_.stream()) return;
    failed_ = true;
    // The system's reason, when it refused a write (a full disc, a quota).
    const std::string why = file_.writeError();
    throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", filename_,
                                        std::string("could not write ") + what + (why.empty() ? "" : ": " + why));
  }

  void MSDataWritingConsumer::writeHeaderWith_(const MapType& first_item_experiment, bool every_item)
  {
    header_from_every_item_ = every_item;
    // Only an indexed document needs the running SHA-1 of everything written; a plain one goes
    // straight to the file. The options are final once the first item arrives.
    if (!file_options_.getWriteIndex()) out_.rdbuf(gzip_ ? static_cast<std::streambuf*>(gzip_.get()) : file_.rdbuf());
    writeHeader_(out_, first_item_experiment, processing_lists_, *mzml_validator_);
    header_written_ = true;
    header_run_files_ = first_item_experiment.getSourceFiles();
    for (std::size_t s = 0; s < first_item_experiment.size(); ++s)
      header_facts_.addSpectrum(first_item_experiment[s], s, header_run_files_);
    for (const ChromatogramType& c : first_item_experiment.getChromatograms()) header_facts_.addChromatogram(c);
  }

  void MSDataWritingConsumer::writeHeaderFromRun_()
  {
    if (!append_processing_)
    {
      writeHeaderWith_(*header_experiment_);
      return;
    }
    // The run as it was read lacks the step appended to each item: the header lists the
    // items' processing as they are written.
    MapType run = *header_experiment_;
    for (SpectrumType& spectrum : run.getSpectra()) spectrum.getDataProcessing().push_back(extra_processing_);
    for (ChromatogramType& chromatogram : run.getChromatograms())
    {
      chromatogram.getDataProcessing().push_back(extra_processing_);
    }
    writeHeaderWith_(run);
  }

  void MSDataWritingConsumer::HeaderFacts::addProcessing(const ProcessingList& list)
  {
    // Items read from one file share their lists' steps: the last list met is the usual match.
    for (auto known = processing.rbegin(); known != processing.rend(); ++known)
    {
      if (*known == list) return;
    }
    for (const ProcessingList& known : processing)
    {
      if (equalProcessing(known, list)) return;
    }
    processing.push_back(list);
  }

  void MSDataWritingConsumer::HeaderFacts::addSpectrum(const SpectrumType& spectrum, std::uint64_t index,
                                                       const std::vector<SourceFile>& run_files)
  {
    scan_modes.insert(static_cast<int>(spectrum.getInstrumentSettings().getScanMode()));
    addProcessing(spectrum.getDataProcessing());
    static const SourceFile default_source_file;
    const SourceFile& file = spectrum.getSourceFile();
    if (file != default_source_file && std::find(run_files.begin(), run_files.end(), file) == run_files.end() &&
        std::none_of(source_files.begin(), source_files.end(), [&](const auto& known) { return known.first == file; }))
    {
      source_files.emplace_back(file, index);
    }
    const auto& arrays = spectrum.getFloatArrays();
    for (std::size_t b = 0; b < arrays.size(); ++b)
    {
      if (!arrays[b].getDataProcessing().empty()) processed_arrays.emplace_back(index, b, arrays[b].getDataProcessing());
    }
  }

  void MSDataWritingConsumer::HeaderFacts::addChromatogram(const ChromatogramType& chromatogram)
  {
    addProcessing(chromatogram.getDataProcessing());
  }

  bool MSDataWritingConsumer::HeaderFacts::operator==(const HeaderFacts& other) const
  {
    const auto same_lists = [](const ProcessingList& a, const ProcessingList& b) { return a == b || equalProcessing(a, b); };
    return scan_modes == other.scan_modes && source_files == other.source_files &&
           std::equal(processing.begin(), processing.end(), other.processing.begin(), other.processing.end(),
                      same_lists) &&
           std::equal(processed_arrays.begin(), processed_arrays.end(), other.processed_arrays.begin(),
                      other.processed_arrays.end(), [&](const auto& a, const auto& b) {
                        return std::get<0>(a) == std::get<0>(b) && std::get<1>(a) == std::get<1>(b) &&
                               same_lists(std::get<2>(a), std::get<2>(b));
                      });
  }

  bool MSDataWritingConsumer::headerMatchesItems() const { return !header_written_ || header_facts_ == item_facts_; }

  void MSDataWritingConsumer::consumeSpectrum(SpectrumType& spectrum)
  {
    if (chromatogram_list_open_)
    {
      throw Exception::IllegalArgument(SRC, 170, "<unknown>", "Cannot write spectra after writing chromatograms.");
    }
    checkOutput_("to the file");

    SpectrumType copy = spectrum;
    processSpectrum_(copy);
    if (append_processing_) copy.getDataProcessing().push_back(extra_processing_);

    if (!header_written_ && header_experiment_) writeHeaderFromRun_();
    if (!header_written_)
    {
      MapType first;
      first.getExperimentalSettings() = run_settings_;
      first.addSpectrum(copy);
      writeHeaderWith_(first, false);
    }
    if (!spectrum_list_open_)
    {
      out_ << "\t\t<spectrumList count=\"" << expected_spectra_ << "\" defaultDataProcessingRef=\"dp_sp_0\">\n";
      spectrum_list_open_ = true;
    }
    const std::uint64_t index = nr_spectra_written_++;
    item_facts_.addSpectrum(copy, index, header_run_files_);
    writeSpectrum_(out_, copy, index, *mzml_validator_, false, processing_lists_);
    checkOutput_("a spectrum");
  }

  void MSDataWritingConsumer::consumeChromatogram(ChromatogramType& chromatogram)
  {
    checkOutput_("to the file");
    if (spectrum_list_open_)
    {
      out_ << "\t\t</spectrumList>\n";
      spectrum_list_open_ = false;
    }

    ChromatogramType copy = chromatogram;
    processChromatogram_(copy);
    if (append_processing_) copy.getDataProcessing().push_back(extra_processing_);

    if (!header_written_ && header_experiment_) writeHeaderFromRun_();
    if (!header_written_)
    {
      MapType first;
      first.getExperimentalSettings() = run_settings_;
      first.addChromatogram(copy);
      writeHeaderWith_(first, false);
    }
    if (!chromatogram_list_open_)
    {
      out_ << "\t\t<chromatogramList count=\"" << expected_chromatograms_
           << "\" defaultDataProcessingRef=\"dp_sp_0\">\n";
      chromatogram_list_open_ = true;
    }
    const std::uint64_t index = nr_chromatograms_written_++;
    item_facts_.addChromatogram(copy);
    writeChromatogram_(out_, copy, index, *mzml_validator_);
    checkOutput_("a chromatogram");
  }

  void MSDataWritingConsumer::setHeaderExperiment(std::shared_ptr<const MapType> experiment)
  {
    header_experiment_ = std::move(experiment);
  }

  void MSDataWritingConsumer::addDataProcessing(DataProcessing processing)
  {
    // The header, written with the first item, lists every processing the items refer to; a
    // step it does not list could only be credited to another one.
    if (header_written_)
    {
      warning(STORE, "A processing step added after the first item cannot be listed in the header written "
                     "before it: '" + filename_ + "' is written without it.");
      return;
    }
    extra_processing_ = std::make_shared<DataProcessing>(std::move(processing));
    append_processing_ = true;
  }

  std::uint64_t MSDataWritingConsumer::getNrSpectraWritten() const { return nr_spectra_written_; }
  std::uint64_t MSDataWritingConsumer::getNrChromatogramsWritten() const { return nr_chromatograms_written_; }

  bool MSDataWritingConsumer::good() const { return !failed_ && (file_.committed() || !out_.fail()); }

  bool MSDataWritingConsumer::finishDocument_()
  {
    cleaned_up_ = true;
    if (spectrum_list_open_)
    {
      out_ << "\t\t</spectrumList>\n";
      spectrum_list_open_ = false;
    }
    else if (chromatogram_list_open_)
    {
      out_ << "\t\t</chromatogramList>\n";
      chromatogram_list_open_ = false;
    }
    try
    {
      if (!header_written_ && !failed_)
      {
        // A run without items is still a document: an empty run, without an index (there is
        // nothing it could point at).
        if (file_options_.getWriteIndex()) warning(STORE, kEmptyRunNotIndexed, 0, 0);
        file_options_.setWriteIndex(false);
        MapType empty;
        empty.getExperimentalSettings() = run_settings_;
        writeHeaderWith_(empty);
      }
      if (header_written_)
      {
        Internal::MzMLHandlerHelper::writeFooter_(out_, file_options_, spectrum_offsets_, chromatogram_offsets_);
      }
    }
    catch (const std::exception& e)
    {
      failed_ = true;
      failure_ = e.what();
    }
    mzml_validator_.reset();
    out_.flush();
    if (!out_ || (gzip_ && !gzip_->finish())) failed_ = true;
    if (failed_ && failure_.empty()) failure_ = file_.writeError();
    if (failed_)
    {
      file_.discard();
      return false;
    }
    try
    {
      file_.commit();
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      failed_ = true;
      failure_ = e.getMessage();
    }
    return !failed_;
  }

  String MSDataWritingConsumer::failureDetail_() const
  {
    return failure_.empty() ? String(" (disc full or not writable?)") : String(": " + failure_);
  }

  void MSDataWritingConsumer::doCleanup_()
  {
    if (cleaned_up_) return;
    // A failure already raised to the caller is not told a second time.
    const bool reported = failed_;
    if (!finishDocument_() && !reported) Log::error("Could not write '" + filename_ + "' completely" + failureDetail_());
  }

  void MSDataWritingConsumer::discard()
  {
    if (cleaned_up_) return;
    cleaned_up_ = true;
    spectrum_list_open_ = chromatogram_list_open_ = false;
    mzml_validator_.reset();
    file_.discard();
  }

  void MSDataWritingConsumer::close()
  {
    if (cleaned_up_) return;
    if (!finishDocument_())
    {
      throw Exception::UnableToCreateFile(SRC, __LINE__, "<unknown>", filename_,
                                          "could not be written completely" + failureDetail_());
    }
  }
}
