#pragma once

#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/containers/ChromatogramPeak.h>
#include <varnel/containers/MSChromatogram.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/containers/MSSpectrum.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/core/concept/LogCapture.h>
#include <varnel/core/concept/MemberMutex.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/ExperimentalSettings.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Varnel
{
  namespace Exception
  {
    class ParseError;
  }

  /// Random access to the spectra and chromatograms of an mzML file that stays on disc.
  ///
  /// openFile reads the offset index and the run's metadata (what precedes the spectra; the
  /// spectra and chromatograms are not parsed); getSpectrum and getChromatogram then read one
  /// item from the file at that moment, by the same reader a load uses, so the item is the one a
  /// load gives (peaks, every data array with its description, metadata). Nothing of the items
  /// is cached; the metadata of all of them is read when getMetaData first asks for it.
  ///
  /// Once openFile has returned, one object may be read from several threads at once (getSpectrum,
  /// readSpectrum, getChromatogram, the look-ups, getMetaData, getRunSettings): each read works on
  /// its own copy of the item's bytes, and what is filled on first use is filled under a lock.
  /// The first getMetaData adds the items to the metadata object and leaves its run settings as
  /// they are. openFile itself must not overlap with any other use.
  template<typename PeakT = Peak1D, typename ChromatogramPeakT = ChromatogramPeak>
  class OnDiscMSExperiment
  {
  public:
    using MapType = MSExperiment<PeakT, ChromatogramPeakT>;
    using SpectrumType = MSSpectrum<PeakT>;
    using ChromatogramType = MSChromatogram<ChromatogramPeakT>;

    OnDiscMSExperiment() = default;

    /// Reads the index of `filename` and, unless `skip_metadata` or the name is empty, the run's
    /// metadata (exceptions of that read propagate). Returns whether the index could be read.
    bool openFile(const String& filename, bool skip_metadata = false);

    /// Spectrum `index` with its peaks. Raises Exception::IndexOverflow for an index outside
    /// the file, Exception::IllegalArgument when no metadata is loaded or the element read is
    /// not the one the index names, and the reader's Exception::ParseError for unreadable data.
    SpectrumType getSpectrum(std::uint64_t index);
    ChromatogramType getChromatogram(std::uint64_t index);

    /// The spectrum whose native id is `native_id`, or the first whose native id carries scan
    /// number `scan` ("scan=N"). With metadata loaded as getSpectrum gives it; opened with
    /// `skip_metadata`, as readSpectrum gives it. Raises Exception::InvalidValue when the file
    /// has no such spectrum.
    SpectrumType getSpectrumByNativeId(const String& native_id);
    SpectrumType getSpectrumByScanNumber(std::uint64_t scan);

    /// Spectrum `index` read whole from its own element (all its metadata, its peaks and its
    /// extra data arrays) together with the file's header, without the metadata of any other
    /// spectrum: after openFile(filename, true) one spectrum costs a fraction of opening the
    /// file with metadata. Raises as getSpectrum, and Exception::ParseError for an element that
    /// cannot be read.
    SpectrumType readSpectrum(std::uint64_t index);

    /// The index reader (native ids, offsets, look-ups).
    const IndexedMzMLFile& getIndex() const { return index_reader_; }

    /// Numbers of spectra and chromatograms of the file's index.
    std::uint64_t getNrSpectra() const;
    std::uint64_t getNrChromatograms() const;

    /// The run settings of the metadata, sharing ownership with it; null without metadata.
    std::shared_ptr<const ExperimentalSettings> getRunSettings() const;

    /// The metadata experiment: the run's settings with every spectrum and chromatogram without
    /// peaks, read from the whole file on the first call (null without metadata; exceptions of
    /// that read propagate). The object is the one getRunSettings points into.
    std::shared_ptr<const MapType> getMetaData() const;

    /// Whether items read are sorted, as a load sorts them by default (the peaks of a spectrum by
    /// m/z, the points of a chromatogram by time); off, they keep the file's order.
    void setSorting(bool sort) { sort_ = sort; }
    bool getSorting() const { return sort_; }

    /// Why the index could not be read by the last openFile (empty when it could).
    const String& getParsingError() const { return index_reader_.getParsingError(); }

  protected:
    /// The run's metadata alone: the document up to its first list.
    void loadRunMetaData_(const String& filename);
    /// The items' metadata too, into the same object, once.
    void completeMetaData_() const;
    /// Reads the item document of the index reader into `item`; the log lines its header part
    /// gives (the metadata load gave them once) are left out. A parse error gives the lines of
    /// the file (the element begins at `offset`), not of the document.
    /// `groups` is where the document's parameter group list is: read once, its groups are
    /// shared by the items, whose documents are then read without it.
    void readItem_(const std::string& document, const IndexedMzMLFile::Span& element, const IndexedMzMLFile::Span& groups,
                   int kind, std::uint64_t offset, MapType& item);
    /// Reads the parameter groups of the header part once, for param_groups_. With lock_ held.
    void readSharedGroups_(MzMLFile& file, const std::string& document, const IndexedMzMLFile::Span& element,
                           const IndexedMzMLFile::Span& groups);
    /// Raises `e` (being handled) again, with the lines of the item's document, where the element
    /// begins at `element_begin`, told as lines of the file, where it begins at `offset`.
    [[noreturn]] void throwInFileLines_(const Exception::ParseError& e, const std::string& document,
                                        std::size_t element_begin, std::uint64_t offset);
    /// The spectrum at the position `find` gives, when `matches` its native id; `what` and `key`
    /// name the look-up in the error.
    template<typename Find, typename Matches>
    SpectrumType findSpectrum_(const Find& find, const Matches& matches, const String& what, const String& key);

    String file_path_;
    IndexedMzMLFile index_reader_;
    std::shared_ptr<MapType> meta_experiment_;
    /// Whether meta_experiment_ holds the items as well as the run's settings.
    mutable bool meta_complete_ = false;
    /// The log lines the header part of a spectrum's (0) or chromatogram's (1) document gives on
    /// its own; null until known.
    std::shared_ptr<const std::vector<Log::Capture::Line>> header_lines_[2];
    bool sort_ = true;
    /// The file's referenceable parameter groups as the first item read found them (null when
    /// it has none or they could not be read alone), and whether that was tried.
    std::shared_ptr<const MzMLFile::ParamGroups> param_groups_;
    bool groups_read_ = false;

    /// Guards header_lines_, the groups and the completion of the metadata.
    mutable MemberMutex lock_;
  };
}
