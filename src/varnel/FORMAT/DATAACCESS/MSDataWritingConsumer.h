#pragma once

#include <varnel/containers/IMSDataConsumer.h>
#include <varnel/FORMAT/HANDLERS/ChecksumStreamBuf.h>
#include <varnel/FORMAT/HANDLERS/MzMLHandler.h>
#include <varnel/containers/ChromatogramPeak.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/core/cv/MzMLValidator.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/DataProcessing.h>
#include <varnel/core/metadata/ExperimentalSettings.h>
#include <varnel/core/system/AtomicOutputFile.h>
#include <varnel/core/system/GzipOutputBuffer.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace Varnel
{
  /// Writes an mzML document incrementally: each spectrum and chromatogram handed over is
  /// written at once, so a run can be converted or filtered without holding it in memory.
  ///
  /// The header is written when the first item arrives (from the run settings and that item);
  /// then one spectrum list, then one chromatogram list; the document end (with the offset index
  /// when the options ask for one) when the consumer is closed or destroyed; closed without any
  /// item, it writes an empty run (without an index: there is nothing to point at). A copy of every item
  /// passes through processSpectrum_ / processChromatogram_ first; the caller's item is not changed.
  ///
  /// The document is written beside the target (see AtomicOutputFile) and takes the file's name
  /// only when it is complete, at close(): until then an existing file of that name, even the
  /// input being read, stays as it was.
  ///
  /// Output failures are not swallowed: a file that cannot be created raises at construction, an
  /// item that cannot be written raises from consume*, and close() raises when the end of the
  /// document cannot be written or the file not be closed. Without close(), the destructor still
  /// finishes the document and reports a failure on the error log, unless it runs because an
  /// exception unwinds the stack: then, as after discard(), nothing is written under the name.
  /// good() tells whether everything so far has reached the file.
  class MSDataWritingConsumer : public Internal::MzMLHandler<MSExperiment<Peak1D, ChromatogramPeak>>,
                                public Interfaces::IMSDataConsumer<MSExperiment<Peak1D, ChromatogramPeak>>
  {
  public:
    using MapType = MSExperiment<Peak1D, ChromatogramPeak>;
    using SpectrumType = MapType::SpectrumType;
    using ChromatogramType = MapType::ChromatogramType;

    /// Prepares to write `filename` (a temporary file beside it), gzip-compressed when the name
    /// ends in ".gz". Raises
    /// Exception::UnableToCreateFile when it cannot be created.
    explicit MSDataWritingConsumer(String filename);
    ~MSDataWritingConsumer() override;

    MSDataWritingConsumer(const MSDataWritingConsumer&) = delete;
    MSDataWritingConsumer& operator=(const MSDataWritingConsumer&) = delete;

    /// Run settings for the header; only effective before the first item.
    void setExperimentalSettings(const ExperimentalSettings& settings) override;
    /// The counts the lists opened afterwards start with. The document ends with the counts of
    /// the items written whatever was announced: a wrong count is put right at close(), in the
    /// file itself when it fits the field written (a missing announcement, or 0, leaves room for
    /// any count), else, and for a ".gz" name, in a corrected copy written beside it. Either costs
    /// one more pass over the file; a right announcement costs nothing. An output that is not a
    /// regular file (a pipe, a device) cannot be rewritten: it keeps the announced counts, and
    /// a warning says so.
    void setExpectedSize(std::uint64_t expected_spectra, std::uint64_t expected_chromatograms) override;
    /// Raises Exception::IllegalArgument once a chromatogram has been written.
    void consumeSpectrum(SpectrumType& spectrum) override;
    void consumeChromatogram(ChromatogramType& chromatogram) override;

    /// The header is written from `experiment` (its run settings and the metadata of all its
    /// spectra and chromatograms, peaks not needed) instead of from the run settings and the first
    /// item: the document then starts as MzMLFile::store would write it for the whole run
    /// (file content, source files, software and processing of every item). Only effective
    /// before the first item; the items written are still those consumed.
    void setHeaderExperiment(std::shared_ptr<const MapType> experiment);

    /// Whether the header written is the one the items written call for: it names exactly
    /// their scan modes, processing lists, source files and processed arrays, as a header written
    /// from all of them would. A caller that gave setHeaderExperiment a stand-in for a run it has
    /// not read yet asks this before close() and, when false, discards the document and writes
    /// it again with the true header. Before the first item it is true.
    bool headerMatchesItems() const;

    /// Appends (a shared copy of) `processing` to every item written from now on; only the most
    /// recent call counts. Only before the first item: the header, written with it, lists the
    /// processing of every item; a later call warns and changes nothing.
    virtual void addDataProcessing(DataProcessing processing);

    virtual std::uint64_t getNrSpectraWritten() const;
    virtual std::uint64_t getNrChromatogramsWritten() const;

    /// Finishes the document now (as the destructor would) and raises
    /// Exception::UnableToCreateFile when any part of it could not be written or the file could
    /// not be closed. Later calls, and the destructor, do nothing more.
    void close();

    /// Abandons the document: nothing appears under the file name. Later calls do nothing.
    void discard();

    /// False once anything failed to reach the file.
    bool good() const;

    const String& getFilename() const { return filename_; }

  protected:
    virtual void processSpectrum_(SpectrumType& spectrum) = 0;
    virtual void processChromatogram_(ChromatogramType& chromatogram) = 0;

    /// Closes the open list, writes the document end and closes the file; runs once.
    virtual void doCleanup_();

    /// Throws if the stream has failed; `what` says what was being written.
    void checkOutput_(const char* what);

    String filename_;
    AtomicOutputFile file_;
    /// Between the document and file_ when the name ends in ".gz" (offsets and checksum then
    /// count the uncompressed text).
    std::unique_ptr<GzipOutputBuffer> gzip_;
    Internal::ChecksumStreamBuf checksum_;
    /// The document being written. With an index every byte goes through checksum_ into file_,
    /// so the footer can carry the offsets and SHA-1 of exactly what is on disc; without one,
    /// straight into file_.
    std::ostream out_;
    bool header_written_ = false;
    bool spectrum_list_open_ = false;
    bool chromatogram_list_open_ = false;
    std::uint64_t nr_spectra_written_ = 0;
    std::uint64_t nr_chromatograms_written_ = 0;
    std::uint64_t expected_spectra_ = 0;
    std::uint64_t expected_chromatograms_ = 0;
    bool append_processing_ = false;
    std::unique_ptr<Internal::MzMLValidator> mzml_validator_;
    ExperimentalSettings run_settings_;
    std::vector<ProcessingList> processing_lists_;
    std::shared_ptr<DataProcessing> extra_processing_;
    std::shared_ptr<const MapType> header_experiment_;
    bool cleaned_up_ = false;
    bool failed_ = false;
    /// Exceptions in flight at construction: more at destruction means the stack is unwinding.
    int uncaught_at_start_ = 0;

  private:
    /// What the header takes from the items: everything else in it comes from the run settings.
    struct HeaderFacts
    {
      std::set<int> scan_modes;
      /// Distinct processing lists, in the order first met (spectra, then chromatograms).
      std::vector<ProcessingList> processing;
      /// Source files not among the run's, with the index of the first spectrum that has each.
      std::vector<std::pair<SourceFile, std::uint64_t>> source_files;
      /// Processed extra arrays: spectrum index, array index, processing.
      std::vector<std::tuple<std::uint64_t, std::size_t, ProcessingList>> processed_arrays;

      void addSpectrum(const SpectrumType& spectrum, std::uint64_t index, const std::vector<SourceFile>& run_files);
      void addChromatogram(const ChromatogramType& chromatogram);
      void addProcessing(const ProcessingList& list);
      bool operator==(const HeaderFacts& other) const;
    };

    /// `every_item`: the experiment holds every item of the document, not only the first.
    void writeHeaderWith_(const MapType& first_item_experiment, bool every_item = true);
    /// The header from the experiment given to setHeaderExperiment.
    void writeHeaderFromRun_();
    /// The steps of doCleanup_; false when anything failed to be written or closed.
    bool finishDocument_();
    String failureDetail_() const;

    /// Where the count value of an opened list starts in the document (uncompressed bytes).
    struct CountField
    {
      bool opened = false;
      bool known = false; ///< false when the output's position could not be told
      std::uint64_t position = 0;
      std::uint64_t announced = 0;
      std::size_t width = 0; ///< of the value and its closing quote, padding included
    };
    /// A piece of the document written anew: `length` bytes at `position` become `text`.
    struct Replacement
    {
      std::uint64_t position;
      std::size_t length;
      std::string text;
    };
    /// Writes the start tag of a list with its count field.
    void openList_(const char* name, std::uint64_t announced, CountField& field);
    /// Bytes of the document so far, when the output is a regular file (which alone can be
    /// rewritten at the end).
    bool documentPosition_(std::uint64_t& position);
    /// Rewrites the count fields that differ from the items written (and what depends on them);
    /// false (failure_ set) when that fails.
    bool correctCounts_();
    /// Same-length replacements in the uncompressed file itself; the checksum computed again.
    bool rewriteInPlace_(const std::vector<Replacement>& replacements, bool indexed);
    /// A corrected copy (corrected_) with the document end written anew for the shifted items.
    bool rewriteCopy_(const std::vector<Replacement>& replacements, bool indexed);
    CountField spectrum_count_, chromatogram_count_;
    /// Where the document end begins, once the lists are closed.
    std::uint64_t footer_position_ = 0;
    /// The corrected copy of a compressed document, committed instead of file_.
    std::unique_ptr<AtomicOutputFile> corrected_;
    String failure_;
    HeaderFacts header_facts_, item_facts_;
    /// The run's source files the header listed (items referring to them add nothing).
    std::vector<SourceFile> header_run_files_;
  };
}
