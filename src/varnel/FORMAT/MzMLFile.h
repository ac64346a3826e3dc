#pragma once

#include <varnel/containers/IMSDataConsumer.h>
#include <varnel/containers/ChromatogramPeak.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/core/concept/ProgressLogger.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/PeakFileOptions.h>
#include <varnel/core/xml/XMLFile.h>

#include <memory>
#include <string>

namespace Varnel
{
  namespace Internal
  {
    class XMLHandler;
    template <typename MapType>
    class MzMLHandler;
  }

  /// Reads mzML 1.1 files into an experiment, or streams them into a consumer.
  class MzMLFile : public Internal::XMLFile, public ProgressLogger
  {
  public:
    using MapType = MSExperiment<Peak1D, ChromatogramPeak>;
    using Consumer = Interfaces::IMSDataConsumer<MapType>;

    MzMLFile();
    ~MzMLFile() override;

    /// Options used by every following load, transform and store.
    PeakFileOptions& getOptions() { return options_; }
    const PeakFileOptions& getOptions() const { return options_; }
    void setOptions(const PeakFileOptions& options) { options_ = options; }

    /// Replaces the spectra and run settings of `map` with those of the file. Chromatograms already
    /// in `map` stay; the file's follow them. Ranges are not recomputed.
    ///
    /// An indexed, uncompressed file is read on the worker pool's threads: its header once, then
    /// ranges of its lists (cut at indexed items) each by a parser of its own, joined in file
    /// order. The result, the log lines, the first error and its message are those of reading
    /// it in one pass, which WorkerPool::setThreadCount(1) gives (as do files without a usable
    /// index, with a document type declaration, or in another encoding than UTF-8 or Latin-1).
    void load(const String& filename, MapType& map);

    /// The same for a document held in memory; `name` stands for the file in messages.
    void loadBuffer(const std::string& document, const String& name, MapType& map);

    /// The referenceable parameter groups of a document, as loadBuffer read them.
    struct ParamGroups;
    /// loadBuffer for documents made of parts of one file, read one item at a time. With
    /// `groups` null, the groups the document defines are put there (it stays null without
    /// any); with `groups` given, the document's references resolve to them (its own list may
    /// be left out), so a group is read once for all items and its terms are shared as a load
    /// of the whole file shares them.
    void loadBuffer(const std::string& document, const String& name, MapType& map,
                    std::shared_ptr<const ParamGroups>& groups);

    /// Streams the file into `consumer` (not owned). Unless `no_first_pass`, a cheap first pass
    /// tells the consumer the expected sizes (0 and 0 with `header_only_first_pass`) and the run
    /// settings before the first spectrum arrives. The items arrive in file order on the
    /// calling thread; an indexed file is parsed as load does, a few ranges at a time.
    void transform(const String& filename, Consumer* consumer, bool header_only_first_pass = false,
                   bool no_first_pass = false);

    // ---- writing ----

    /// Writes `map` as one mzML document (indexed, compressed, 32-bit or numpress as the options
    /// say), numbers with 15 significant digits. Raises Exception::UnableToCreateFile naming the
    /// file when it cannot be created, written or closed; an incomplete file is removed.
    /// A name ending in ".gz" (any case) gives a gzip-compressed document, whose index, when
    /// written, counts the uncompressed bytes (decompressed, it is a valid indexed mzML).
    void store(const String& filename, const MapType& map) const;

    /// Smallest byte range of a list that an indexed file is cut into for reading on several
    /// threads (see load); 0 restores the default. Small values are for tests.
    static void setParallelRangeSize(std::size_t bytes);
    static std::size_t getParallelRangeSize();
    /// Ranges of lists read on worker threads and taken into a read, since the process started
    /// (how a caller tells that a read was spread over threads).
    static std::uint64_t parallelRanges();

    /// Whether output to `filename` is gzip-compressed (the name ends in ".gz", any case).
    /// Reading needs no name: compressed files are told by their first bytes.
    static bool compressedName(const String& filename);

  protected:
    /// Gives the consumer the settings and the counts; returns the number of spectra it gave.
    std::uint64_t transformFirstPass_(const String& filename, Consumer* consumer, bool header_only_first_pass);

    /// Runs the SAX parser over the file; an early, soft end of the handler counts as success.
    void safeParse_(const String& filename, Internal::XMLHandler* handler);
    /// Reads the file into `handler`, in pieces where it can; false when the handler has been
    /// spent without handing anything on and a new one must read the file in one pass.
    bool readWith_(const String& filename, Internal::MzMLHandler<MapType>& handler);

  private:
    PeakFileOptions options_;
  };
}
