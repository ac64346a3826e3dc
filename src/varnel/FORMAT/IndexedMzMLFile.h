#pragma once

#include <varnel/core/datastructures/String.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

namespace Varnel
{
  /// Random access to single spectra and chromatograms of an mzML file.
  ///
  /// openFile reads the offset index at the end of an indexed mzML file and checks that every
  /// offset points at the element it names. When the index is missing (plain mzML) or wrong,
  /// the offsets are rebuilt by one scan of the file, with a warning, so any mzML file can be
  /// read this way. Each get...ById call then seeks to one element, reads it and decodes its
  /// binary arrays; nothing is cached.
  class IndexedMzMLFile
  {
  public:
    /// Values of one binary array, widened to double.
    using RawArray = std::vector<double>;
    using RawArrayPtr = std::shared_ptr<RawArray>;

    /// The arrays of one spectrum or chromatogram as read from the file: arrays[0] holds the
    /// positions (m/z, or retention time for a chromatogram), arrays[1] the intensities, both
    /// of the same length, whatever their order in the file.
    struct RawRecord
    {
      std::vector<RawArrayPtr> arrays;
    };
    using RawRecordPtr = std::shared_ptr<RawRecord>;

    /// No file open, no index read.
    IndexedMzMLFile();
    ~IndexedMzMLFile();
    IndexedMzMLFile(IndexedMzMLFile&&) noexcept;
    IndexedMzMLFile& operator=(IndexedMzMLFile&&) noexcept;
    IndexedMzMLFile(const IndexedMzMLFile&) = delete;
    IndexedMzMLFile& operator=(const IndexedMzMLFile&) = delete;

    /// Opens the file and reads (or rebuilds) its offset index; forgets any earlier file.
    /// Failure is reported by getParsingSuccess only.
    void openFile(String filename);

    /// Whether the last openFile opened an mzML file and has an offset list for it.
    bool getParsingSuccess() const;

    std::size_t getNrSpectra() const;
    std::size_t getNrChromatograms() const;

    /// True when the offsets are the file's own index, false when they were rebuilt.
    bool hasValidIndex() const;

    /// The native id of indexed spectrum or chromatogram `id` (0-based).
    const String& getSpectrumNativeId(int id) const;
    const String& getChromatogramNativeId(int id) const;

    /// Position in the index of the spectrum whose native id is `native_id`; -1 when none is.
    int findSpectrumByNativeId(const String& native_id) const;
    /// Position of the first spectrum whose native id carries the scan number `scan` (its
    /// "scan=N" key, as vendor and converter ids write it); -1 when none does.
    int findSpectrumByScanNumber(std::uint64_t scan) const;
    /// The scan number of a native id ("scan=N" key, alone or among other keys); -1 without one.
    static long long scanNumberOf(const String& native_id);

    /// Byte offset of the start tag of spectrum (chromatogram) `id` in the file.
    std::uint64_t getSpectrumOffset(int id) const;
    std::uint64_t getChromatogramOffset(int id) const;

    /// Reads and decodes spectrum `id` (0-based position in the index).
    /// Raises Exception::IndexOverflow for an id outside the index, Exception::IllegalArgument
    /// when no file is open, and Exception::ParseError naming the file when the element cannot
    /// be read or its arrays are corrupt or of different lengths.
    RawRecordPtr getSpectrumById(int id);
    RawRecordPtr getChromatogramById(int id);

    struct Entry
    {
      String id;
      std::uint64_t offset = 0;
    };

  private:
    enum class Kind
    {
      Spectrum,
      Chromatogram
    };

    bool readIndexFromFile_();
    bool checkOffsets_(const std::vector<Entry>& entries, Kind kind, std::uint64_t end);
    bool scanFile_(bool header_only);
    RawRecordPtr readRecord_(Kind kind, int id);

    String filename_;
    std::ifstream in_;
    std::uint64_t file_size_ = 0;
    bool parsing_success_ = false;
    bool index_valid_ = false;
    /// The document is ISO-8859-1: ids are converted to UTF-8 as the reader gives them.
    bool latin1_ = false;
    /// The count attribute of the spectrum list (0 without one), -1 when not seen.
    long long listed_spectra_ = -1;
    std::vector<Entry> spectra_;
    std::vector<Entry> chromatograms_;
    /// Accessions of the cvParams of each referenceableParamGroup, by group id: binary arrays
    /// may take their precision or compression from a group.
    std::map<String, std::vector<String>> param_groups_;
  };
}
