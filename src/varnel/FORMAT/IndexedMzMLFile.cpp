// Opening an indexed (or plain) mzML file and the look-ups of its offset index. The footer
// index is read in IndexedMzMLFileIndex.cpp, rebuilt by the scan of IndexedMzMLFileScan.cpp,
// and items are read in IndexedMzMLFileItems.cpp.

#include <varnel/FORMAT/IndexedMzMLFile.h>

#include "IndexedMzMLFileShared.ipp"

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/system/GzipReader.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

namespace Varnel
{
  using namespace Internal::IndexedParts;

  IndexedMzMLFile::IndexedMzMLFile() = default;
  IndexedMzMLFile::~IndexedMzMLFile() = default;
  IndexedMzMLFile::IndexedMzMLFile(IndexedMzMLFile&&) noexcept = default;
  IndexedMzMLFile& IndexedMzMLFile::operator=(IndexedMzMLFile&&) noexcept = default;

  namespace
  {
    // The encoding the XML declaration names (after a UTF-8 byte-order mark, if any); false
    // without a declaration or without an encoding in it.
    bool declaredEncoding(std::string_view head, std::string& encoding)
    {
      if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
      const std::size_t end = head.find("?>");
      if (head.substr(0, 5) != "<?xml" || end == std::string_view::npos) return false;
      return attribute(head.substr(5, end - 5), "encoding", encoding);
    }

    // Whether the XML declaration names ISO-8859-1; UTF-8 (the default) and ASCII need nothing.
    template<typename Source>
    bool declaresLatin1(Source& in)
    {
      std::string head;
      in.readAt(0, 256, head);
      std::string encoding;
      if (!declaredEncoding(head, encoding)) return false;
      for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return encoding == "iso-8859-1" || encoding == "iso_8859-1" || encoding == "latin1" || encoding == "l1" ||
             encoding == "iso-ir-100" || encoding == "cp819";
    }
  }

