#include <varnel/FORMAT/MzMLFile.h>

#include <varnel/FORMAT/HANDLERS/MzMLHandler.h>
#include <varnel/core/concept/Exception.h>

namespace Varnel
{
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
    map.reset();
    map.setLoadedFileType(filename);
    map.setLoadedFilePath(filename);

    Internal::MzMLHandler<MapType> handler(map, filename, getVersion(), *this);
    handler.setOptions(options_);
    safeParse_(filename, &handler);
  }

  void MzMLFile::transform(const String& filename, Consumer* consumer, bool header_only_first_pass,
                           bool no_first_pass)
  {
    if (consumer == nullptr)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, "transform",
                                       "No consumer given to stream '" + filename + "' into.");
    }
    if (!no_first_pass) transformFirstPass_(filename, consumer, header_only_first_pass);

    MapType dummy;
    Internal::MzMLHandler<MapType> handler(dummy, filename, getVersion(), *this);
    handler.setOptions(options_);
    handler.setMSDataConsumer(consumer);
    safeParse_(filename, &handler);
  }

  void MzMLFile::transformFirstPass_(const String& filename, Consumer* consumer, bool header_only_first_pass)
  {
    PeakFileOptions options = options_;
    options.setSizeOnly(true);
    options.setMetadataOnly(header_only_first_pass);

    MapType dummy;
    Internal::MzMLHandler<MapType> handler(dummy, filename, getVersion(), *this);
    handler.setOptions(options);
    safeParse_(filename, &handler);

    // The counters are never negative; widen them as the consumer interface expects.
    consumer->setExpectedSize(static_cast<std::uint64_t>(static_cast<unsigned>(handler.getSpectrumCounter())),
                              static_cast<std::uint64_t>(static_cast<unsigned>(handler.getChromatogramCounter())));
    consumer->setExperimentalSettings(dummy);
  }
}
