// MGF peak lists: reading them into the model, and writing spectra of one MS level as MGF.
#pragma once

#include <varnel/containers/ChromatogramPeak.h>
#include <varnel/containers/IMSDataConsumer.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/core/concept/ProgressLogger.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/ExperimentalSettings.h>
#include <varnel/core/metadata/PeakFileOptions.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>

namespace Varnel
{
  class AtomicOutputFile;
  class GzipOutputBuffer;

  /// Reads and writes MGF (Mascot generic format) peak lists, plain or gzip-compressed.
  ///
  /// A file is a list of `BEGIN IONS` ... `END IONS` blocks, one spectrum each: KEY=VALUE lines
  /// (`TITLE`, `PEPMASS`, `CHARGE`, `RTINSECONDS`, and any others) and then one "m/z intensity"
  /// line per peak. Reading gives MS2 spectra: `TITLE` is the native id (the `NativeID:"..."`
  /// part of a converter's longer title, whose whole text is then kept as the meta value
  /// "spectrum title"; "index=N" without a title), `RTINSECONDS` the retention time in seconds,
  /// `PEPMASS` the precursor's m/z and intensity, `CHARGE` its charge ("2+", "3-") or possible
  /// charges ("2+ and 3+"); every other key is kept as a meta value of that name, also those
  /// before the first block (on the run settings). Numbers are read and written in the C notation
  /// whatever the process locale, written in their shortest exact form.
  ///
  /// Broken text (no `BEGIN IONS`, a block without `END IONS`, a peak line that is not two numbers,
  /// a bad `CHARGE`, `PEPMASS` or `RTINSECONDS`) raises Exception::ParseError naming the file and
  /// the line.
  class MGFFile : public ProgressLogger
  {
  public:
    using MapType = MSExperiment<Peak1D, ChromatogramPeak>;
    using Consumer = Interfaces::IMSDataConsumer<MapType>;

    /// Options of the following reads: MS levels (an MGF holds level 2), retention time, m/z and
    /// intensity ranges ([min, max)), fill data, sorting by m/z, metadata only (the run settings),
    /// and always append data for load.
    PeakFileOptions& getOptions() { return options_; }
    const PeakFileOptions& getOptions() const { return options_; }
    void setOptions(const PeakFileOptions& options) { options_ = options; }

    /// Replaces the content of `map` with the spectra and run settings of the file.
    void load(const String& filename, MapType& map);

    /// Streams the file into `consumer` (not owned): the run settings (the keys before the first
    /// block) arrive before the first spectrum; no sizes are announced, they are not known before
    /// the end. The peaks of a few MiB of blocks at a time are parsed on the worker pool's threads;
    /// the spectra arrive in file order on the calling thread, and an error is raised after the
    /// spectra before it have arrived.
    void transform(const String& filename, Consumer* consumer);

    /// Writes the spectra of the chosen level (2 by default) of `map`, as MGFWritingConsumer does.
    void store(const String& filename, const MapType& map) const;

    /// The MS level store writes; 0 writes spectra of every level.
    void setMSLevel(unsigned level) { ms_level_ = level; }
    unsigned getMSLevel() const { return ms_level_; }

  private:
    PeakFileOptions options_;
    unsigned ms_level_ = 2;
  };

  /// Writes the spectra it receives as MGF blocks at once, so that any input read as a stream
  /// becomes an MGF file without being held in memory.
  ///
  /// Only spectra of the chosen MS level (2 by default) are written; MGF cannot hold what the
  /// others are. What is left out (spectra of other levels, chromatograms, data arrays besides
  /// m/z and intensity, metadata MGF has no key for) is named in one warning at close(), with
  /// counts. Meta values whose names are MGF keys (upper-case letters, digits and '_') are written
  /// as KEY=VALUE lines, those of the run settings before the first block.
  ///
  /// The file is written beside the target (AtomicOutputFile) and takes its name at close(); a
  /// name ending in ".gz" gives gzip-compressed text. A file that cannot be created raises
  /// Exception::UnableToCreateFile at construction, a failed write raises at close(). The
  /// destructor closes a consumer not closed, unless an exception unwinds the stack: then nothing
  /// is written under the name.
  class MGFWritingConsumer : public Interfaces::IMSDataConsumer<MSExperiment<Peak1D, ChromatogramPeak>>
  {
  public:
    explicit MGFWritingConsumer(const String& filename);
    ~MGFWritingConsumer() override;
    MGFWritingConsumer(const MGFWritingConsumer&) = delete;
    MGFWritingConsumer& operator=(const MGFWritingConsumer&) = delete;

    /// The MS level written; 0 writes spectra of every level. Only before the first spectrum.
    void setMSLevel(unsigned level) { ms_level_ = level; }
    unsigned getMSLevel() const { return ms_level_; }

    void setExpectedSize(std::uint64_t, std::uint64_t) override {}
    /// Its MGF-key meta values are written before the first block; only before the first spectrum.
    void setExperimentalSettings(const ExperimentalSettings& settings) override;
    void consumeSpectrum(SpectrumType& spectrum) override;
    /// MGF holds no chromatograms: counted for the warning.
    void consumeChromatogram(ChromatogramType& chromatogram) override;

    /// Finishes the file and gives it its name; raises Exception::UnableToCreateFile when it
    /// could not be written. Later calls do nothing.
    void close();
    /// Abandons the file: nothing appears under its name.
    void discard();

    std::uint64_t getNrSpectraWritten() const { return written_; }

  private:
    void writeHeader_();
    void noteLosses_(const SpectrumType& spectrum);
    String lossReport_() const;

    String filename_;
    std::unique_ptr<AtomicOutputFile> file_;
    std::unique_ptr<GzipOutputBuffer> gzip_;
    std::unique_ptr<std::ostream> out_;
    std::string block_;
    ExperimentalSettings settings_;
    unsigned ms_level_ = 2;
    bool header_written_ = false;
    bool done_ = false;
    std::uint64_t written_ = 0;
    std::map<unsigned, std::uint64_t> skipped_levels_;
    std::uint64_t chromatograms_ = 0;
    std::set<String> lost_;
  };
}
