// OnDiscMSExperiment: items read one at a time from a file that stays on disc. The index reader
// gives each item as a document of its own; it is read here by the reader a load uses, with the
// header's parameter groups shared and the header's log lines and line numbers made the file's.

#include <varnel/FORMAT/OnDiscMSExperiment.h>

#include <varnel/FORMAT/HANDLERS/MzMLHandler.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogCapture.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <unordered_map>
#include <vector>


namespace Varnel
{
  namespace
  {
    constexpr const char* SRC = "FORMAT/OnDiscMSExperiment";

    // The index reader takes a signed 32-bit position.
    int checkedId(std::uint64_t index, std::size_t count)
    {
      // The test comes before the narrowing cast: in a file of 10 spectra, index 2^32 + 1 is
      // refused instead of turning into 1.
      if (index >= count) throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", static_cast<long long>(index), static_cast<long long>(count));
      return static_cast<int>(index);
    }

    // Peaks of one item must never be joined to the metadata of another.
    void checkSameItem(const String& indexed_id, const String& metadata_id, const String& file)
    {
      if (indexed_id != metadata_id)
      {
        throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>",
                                         "The index of '" + file + "' names '" + indexed_id +
                                           "' where the file holds '" + metadata_id + "'");
      }
    }

    // `text` with each line number the pattern's first group matches that is at or after `from`
    // (the element's first line in its item document) told as a line of the file, where the
    // element begins at line `to`.
    std::string fileLines(const std::string& text, const std::regex& pattern, std::uint64_t from, std::uint64_t to)
    {
      std::string out;
      auto done = text.cbegin();
      for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m)
      {
        out.append(done, (*m)[1].first);
        std::uint64_t line = std::stoull((*m)[1].str());
        if (line >= from) line = line - from + to;
        out += std::to_string(line);
        done = (*m)[1].second;
      }
      out.append(done, text.cend());
      return out;
    }

    // The document without the element at `element`: the header part alone.
    std::string headerOf(const std::string& document, const IndexedMzMLFile::Span& element)
    {
      return document.substr(0, element.first) + document.substr(element.second);
    }

    // The lines the header part gives on its own were given when the metadata was loaded: each is
    // left out once. Matched by text, not counted off the top: the header alone may say what the
    // document with its item does not (a list now holding fewer items than it declares).
    void replayItemLines(const std::vector<Log::Capture::Line>& header_lines, const std::vector<Log::Capture::Line>& lines)
    {
      std::unordered_map<std::string, std::size_t> given; // level and text of a header line: times left
      for (const Log::Capture::Line& line : header_lines) ++given[std::to_string(int(line.first)) + line.second];
      std::vector<Log::Capture::Line> own;
      for (const Log::Capture::Line& line : lines)
      {
        const auto g = given.find(std::to_string(int(line.first)) + line.second);
        if (g != given.end() && g->second > 0) --g->second;
        else own.push_back(line);
      }
      Log::Capture::replay(own);
    }

    Exception::ParseError notOneItem(const String& file, const char* kind, const String& id)
    {
      return Exception::ParseError(SRC, __LINE__, "<unknown>", file,
                                   std::string("The ") + kind + " '" + id + "' could not be read on its own");
    }
  }

  template<typename PeakT, typename ChromatogramPeakT>
  bool OnDiscMSExperiment<PeakT, ChromatogramPeakT>::openFile(const String& filename, bool skip_metadata)
  {
    file_path_ = filename;
    header_lines_[0].reset();
    header_lines_[1].reset();
    param_groups_.reset();
    groups_read_ = false;
    meta_experiment_.reset();
    meta_complete_ = false;
    // Reading anything from the file needs the vocabularies, which take about as long to load
    // as the index: both at once. A load that fails is tried again, and raises, on first use.
    std::thread vocabularies([] {
      try
      {
        Internal::MzMLHandler<MSExperiment<Peak1D, ChromatogramPeak>>::loadSharedVocabularies();
      }
      catch (...)
      {
      }
    });
    try
    {
      index_reader_.openFile(filename);
    }
    catch (...)
    {
      vocabularies.join();
      throw;
    }
    vocabularies.join();
    if (!filename.empty() && !skip_metadata) loadRunMetaData_(filename);
    return index_reader_.getParsingSuccess();
  }

  template<typename PeakT, typename ChromatogramPeakT>
  void OnDiscMSExperiment<PeakT, ChromatogramPeakT>::loadRunMetaData_(const String& filename)
  {
    auto meta = std::make_shared<MapType>();
    MzMLFile file;
    PeakFileOptions options = file.getOptions();
    options.setFillData(false);
    options.setMetadataOnly(true);
    file.setOptions(options);
    file.load(filename, *meta);
    // Assigned only once the load has succeeded, so after a failure the pointer is still null and
    // no half-read settings are visible.
    meta_experiment_ = std::move(meta);
  }

  template<typename PeakT, typename ChromatogramPeakT>
  void OnDiscMSExperiment<PeakT, ChromatogramPeakT>::completeMetaData_() const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    if (!meta_experiment_ || meta_complete_) return;
    MapType all;
    MzMLFile file;
    PeakFileOptions options = file.getOptions();
    options.setFillData(false);
    file.setOptions(options);
    file.load(file_path_, all);
    // Into the same object, items only: the run settings handed out before are the same header's,
    // and other threads may be reading them.
    meta_experiment_->getSpectra() = std::move(all.getSpectra());
    meta_experiment_->getChromatograms() = std::move(all.getChromatograms());
    meta_complete_ = true;
  }

  template<typename PeakT, typename ChromatogramPeakT>
  std::shared_ptr<const typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::MapType>
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getMetaData() const
  {
    completeMetaData_();
    return meta_experiment_;
  }

  template<typename PeakT, typename ChromatogramPeakT>
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::SpectrumType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getSpectrum(std::uint64_t index)
  {
    // Checked before the metadata, so a bad index raises IndexOverflow even when no metadata was
    // loaded.
    checkedId(index, index_reader_.getNrSpectra());
    if (!meta_experiment_)
      throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>", "No metadata loaded for '" + file_path_ + "'");
    return readSpectrum(index);
  }

  template<typename PeakT, typename ChromatogramPeakT>
  void OnDiscMSExperiment<PeakT, ChromatogramPeakT>::readSharedGroups_(MzMLFile& file, const std::string& whole,
                                                                       const IndexedMzMLFile::Span& element,
                                                                       const IndexedMzMLFile::Span& groups)
  {
    // The parameter groups are read once, from the header part alone, and shared by every
    // item: a large group referenced by every spectrum is not read again for each of them.
    groups_read_ = true;
    if (groups.second <= groups.first) return;
    try
    {
      std::vector<Log::Capture::Line> ignored; // the metadata load gave these lines
      Log::Capture capture(ignored);
      MapType header;
      std::shared_ptr<const MzMLFile::ParamGroups> read;
      file.loadBuffer(headerOf(whole, element), file_path_, header, read);
      param_groups_ = std::move(read);
    }
    catch (const Exception::BaseException&)
    {
      // Then each item reads the groups with it, and meets what is wrong with them.
    }
  }

  template<typename PeakT, typename ChromatogramPeakT>
  void OnDiscMSExperiment<PeakT, ChromatogramPeakT>::readItem_(const std::string& whole,
                                                               const IndexedMzMLFile::Span& whole_element,
                                                               const IndexedMzMLFile::Span& groups, int kind,
                                                               std::uint64_t offset, MapType& item)
  {
    // Default options, as a load has them (with the peaks).
    MzMLFile file;
    file.getOptions().setSortSpectraByMZ(sort_);
    file.getOptions().setSortChromatogramsByRT(sort_);
    std::unique_lock<std::mutex> lock(lock_.mutex);
    if (!groups_read_) readSharedGroups_(file, whole, whole_element, groups);
    const std::shared_ptr<const MzMLFile::ParamGroups> shared_groups = param_groups_;
    // The item's document without the group list when the groups are shared.
    std::string cut;
    IndexedMzMLFile::Span element = whole_element;
    if (shared_groups && groups.second > groups.first && groups.second <= element.first)
    {
      const std::size_t length = groups.second - groups.first;
      cut = whole.substr(0, groups.first) + whole.substr(groups.second);
      element.first -= length;
      element.second -= length;
    }
    const std::string& document = cut.empty() ? whole : cut;
    const auto load = [&](const std::string& text, MapType& into) {
      if (!shared_groups) return file.loadBuffer(text, file_path_, into);
      std::shared_ptr<const MzMLFile::ParamGroups> given = shared_groups;
      file.loadBuffer(text, file_path_, into, given);
    };
    if (!header_lines_[kind])
    {
      // The same document without the item: the header part alone.
      std::vector<Log::Capture::Line> lines;
      {
        Log::Capture capture(lines);
        MapType header;
        load(headerOf(document, element), header);
      }
      header_lines_[kind] = std::make_shared<const std::vector<Log::Capture::Line>>(std::move(lines));
    }
    const std::shared_ptr<const std::vector<Log::Capture::Line>> header_lines = header_lines_[kind];
    lock.unlock();
    std::vector<Log::Capture::Line> lines;
    try
    {
      {
        Log::Capture capture(lines);
        load(document, item);
      }
      replayItemLines(*header_lines, lines);
    }
    catch (const Exception::ParseError& e)
    {
      replayItemLines(*header_lines, lines);
      throwInFileLines_(e, document, element.first, offset);
    }
    catch (...)
    {
      replayItemLines(*header_lines, lines);
      throw;
    }
  }

  template<typename PeakT, typename ChromatogramPeakT>
  void OnDiscMSExperiment<PeakT, ChromatogramPeakT>::throwInFileLines_(const Exception::ParseError& e,
                                                                       const std::string& document,
                                                                       std::size_t element_begin, std::uint64_t offset)
  {
    // The reader counts lines in the item's own document: told as lines of the file.
    static const std::regex in_message(R"(\(line (\d+), column)"), in_expression(R"(:(\d+):\d+$)");
    std::string message = e.getMessage();
    const std::string& expression = e.getExpression();
    const std::string suffix = " (in '" + expression + "')";
    if (!expression.empty() && message.size() >= suffix.size() &&
        message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0)
      message.resize(message.size() - suffix.size());
    if (!std::regex_search(message, in_message) && !std::regex_search(expression, in_expression)) throw;
    const std::uint64_t from =
      1 + static_cast<std::uint64_t>(std::count(document.begin(), document.begin() + std::ptrdiff_t(element_begin), '\n'));
    const std::uint64_t to = index_reader_.lineOf(offset);
    throw Exception::ParseError(e.getFile(), e.getLine(), e.getFunction(), fileLines(expression, in_expression, from, to),
                                fileLines(message, in_message, from, to));
  }

  template<typename PeakT, typename ChromatogramPeakT>
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::ChromatogramType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getChromatogram(std::uint64_t index)
  {
    const int id = checkedId(index, index_reader_.getNrChromatograms());
    if (!meta_experiment_)
      throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>", "No metadata loaded for '" + file_path_ + "'");
    IndexedMzMLFile::Span element, groups;
    const std::string document = index_reader_.getChromatogramDocument(id, &element, &groups);
    MapType item;
    readItem_(document, element, groups, 1, index_reader_.getChromatogramOffset(id), item);
    const String& native_id = index_reader_.getChromatogramNativeId(id);
    if (item.getNrChromatograms() != 1) throw notOneItem(file_path_, "chromatogram", native_id);
    checkSameItem(native_id, item.getChromatogram(0).getNativeID(), file_path_);
    return std::move(item.getChromatogram(0));
  }

  template<typename PeakT, typename ChromatogramPeakT>
  template<typename Find, typename Matches>
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::SpectrumType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::findSpectrum_(const Find& find, const Matches& matches,
                                                              const String& what, const String& key)
  {
    // Offsets are checked when first read: a wrong one rebuilds the index during the read, and
    // the position found before may then hold another spectrum. Looked up again once, in the
    // rebuilt index.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
      // Say the old index gives position 7 and the read rebuilds it: spectrum 7 then has another
      // id, and the second round finds the right one at 8. An exception from the read leaves the
      // loop at once.
      const int id = find();
      if (id < 0) break;
      // getSpectrum refuses to work without metadata, so a file opened with skip_metadata is
      // served by readSpectrum directly.
      SpectrumType spectrum =
        meta_experiment_ ? getSpectrum(static_cast<std::uint64_t>(id)) : readSpectrum(static_cast<std::uint64_t>(id));
      if (matches(spectrum.getNativeID())) return spectrum;
    }
    // Reached both when the index has no such key and when two reads gave a spectrum that does not
    // match.
    throw Exception::InvalidValue(SRC, __LINE__, "<unknown>", "No spectrum with this " + what + " in '" + file_path_ + "'", key);
  }

  template<typename PeakT, typename ChromatogramPeakT>
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::SpectrumType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getSpectrumByNativeId(const String& native_id)
  {
    return findSpectrum_([&] { return index_reader_.findSpectrumByNativeId(native_id); },
                         [&](const String& id) { return id == native_id; }, "native id", native_id);
  }

  template<typename PeakT, typename ChromatogramPeakT>
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::SpectrumType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getSpectrumByScanNumber(std::uint64_t scan)
  {
    return findSpectrum_([&] { return index_reader_.findSpectrumByScanNumber(scan); },
                         [&](const String& id) {
                           // The number is taken from the id of the spectrum actually read, so a
                           // stale position cannot pass as a match.
                           return IndexedMzMLFile::scanNumberOf(id) == static_cast<long long>(scan);
                         },
                         "scan number", std::to_string(scan));
  }

  template<typename PeakT, typename ChromatogramPeakT>
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::SpectrumType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::readSpectrum(std::uint64_t index)
  {
    const int id = checkedId(index, index_reader_.getNrSpectra());
    IndexedMzMLFile::Span element, groups;
    const std::string document = index_reader_.getSpectrumDocument(id, &element, &groups);
    MapType item;
    readItem_(document, element, groups, 0, index_reader_.getSpectrumOffset(id), item);
    // The read checked the offset (a wrong index is rebuilt then): the id is the element's.
    const String& native_id = index_reader_.getSpectrumNativeId(id);
    if (item.getNrSpectra() != 1) throw notOneItem(file_path_, "spectrum", native_id);
    checkSameItem(native_id, item.getSpectrum(0).getNativeID(), file_path_);
    return std::move(item.getSpectrum(0));
  }

  template<typename PeakT, typename ChromatogramPeakT>
  std::uint64_t OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getNrSpectra() const
  {
    return index_reader_.getNrSpectra();
  }

  template<typename PeakT, typename ChromatogramPeakT>
  std::uint64_t OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getNrChromatograms() const
  {
    return index_reader_.getNrChromatograms();
  }

  template<typename PeakT, typename ChromatogramPeakT>
  std::shared_ptr<const ExperimentalSettings> OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getRunSettings() const
  {
    // Null tells the caller that the file was opened without metadata.
    if (!meta_experiment_) return nullptr;
    // Aliasing constructor: points at the settings part, keeps the whole experiment alive.
    return std::shared_ptr<const ExperimentalSettings>(meta_experiment_, &meta_experiment_->getExperimentalSettings());
  }

  // The member templates are defined in this source file, so other code can link only against the
  // types instantiated here; another pair of peak types needs its own line.
  template class OnDiscMSExperiment<Peak1D, ChromatogramPeak>;
}
