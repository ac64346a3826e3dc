#pragma once

#include <varnel/core/concept/MemberMutex.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/xml/NamespaceScope.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Varnel
{
  /// Random access to single spectra and chromatograms of an mzML file.
  ///
  /// openFile reads the offset index at the end of an indexed mzML file; each offset is checked
  /// to point at the element it names when that element is first read. When the index is
  /// missing (plain mzML) or wrong (at opening, or at the first use of a wrong offset), the
  /// offsets are rebuilt by one scan of the file, with a warning, so any mzML file can be read
  /// this way. Each get...ById call then seeks to one element, reads it and decodes its binary
  /// arrays; nothing is cached.
  ///
  /// A gzip-compressed file (told by its first bytes) is read in what it holds: its offsets are
  /// those of the uncompressed document. openFile then makes one pass through it, which finds the
  /// elements and keeps restart points for inflating (see GzipRandomAccess), and takes the file's
  /// own index when it agrees with what the pass found. Broken compression makes openFile raise
  /// Exception::ParseError saying why (the reason is in getParsingError too).
  ///
  /// Once openFile has returned, one object may be read from several threads at once (items,
  /// documents, ids, look-ups): reads go by offset, and what is built on first use (the header
  /// of item documents, a rebuilt index) is built under a lock. A reference to a native id stays
  /// valid until the next openFile, even when a wrong offset rebuilds the index meanwhile.
  /// openFile itself, and moving the object, must not overlap with any other use.
  class IndexedMzMLFile
  {
  public:
    /// Values of one binary array, widened to double.
    using RawArray = std::vector<double>;
    using RawArrayPtr = std::shared_ptr<RawArray>;

    /// The arrays of one spectrum or chromatogram as read from the file: arrays[0] holds the
    /// positions (m/z, or retention time for a chromatogram), arrays[1] the intensities, both
    /// of the same length, whatever their order in the file; the other numeric arrays follow
    /// in file order (their names and string arrays come with getSpectrumDocument). Times are
    /// in seconds: an array of floating-point values in minutes is converted, as a load does.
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
    /// A file that is no mzML is reported by getParsingSuccess. A rebuild that does not reach
    /// the lists' ends (a truncated file), or finds fewer items than a list declares in markup
    /// that does not parse (a damaged file), raises Exception::ParseError naming the file and
    /// the cause; a list whose count is merely wrong (whole items, tags that nest) is served with
    /// a warning. A pipe or a device raises Exception::FileNotReadable.
    void openFile(String filename);

    /// Whether the last openFile opened an mzML file and has an offset list for it.
    bool getParsingSuccess() const;

    /// Why the last openFile failed, in a few words ("the file is empty", ...); empty after
    /// success. Files in UTF-16 or UTF-32 are refused: the offsets and the scan work on the
    /// bytes of an ASCII-compatible encoding (UTF-8, ISO-8859-1).
    const String& getParsingError() const { return parsing_error_; }

    std::size_t getNrSpectra() const;
    std::size_t getNrChromatograms() const;

    /// True when the offsets are the file's own index, false when they were rebuilt (at opening,
    /// or since an item read found an offset of the index wrong).
    bool hasValidIndex() const;

    /// The native id of indexed spectrum or chromatogram `id` (0-based), as the index gives it
    /// (an item read checks it against the element, and a wrong index is rebuilt then).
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
    /// when no file is open, and Exception::ParseError naming the file and the item when the
    /// element cannot be read, its markup does not parse (tags that do not nest; with the line
    /// of the file) or its arrays are corrupt or of different lengths.
    RawRecordPtr getSpectrumById(int id);
    RawRecordPtr getChromatogramById(int id);

    /// Spectrum (chromatogram) `id` as an mzML document of its own: the file's start (declaration,
    /// start tags), the header lists items refer to (parameter groups, source files, software,
    /// processing), the run's and the list's start tags, the element as it is in the file, and
    /// the end tags of what is open. Read like a file, it gives the item
    /// exactly as a load of the whole file does. `element`, when given, receives where the
    /// element's bytes begin and end in the document; `groups` where the referenceable
    /// parameter group list is (an empty span without one), the same in every item's document.
    /// Raises as getSpectrumById does.
    using Span = std::pair<std::size_t, std::size_t>;
    std::string getSpectrumDocument(int id, Span* element = nullptr, Span* groups = nullptr);
    std::string getChromatogramDocument(int id, Span* element = nullptr, Span* groups = nullptr);

    /// The line (from 1) of the open file at byte `offset` of its document. Reads the document up
    /// to there: meant for messages.
    std::uint64_t lineOf(std::uint64_t offset);

    /// One row of the offset index: the element's id and the byte offset of its start tag.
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
    /// False (with the reason in parsing_error_) for a UTF-16 or UTF-32 document; notes Latin-1.
    bool acceptEncoding_();
    /// The checks that need no read: offsets inside the document, in document order.
    bool checkOffsets_(const std::vector<Entry>& entries, std::uint64_t end);
    /// Whether the entry's offset holds the start tag of its element, with its id, in its list.
    bool pointsAtEntry_(const Entry& entry, Kind kind);
    /// Replaces the offsets by those of a scan of the file, with a warning.
    void rebuildIndex_();
    void warnRebuilt_();
    /// Whether the element at `offset` follows markup that an element of its list can follow.
    bool followsListMarkup_(std::uint64_t offset, Kind kind);
    /// One scan of the document (see Scanner): the header alone, or every element.
    bool scanFile_(bool header_only);
    void openCompressed_();
    void openByIndex_();
    /// The count attribute of the chromatogram list (0 when there is none), -1 when unknown.
    long long listedChromatograms_();
    RawRecordPtr readRecord_(Kind kind, int id);
    /// The entry of item `id`, raising for a closed file or an id outside the index; checks its
    /// offset on first use (and rebuilds the index when it is wrong). Called with lock_ held.
    Entry entry_(Kind kind, int id);
    /// What a read of item `id` needs of the index (see entry_), taken with lock_ held.
    struct Item;
    Item item_(Kind kind, int id);
    std::string itemDocument_(Kind kind, int id, Span* element, Span* groups);
    /// The header part of item documents (header_, groups_span_), read once; false when the
    /// file cannot be read. Called with lock_ held.
    bool readHeader_();
    /// Finds the start tag of the item's list for list_tags_; false without one. With lock_ held.
    bool findListTag_(Kind kind);
    /// Appends the bytes of the element at the item's offset, up to its end tag; false when
    /// they are not that element, it does not end in the file or its tags do not nest (then
    /// with the reason, and the file's line, in `why`).
    bool readElement_(const Item& item, std::string_view element, std::string& out, std::string& why);

    /// The bytes of the document, from the file as it is or inflated.
    class Source;
    /// Reads the offset list at the end of the file.
    class IndexListReader;
    /// The scan that finds the header parts and the elements of the document.
    class Scanner;
    /// Reads one item's markup and decodes its arrays.
    class RecordReader;

    String filename_;
    std::unique_ptr<Source> in_;
    bool compressed_ = false;
    std::uint64_t file_size_ = 0;
    bool parsing_success_ = false;
    String parsing_error_;
    bool index_valid_ = false;
    /// The document is ISO-8859-1: ids are converted to UTF-8 as the reader gives them.
    bool latin1_ = false;
    /// What the last full scan found wrong with the lists' counts (empty when they are right).
    std::string count_note_;
    /// The count attribute of the spectrum list (0 without one), -1 when not seen.
    long long listed_spectra_ = -1;
    /// Where the header scan found the first list.
    std::uint64_t first_list_offset_ = 0;
    std::vector<Entry> spectra_;
    std::vector<Entry> chromatograms_;
    /// Per entry of the file's own index (spectra, chromatograms): whether its offset was checked.
    std::vector<char> checked_[2];
    /// Where the index list begins: no element starts at or after it.
    std::uint64_t index_end_ = 0;
    /// Accessions of the cvParams of each referenceableParamGroup, by group id: binary arrays
    /// may take their precision or compression from a group. A rebuild makes a new map; reads
    /// under way keep the one they took.
    using ParamGroups = std::map<String, std::vector<String>>;
    std::shared_ptr<ParamGroups> param_groups_;
    /// Offset of the first list's start tag, and the qualified names of the elements open there.
    std::uint64_t header_end_ = 0;
    std::vector<std::string> header_open_;
    /// Byte ranges of the header an item document is made of: the document's start up to the
    /// end of the mzML start tag, the header lists items refer to, the run's start tag.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> header_parts_;
    /// Which of header_parts_ is the referenceable parameter group list (-1: none).
    std::size_t groups_part_ = std::size_t(-1);
    /// The header part of item documents, read when one is first asked for, and where the
    /// group list is in it.
    std::string header_;
    Span groups_span_;
    /// Start tags (with count "1") and names of the spectrum and chromatogram lists, once found.
    std::string list_tags_[2];
    std::string list_qnames_[2];
    /// The namespaces in scope in the spectrum and chromatogram lists, and in the element that
    /// holds the lists (at depth list_depth_ - 1): an element is read by what its name resolves to.
    Internal::NamespaceScope item_scopes_[2];
    Internal::NamespaceScope list_scope_;
    std::size_t list_depth_ = 0;
    /// The entry lists a rebuild replaced: references to their ids stay valid until openFile.
    std::vector<std::vector<Entry>> retired_;

    /// Guards the index and what is built on first use.
    mutable MemberMutex lock_;
  };
}