  namespace
  {
    // The name of the encoding when the document is in UTF-16 or UTF-32 (by its byte-order mark,
    // by the zero bytes around its first '<', or by its declaration); empty otherwise.
    template<typename Source>
    std::string wideEncoding(Source& in)
    {
      std::string head;
      in.readAt(0, 256, head);
      auto starts = [&](std::string_view p) { return head.compare(0, p.size(), p) == 0; };
      using namespace std::string_view_literals;
      if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\x00<"sv) ||
          starts("<\x00\x00\x00"sv))
        return "UTF-32";
      if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv) || starts("\x00<"sv) || starts("<\x00"sv)) return "UTF-16";
      std::string encoding;
      if (!declaredEncoding(head, encoding)) return std::string();
      for (char& c : encoding) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (encoding.rfind("UTF-16", 0) == 0 || encoding.rfind("UCS-2", 0) == 0 || encoding == "ISO-10646-UCS-2")
        return "UTF-16";
      if (encoding.rfind("UTF-32", 0) == 0 || encoding.rfind("UCS-4", 0) == 0 || encoding == "ISO-10646-UCS-4")
        return "UTF-32";
      return std::string();
    }
  }

  void IndexedMzMLFile::openFile(String filename)
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    filename_ = std::move(filename);
    in_ = std::make_unique<Source>();
    compressed_ = false;
    file_size_ = 0;
    parsing_success_ = false;
    index_valid_ = false;
    spectra_.clear();
    chromatograms_.clear();
    checked_[0].clear();
    checked_[1].clear();
    index_end_ = 0;
    param_groups_ = std::make_shared<ParamGroups>();
    retired_.clear();
    listed_spectra_ = -1;
    first_list_offset_ = 0;
    latin1_ = false;
    parsing_error_.clear();
    header_.clear();
    list_tags_[0].clear();
    list_tags_[1].clear();
    item_scopes_[0] = item_scopes_[1] = list_scope_ = Internal::NamespaceScope();
    list_depth_ = 0;

    if (filename_.empty())
    {
      parsing_error_ = "no file name given";
      return;
    }
    std::error_code ignored;
    if (std::filesystem::exists(filename_.c_str(), ignored) && !std::filesystem::is_regular_file(filename_.c_str(), ignored))
    {
      // Opening a pipe would wait for a writer, and its data could not be read at offsets.
      throw Exception::FileNotReadable(SRC, __LINE__, "<unknown>", filename_,
                                       "it is not a regular file (a pipe or a device); give a file on disc");
    }
    if (GzipReader::isGzip(filename_))
    {
      openCompressed_();
      return;
    }
    in_->fd = ::open(filename_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_->fd < 0)
    {
      parsing_error_ = "the file cannot be opened";
      return;
    }
    struct stat st{};
    if (::fstat(in_->fd, &st) != 0 || st.st_size <= 0)
    {
      parsing_error_ = "the file is empty or cannot be read";
      return;
    }
    file_size_ = static_cast<std::uint64_t>(st.st_size);
    if (!acceptEncoding_()) return;
    openByIndex_();
  }

  void IndexedMzMLFile::openByIndex_()
  {
    if (readIndexFromFile_())
    {
      parsing_success_ = scanFile_(true);
      // An index of whole, correct entries may still leave items out; the lists' counts tell.
      const auto complete = [](long long listed, std::size_t indexed) {
        return listed < 0 || static_cast<std::uint64_t>(listed) == indexed;
      };
      if (parsing_success_ && complete(listed_spectra_, spectra_.size()) &&
          complete(listedChromatograms_(), chromatograms_.size()))
      {
        index_valid_ = true;
        // Each offset is checked when it is first used (see entry_): reading every one here
        // would read most of the file on a cold disc.
        checked_[0].assign(spectra_.size(), 0);
        checked_[1].assign(chromatograms_.size(), 0);
        return;
      }
    }
    rebuildIndex_();
  }

  void IndexedMzMLFile::rebuildIndex_()
  {
    // A scan that raises leaves no file open, not part of one.
    parsing_success_ = false;
    index_valid_ = false;
    checked_[0].clear();
    checked_[1].clear();
    // Ids handed out of the old lists stay valid; reads under way keep the groups they took.
    retired_.push_back(std::move(spectra_));
    retired_.push_back(std::move(chromatograms_));
    spectra_.clear();
    chromatograms_.clear();
    param_groups_ = std::make_shared<ParamGroups>();
    parsing_success_ = scanFile_(false);
    if (!parsing_success_)
    {
      parsing_error_ = "not an mzML file";
    }
    else
    {
      warnRebuilt_();
    }
  }

  void IndexedMzMLFile::warnRebuilt_()
  {
    Log::warning("No usable offset index in '" + filename_ + "'; rebuilt it by scanning the file (" +
                 std::to_string(spectra_.size()) + " spectra, " + std::to_string(chromatograms_.size()) +
                 " chromatograms)" + (count_note_.empty() ? std::string() : "; " + count_note_));
  }

  void IndexedMzMLFile::openCompressed_()
  {
    compressed_ = true;
    try
    {
      in_->inflated = std::make_unique<GzipRandomAccess>(filename_);
      if (in_->inflated->indexed())
      {
        // Restart points that came with the file (its table of pieces or a sidecar) make any
        // offset cheap to read: it opens as a plain file does, by its own index.
        file_size_ = in_->inflated->size();
        if (file_size_ == 0)
        {
          parsing_error_ = "the file is empty or cannot be read";
          return;
        }
        if (acceptEncoding_()) openByIndex_();
        return;
      }
      if (!acceptEncoding_()) return;
      // One pass finds the elements and lays the restart points; the file's own index is then
      // taken when it names the same elements at the same offsets (checking each offset by
      // reading there would inflate the file a second time).
      parsing_success_ = scanFile_(false);
      file_size_ = in_->inflated->size();
      if (!parsing_success_ || file_size_ == 0)
      {
        parsing_success_ = false;
        parsing_error_ = file_size_ == 0 ? "the file is empty or cannot be read" : "not an mzML file";
        return;
      }
      std::vector<Entry> spectra = std::move(spectra_), chromatograms = std::move(chromatograms_);
      spectra_.clear();
      chromatograms_.clear();
      auto same = [](const std::vector<Entry>& a, const std::vector<Entry>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Entry& x, const Entry& y) {
                 return x.offset == y.offset && x.id == y.id;
               });
      };
      index_valid_ = readIndexFromFile_() && same(spectra_, spectra) && same(chromatograms_, chromatograms);
      spectra_ = std::move(spectra);
      chromatograms_ = std::move(chromatograms);
    }
    catch (const Exception::ParseError& e)
    {
      // Raised as for a plain file (broken compression, a damaged document), the cause kept.
      parsing_success_ = false;
      index_valid_ = false;
      parsing_error_ = e.getMessage();
      spectra_.clear();
      chromatograms_.clear();
      throw;
    }
    if (!index_valid_) warnRebuilt_();
    else if (!count_note_.empty()) Log::warning("In '" + filename_ + "', " + count_note_);
  }

  bool IndexedMzMLFile::getParsingSuccess() const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    return parsing_success_;
  }

  std::size_t IndexedMzMLFile::getNrSpectra() const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    return spectra_.size();
  }

  std::size_t IndexedMzMLFile::getNrChromatograms() const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    return chromatograms_.size();
  }

  bool IndexedMzMLFile::hasValidIndex() const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    return index_valid_;
  }

  const String& IndexedMzMLFile::getSpectrumNativeId(int id) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= spectra_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(spectra_.size()));
    return spectra_[static_cast<std::size_t>(id)].id;
  }

  const String& IndexedMzMLFile::getChromatogramNativeId(int id) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= chromatograms_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(chromatograms_.size()));
    return chromatograms_[static_cast<std::size_t>(id)].id;
  }

  int IndexedMzMLFile::findSpectrumByNativeId(const String& native_id) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    for (std::size_t i = 0; i < spectra_.size(); ++i)
      if (spectra_[i].id == native_id) return static_cast<int>(i);
    return -1;
  }

  long long IndexedMzMLFile::scanNumberOf(const String& native_id)
  {
    // Keys are separated by spaces: "controllerType=0 controllerNumber=1 scan=42", "scan=42".
    std::string_view id(native_id);
    for (std::size_t pos = id.find("scan="); pos != std::string_view::npos; pos = id.find("scan=", pos + 1))
    {
      if (pos != 0 && id[pos - 1] != ' ') continue;
      std::size_t k = pos + 5;
      unsigned long long value = 0;
      bool digits = false;
      while (k < id.size() && id[k] >= '0' && id[k] <= '9' && value < (1ull << 60))
      {
        value = value * 10 + static_cast<unsigned>(id[k] - '0');
        digits = true;
        ++k;
      }
      if (digits && (k == id.size() || id[k] == ' ')) return static_cast<long long>(value);
    }
    return -1;
  }

  int IndexedMzMLFile::findSpectrumByScanNumber(std::uint64_t scan) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    for (std::size_t i = 0; i < spectra_.size(); ++i)
    {
      const long long number = scanNumberOf(spectra_[i].id);
      if (number >= 0 && static_cast<std::uint64_t>(number) == scan) return static_cast<int>(i);
    }
    return -1;
  }

  std::uint64_t IndexedMzMLFile::getSpectrumOffset(int id) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= spectra_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(spectra_.size()));
    return spectra_[static_cast<std::size_t>(id)].offset;
  }

  std::uint64_t IndexedMzMLFile::getChromatogramOffset(int id) const
  {
    std::lock_guard<std::mutex> lock(lock_.mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= chromatograms_.size())
      throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(chromatograms_.size()));
    return chromatograms_[static_cast<std::size_t>(id)].offset;
  }

  bool IndexedMzMLFile::acceptEncoding_()
  {
    const std::string wide = wideEncoding(*in_);
    if (!wide.empty())
    {
      parsing_error_ = "the file is encoded in " + wide +
                       "; random access reads only ASCII-compatible encodings such as UTF-8 or ISO-8859-1";
      return false;
    }
    latin1_ = declaresLatin1(*in_);
    return true;
  }

  IndexedMzMLFile::Entry IndexedMzMLFile::entry_(Kind kind, int id)
  {
    const int k = kind == Kind::Spectrum ? 0 : 1;
    const std::vector<Entry>& entries = k == 0 ? spectra_ : chromatograms_;
    auto checkOpenAndId = [&] {
      if (!parsing_success_)
      {
        throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>",
                                         filename_.empty() ? std::string("No mzML file is open")
                                                           : "No readable mzML file is open ('" + filename_ + "')");
      }
      if (id < 0 || static_cast<std::size_t>(id) >= entries.size())
      {
        throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", id, static_cast<long long>(entries.size()));
      }
    };
    checkOpenAndId();
    const std::size_t at = static_cast<std::size_t>(id);
    if (index_valid_ && at < checked_[k].size() && !checked_[k][at])
    {
      if (pointsAtEntry_(entries[at], kind))
      {
        checked_[k][at] = 1;
      }
      else
      {
        // One wrong offset and the index is not trusted any more: every item then comes from
        // the offsets a scan finds, as when the file is opened without an index.
        rebuildIndex_();
        checkOpenAndId();
      }
    }
    return entries[at];
  }

  std::uint64_t IndexedMzMLFile::lineOf(std::uint64_t offset)
  {
    std::uint64_t line = 1;
    if (!in_) return line;
    std::string buf;
    for (std::uint64_t at = 0; at < offset;)
    {
      buf.clear();
      const std::size_t got = in_->readAt(at, static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, offset - at)), buf);
      if (got == 0) break;
      line += static_cast<std::uint64_t>(std::count(buf.begin(), buf.end(), '\n'));
      at += got;
    }
    return line;
  }

  IndexedMzMLFile::Item IndexedMzMLFile::item_(Kind kind, int id)
  {
    Item item;
    item.entry = entry_(kind, id);
    item.scope = item_scopes_[kind == Kind::Spectrum ? 0 : 1];
    item.list_depth = list_depth_;
    item.groups = param_groups_;
    return item;
  }
}
