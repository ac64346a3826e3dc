#include <varnel/FORMAT/DATAACCESS/MSDataWritingConsumer.h>

#include <varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/ProgressLogger.h>
#include <varnel/core/system/GzipReader.h>
#include <varnel/core/xml/XMLWriter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <locale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

    // The base class needs the version as a constructor argument, before this object's own members
    // exist, so a temporary MzMLFile is asked for it.
    String handlerVersion()
    {
      MzMLFile file;
      return file.getVersion();
    }

    // Without an announcement (or with 0): room for any 64-bit count, its closing quote and a
    // space; spaces fill the rest, so the tag keeps its length whatever count it ends up with.
    constexpr std::size_t kCountFieldWidth = 22;

    // What follows the checksum's digits at the end of an indexed document.
    constexpr const char* kAfterChecksum = "</fileChecksum>\n</indexedmzML>\n";
    constexpr std::size_t kDigestLength = 40;

    // Takes bytes and keeps none: the hash of ChecksumStreamBuf over data already on disc.
    class NullBuf : public std::streambuf
    {
    protected:
      int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
      std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };

    std::string systemError() { return std::strerror(errno); }

    bool readAll(int fd, char* to, std::size_t n, std::uint64_t at)
    {
      while (n > 0)
      {
        const ssize_t got = ::pread(fd, to, n, off_t(at));
        if (got <= 0)
        {
          if (got < 0 && errno == EINTR) continue;
          return false;
        }
        to += got, at += std::uint64_t(got), n -= std::size_t(got);
      }
      return true;
    }

    bool writeAll(int fd, const char* from, std::size_t n, std::uint64_t at)
    {
      while (n > 0)
      {
        const ssize_t put = ::pwrite(fd, from, n, off_t(at));
        if (put <= 0)
        {
          if (put < 0 && errno == EINTR) continue;
          return false;
        }
        from += put, at += std::uint64_t(put), n -= std::size_t(put);
      }
      return true;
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
    // After discard() this returns at once. The qualified name fixes which version runs, as
    // virtual dispatch in a destructor no longer reaches derived classes.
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
    // header_experiment_ points to a const run that others may share, so the step is added to a
    // copy.
    for (SpectrumType& spectrum : run.getSpectra()) spectrum.getDataProcessing().push_back(extra_processing_);
    for (ChromatogramType& chromatogram : run.getChromatograms())
    {
      chromatogram.getDataProcessing().push_back(extra_processing_);
    }
    writeHeaderWith_(run);
  }

  // Keeps one entry for each distinct list, in the order first met. The cheap == is tried on all
  // known lists before the deeper equalProcessing.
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

  // Notes what a spectrum contributes to the header. A source file counts only if it is not the
  // default one, not among the run's files and not yet noted; it is kept with the index of the
  // first spectrum naming it. If spectra 0 and 3 name the same extra file, the one entry has index
  // 0.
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

  // Order matters for the processing lists, source files and arrays: the same entries met in
  // another order compare as different.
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

  // item_facts_ grows with each item, so the answer is final only after the last one. With a
  // header made from a run of two scan modes, it is false until an item of each mode has been
  // written.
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
      openList_("spectrumList", expected_spectra_, spectrum_count_);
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
      Internal::XMLWriter(out_, Internal::XMLWriter::mzML()).end(2, "spectrumList");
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
      openList_("chromatogramList", expected_chromatograms_, chromatogram_count_);
      chromatogram_list_open_ = true;
    }
    const std::uint64_t index = nr_chromatograms_written_++;
    item_facts_.addChromatogram(copy);
    writeChromatogram_(out_, copy, index, *mzml_validator_);
    checkOutput_("a chromatogram");
  }

  bool MSDataWritingConsumer::documentPosition_(std::uint64_t& position)
  {
    // Only a regular file can be rewritten at the end; a pipe or a device is not asked.
    struct stat st{};
    if (::stat(file_.workingPath().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (out_.rdbuf() == &checksum_) position = checksum_.bytesWritten();
    else if (gzip_) position = gzip_->uncompressedSize();
    else
    {
      // Straight into the file: what it holds once the buffer is passed on.
      out_.flush();
      if (::stat(file_.workingPath().c_str(), &st) != 0) return false;
      position = std::uint64_t(st.st_size);
    }
    return true;
  }

  void MSDataWritingConsumer::openList_(const char* name, std::uint64_t announced, CountField& field)
  {
    Internal::XMLWriter xml(out_, Internal::XMLWriter::mzML());
    xml.start(2, name).markup(" count=\"");
    field.opened = true;
    field.announced = announced;
    field.known = documentPosition_(field.position);
    // An announced count is written as it is (the tag then reads as a whole run's store writes
    // it). 0 is what producers announce when they cannot tell, and a list is opened for an item:
    // then the field has room for any count.
    std::string value = std::to_string(announced) + '"';
    const bool unknown = announced == 0;
    if (unknown) value.resize(kCountFieldWidth, ' ');
    field.width = value.size();
    xml.markup(value).markup(unknown ? "" : " ").markup("defaultDataProcessingRef=\"dp_sp_0\"").open();
  }

  bool MSDataWritingConsumer::correctCounts_()
  {
    std::vector<Replacement> replacements;
    bool all_known = true, same_length = true;
    for (const auto& [field, written] : {std::make_pair(&spectrum_count_, nr_spectra_written_),
                                         std::make_pair(&chromatogram_count_, nr_chromatograms_written_)})
    {
      if (!field->opened || field->announced == written) continue;
      all_known = all_known && field->known;
      std::string value = std::to_string(written) + '"';
      // A count with fewer digits than the field is padded after its quote.
      if (value.size() < field->width) value.resize(field->width, ' ');
      same_length = same_length && value.size() == field->width;
      replacements.push_back({field->position, field->width, value});
    }
    if (replacements.empty()) return true;
    if (!all_known)
    {
      warning(STORE, "'" + filename_ + "' is not a regular file and cannot be rewritten: it keeps the counts announced "
                     "for its lists (" + std::to_string(spectrum_count_.announced) + " spectra, " +
                     std::to_string(chromatogram_count_.announced) + " chromatograms), not those written (" +
                     std::to_string(nr_spectra_written_) + ", " + std::to_string(nr_chromatograms_written_) + ").");
      return true;
    }
    const bool indexed = out_.rdbuf() == &checksum_;
    // The stream layers have passed everything on; the bytes are in the file.
    file_.stream().flush();
    if (!file_.stream())
    {
      failure_ = file_.writeError();
      return false;
    }
    // Compressed bytes cannot be changed in place, nor can a longer count be put in.
    return !gzip_ && same_length ? rewriteInPlace_(replacements, indexed) : rewriteCopy_(replacements, indexed);
  }

  bool MSDataWritingConsumer::rewriteInPlace_(const std::vector<Replacement>& replacements, bool indexed)
  {
    const int fd = ::open(file_.workingPath().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
    {
      failure_ = "cannot reopen it to write the counts: " + systemError();
      return false;
    }
    bool ok = true;
    for (const Replacement& r : replacements) ok = ok && writeAll(fd, r.text.data(), r.text.size(), r.position);
    if (ok && indexed)
    {
      // The checksum covers the counts: it is computed again over the file as it now is.
      const std::uint64_t checksum_at = checksum_.bytesWritten() - std::strlen(kAfterChecksum) - kDigestLength;
      NullBuf sink;
      Internal::ChecksumStreamBuf hash(&sink);
      std::vector<char> buffer(std::size_t(1) << 20);
      for (std::uint64_t at = 0; ok && at < checksum_at;)
      {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(buffer.size(), checksum_at - at));
        ok = readAll(fd, buffer.data(), n, at);
        hash.sputn(buffer.data(), std::streamsize(n));
        at += n;
      }
      char before[sizeof "<fileChecksum>" - 1];
      ok = ok && readAll(fd, before, sizeof before, checksum_at - sizeof before) &&
           std::memcmp(before, "<fileChecksum>", sizeof before) == 0;
      const std::string digest = hash.hexDigest();
      ok = ok && writeAll(fd, digest.data(), digest.size(), checksum_at);
    }
    if (!ok) failure_ = "cannot write the counts: " + systemError();
    if (::close(fd) != 0 && ok)
    {
      failure_ = "cannot write the counts: " + systemError();
      ok = false;
    }
    return ok;
  }

  bool MSDataWritingConsumer::rewriteCopy_(const std::vector<Replacement>& replacements, bool indexed)
  {
    // The document up to its end is copied beside the first with the counts corrected; the
    // items after a longer count move, so the end (offsets, checksum) is written anew.
    try
    {
      corrected_ = std::make_unique<AtomicOutputFile>(filename_);
      std::unique_ptr<GzipOutputBuffer> gzip = gzip_ ? std::make_unique<GzipOutputBuffer>(corrected_->stream()) : nullptr;
      std::streambuf* target = gzip ? static_cast<std::streambuf*>(gzip.get()) : corrected_->rdbuf();
      Internal::ChecksumStreamBuf hash(target);
      std::ostream os(indexed ? &hash : target);
      os.imbue(std::locale::classic());

      std::unique_ptr<GzipReader> gzip_in = gzip_ ? std::make_unique<GzipReader>(file_.workingPath()) : nullptr;
      std::ifstream plain_in;
      if (!gzip_) plain_in.open(file_.workingPath(), std::ios::binary);
      std::vector<char> buffer(std::size_t(1) << 20);
      std::uint64_t at = 0;
      bool ok = gzip_ || plain_in.is_open();
      // Copies the document up to `limit`, or passes over it when not `keep`.
      auto copy = [&](std::uint64_t limit, bool keep) {
        while (ok && at < limit)
        {
          const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), limit - at));
          std::size_t n = 0;
          if (gzip_in) n = gzip_in->read(buffer.data(), want);
          else n = std::size_t(plain_in.read(buffer.data(), std::streamsize(want)).gcount());
          ok = n > 0;
          if (ok && keep) ok = bool(os.write(buffer.data(), std::streamsize(n)));
          at += n;
        }
      };
      for (const Replacement& r : replacements)
      {
        copy(r.position, true);
        os << r.text;
        copy(r.position + r.length, false);
      }
      copy(footer_position_, true);

      const auto moved = [&](std::int64_t offset) {
        for (const Replacement& r : replacements)
          if (std::uint64_t(offset) > r.position) offset += std::int64_t(r.text.size()) - std::int64_t(r.length);
        return offset;
      };
      Internal::MzMLHandlerHelper::OffsetList spectra, chromatograms;
      for (const auto& [id, offset] : spectrum_offsets_) spectra.emplace_back(id, moved(offset));
      for (const auto& [id, offset] : chromatogram_offsets_) chromatograms.emplace_back(id, moved(offset));
      if (ok) Internal::MzMLHandlerHelper::writeFooter_(os, file_options_, spectra, chromatograms);
      ok = ok && os.flush() && (!gzip || gzip->finish()) && corrected_->stream().flush();
      if (!ok)
      {
        const std::string why = corrected_->writeError();
        failure_ = "cannot write the corrected copy" + (why.empty() ? std::string() : ": " + why);
        corrected_.reset();
        return false;
      }
    }
    catch (const std::exception& e)
    {
      failure_ = String("cannot write the corrected copy: ") + e.what();
      corrected_.reset();
      return false;
    }
    return true;
  }

  // Takes effect only if set before the first item; a null pointer leaves the header to be built
  // from that item.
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

  bool MSDataWritingConsumer::good() const
  {
    return !failed_ && (file_.committed() || (corrected_ && corrected_->committed()) || !out_.fail());
  }

  bool MSDataWritingConsumer::finishDocument_()
  {
    cleaned_up_ = true;
    if (spectrum_list_open_)
    {
      Internal::XMLWriter(out_, Internal::XMLWriter::mzML()).end(2, "spectrumList");
      spectrum_list_open_ = false;
    }
    else if (chromatogram_list_open_)
    {
      Internal::XMLWriter(out_, Internal::XMLWriter::mzML()).end(2, "chromatogramList");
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
        documentPosition_(footer_position_);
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
    if (!failed_ && !correctCounts_()) failed_ = true;
    if (failed_ && failure_.empty()) failure_ = file_.writeError();
    if (failed_)
    {
      file_.discard();
      return false;
    }
    try
    {
      if (corrected_)
      {
        file_.discard();
        corrected_->commit();
      }
      else
      {
        file_.commit();
      }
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

  // Runs from the destructor, so a failure is logged instead of thrown. Callers who need to know
  // the outcome call close() first.
  void MSDataWritingConsumer::doCleanup_()
  {
    if (cleaned_up_) return;
    // A failure already raised to the caller is not told a second time.
    const bool reported = failed_;
    if (!finishDocument_() && !reported) Log::error("Could not write '" + filename_ + "' completely" + failureDetail_());
  }

  // Abandons the document without writing closing tags or a footer. Later calls of close() and the
  // destructor then do nothing; after a finished document this call itself has no effect.
  void MSDataWritingConsumer::discard()
  {
    if (cleaned_up_) return;
    cleaned_up_ = true;
    spectrum_list_open_ = chromatogram_list_open_ = false;
    mzml_validator_.reset();
    file_.discard();
  }

  // Raises even if an earlier consume call already reported the failure. Only the first call does
  // so: a repeated one returns silently, whatever the first outcome was.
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
