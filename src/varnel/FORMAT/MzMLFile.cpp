// MzMLFile: loading and streaming of mzML files through MzMLHandler, in one pass or, for an
// indexed file, in pieces parsed on the worker pool; and the first pass of a stream, which gives
// the consumer the run's settings and counts before its items.

#include <varnel/FORMAT/MzMLFile.h>

#include <varnel/FORMAT/HANDLERS/MzMLHandler.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace Varnel
{
  namespace
  {
    /// Size and modification time of a file, to tell whether it changed between two reads.
    struct FileState
    {
      std::uintmax_t size = 0;
      std::filesystem::file_time_type modified{};
      bool operator!=(const FileState& rhs) const { return size != rhs.size || modified != rhs.modified; }
    };

    FileState stateOf(const String& filename)
    {
      // The overloads with an error code do not throw: a file that cannot be queried gives the
      // largest size value and the minimum time. Two failed queries therefore compare equal, while
      // a failure after a success counts as a change.
      std::error_code ignored;
      const std::filesystem::path path(filename.c_str());
      FileState state;
      state.size = std::filesystem::file_size(path, ignored);
      state.modified = std::filesystem::last_write_time(path, ignored);
      return state;
    }
  }

  namespace
  {
    // Ranges of this size keep the parse of a spectrum's worth of header text, repeated for each,
    // and the hand-over between threads small against the range's parse.
    constexpr std::size_t default_range_size = std::size_t(2) << 20;
    // One read uses this value twice, for planAhead and for readInPieces, so changing it during a
    // load can give the two different sizes.
    std::atomic<std::size_t> range_size{default_range_size};
  }

  void MzMLFile::setParallelRangeSize(std::size_t bytes)
  {
    // After a call with 0 the getter returns 2 << 20 = 2097152, not 0.
    range_size = bytes == 0 ? default_range_size : bytes;
  }

  std::size_t MzMLFile::getParallelRangeSize()
  {
    return range_size;
  }

  std::uint64_t MzMLFile::parallelRanges()
  {
    return Internal::MzMLHandler<MapType>::piecesTaken();
  }

  bool MzMLFile::readWith_(const String& filename, Internal::MzMLHandler<MapType>& handler)
  {
    using Handler = Internal::MzMLHandler<MapType>;
    typename Handler::PieceParsers parsers;
    // Each callback parses into the handler it is given, which need not be `handler`. Both hold
    // `filename` by reference, so they must not be kept beyond this call.
    parsers.file = [this, &filename](Handler& h) { safeParse_(filename, &h); };
    parsers.buffer = [this, &filename](const std::string& document, Handler& h) { parseBuffer_(document, filename, &h); };
    switch (handler.readInPieces(filename, parsers, range_size))
    {
      case Handler::PieceOutcome::read: return true;
      case Handler::PieceOutcome::start_again: return false;
      case Handler::PieceOutcome::not_tried: break;
    }
    // Reached only for not_tried, which leaves the handler unused, so it can still take the whole
    // file.
    safeParse_(filename, &handler);
    return true;
  }

  MzMLFile::MzMLFile() : Internal::XMLFile("/SCHEMAS/mzML_1_10.xsd", "1.1.0")
  {
  }

  MzMLFile::~MzMLFile() = default;

  void MzMLFile::safeParse_(const String& filename, Internal::XMLHandler* handler)
  {
    parse_(filename, handler);
  }

  void MzMLFile::load(const String& filename, MapType& map)
  {
    const Log::RepeatLimit repeats;
    map.reset();
    map.setLoadedFileType(filename);
    map.setLoadedFilePath(filename);

    {
      // The pieces are planned while the handler is made.
      auto plan = Internal::MzMLHandler<MapType>::planAhead(filename, options_, range_size);
      Internal::MzMLHandler<MapType> handler(map, filename, getVersion(), *this);
      handler.setOptions(options_);
      handler.setPlanAhead(std::move(plan));
      if (readWith_(filename, handler)) return;
    }
    map.reset();
    map.setLoadedFileType(filename);
    map.setLoadedFilePath(filename);
    Internal::MzMLHandler<MapType> handler(map, filename, getVersion(), *this);
    handler.setOptions(options_);
    safeParse_(filename, &handler);
  }

  void MzMLFile::loadBuffer(const std::string& document, const String& name, MapType& map)
  {
    const Log::RepeatLimit repeats;
    map.reset();
    map.setLoadedFileType(name);
    map.setLoadedFilePath(name);

    Internal::MzMLHandler<MapType> handler(map, name, getVersion(), *this);
    handler.setOptions(options_);
    parseBuffer_(document, name, &handler);
  }

  struct MzMLFile::ParamGroups
  {
    Internal::MzMLHandler<MapType>::ParamGroupMap map;
  };

  void MzMLFile::loadBuffer(const std::string& document, const String& name, MapType& map,
                            std::shared_ptr<const ParamGroups>& groups)
  {
    map.reset();
    map.setLoadedFileType(name);
    map.setLoadedFilePath(name);
    Internal::MzMLHandler<MapType> handler(map, name, getVersion(), *this);
    handler.setOptions(options_);
    auto kept = std::make_shared<ParamGroups>();
    if (groups) handler.setParamGroups(groups->map);
    else handler.keepParamGroups(&kept->map);
    parseBuffer_(document, name, &handler);
    // None kept (no groups, or the document did not reach its end): the caller's items read their own.
    if (!groups && !kept->map.empty()) groups = std::move(kept);
  }

  void MzMLFile::transform(const String& filename, Consumer* consumer, bool header_only_first_pass,
                           bool no_first_pass)
  {
    if (consumer == nullptr)
    {
      throw Exception::IllegalArgument("FORMAT/MzMLFile", __LINE__, "transform",
                                       "No consumer given to stream '" + filename + "' into.");
    }
    const Log::RepeatLimit repeats;
    const FileState before = stateOf(filename);
    std::uint64_t expected_spectra = 0;
    if (!no_first_pass) expected_spectra = transformFirstPass_(filename, consumer, header_only_first_pass);

    MapType dummy;
    auto plan = Internal::MzMLHandler<MapType>::planAhead(filename, options_, range_size);
    auto handler = std::make_unique<Internal::MzMLHandler<MapType>>(dummy, filename, getVersion(), *this);
    handler->setOptions(options_);
    handler->setPlanAhead(std::move(plan));
    handler->setMSDataConsumer(consumer);
    if (!readWith_(filename, *handler))
    {
      dummy = MapType();
      handler = std::make_unique<Internal::MzMLHandler<MapType>>(dummy, filename, getVersion(), *this);
      handler->setOptions(options_);
      handler->setMSDataConsumer(consumer);
      safeParse_(filename, handler.get());
    }
    if (no_first_pass) return;

    // The consumer was told what the first pass saw: a file that changed since has been
    // streamed with settings or counts that are not its own.
    const std::uint64_t read = static_cast<std::uint64_t>(static_cast<unsigned>(handler->getSpectrumCounter()));
    const bool counts_differ = !header_only_first_pass && !options_.getMetadataOnly() && read != expected_spectra;
    if (counts_differ || stateOf(filename) != before)
    {
      throw Exception::ParseError(__FILE__, __LINE__, "transform", filename,
                                  "'" + filename + "' changed while it was read" +
                                    (counts_differ ? " (" + std::to_string(expected_spectra) + " spectra counted, " +
                                                       std::to_string(read) + " read)"
                                                   : String(" (its size or modification time changed)")) +
                                    ": what was streamed is not one consistent document");
    }
  }

  std::uint64_t MzMLFile::transformFirstPass_(const String& filename, Consumer* consumer, bool header_only_first_pass)
  {
    PeakFileOptions options = options_;
    options.setSizeOnly(true);
    options.setMetadataOnly(header_only_first_pass);

    MapType dummy;
    std::uint64_t spectra = 0, chromatograms = 0;
    bool counted = false;
    if (!header_only_first_pass)
    {
      // The settings all precede the first list; the counts come from a scan of the bytes, which
      // costs a fraction of a second parse. Documents the scan cannot vouch for are parsed whole.
      PeakFileOptions header = options;
      header.setMetadataOnly(true);
      Internal::MzMLHandler<MapType> handler(dummy, filename, getVersion(), *this);
      handler.setOptions(header);
      safeParse_(filename, &handler);
      counted = Internal::BinaryTextDiverter::countItems(filename, spectra, chromatograms);
      // The header parse has filled `dummy`; it is emptied so that the full parse does not add to
      // those settings.
      if (!counted) dummy = MapType();
    }
    // Also taken for a header-only first pass, where `options` asks for metadata only and the
    // counts come out as 0.
    if (!counted)
    {
      Internal::MzMLHandler<MapType> full(dummy, filename, getVersion(), *this);
      full.setOptions(options);
      safeParse_(filename, &full);
      // The counters are never negative; widen them as the consumer interface expects.
      spectra = static_cast<std::uint64_t>(static_cast<unsigned>(full.getSpectrumCounter()));
      chromatograms = static_cast<std::uint64_t>(static_cast<unsigned>(full.getChromatogramCounter()));
    }
    // Both calls must come before transform streams its first item, since the consumer may prepare
    // its output from them.
    consumer->setExpectedSize(spectra, chromatograms);
    consumer->setExperimentalSettings(dummy);
    return spectra;
  }
}
