// The one translation unit of MzMLHandler: its members live in the .ipp files below, split by
// concern, and the template is instantiated here once.

#include <varnel/FORMAT/HANDLERS/MzMLHandler.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/VersionInfo.h>
#include <varnel/core/cv/CVMappingFile.h>
#include <varnel/core/datastructures/DateTime.h>
#include <varnel/core/system/File.h>

#include <xercesc/util/XMLString.hpp>

#include <algorithm>
#include <limits>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

static_assert(std::is_same_v<XMLCh, char16_t>, "the parser strings of MzMLHandler are UTF-16 literals");

#if __has_include("MzMLHandlerRead.ipp")
#include "MzMLHandlerRead.ipp"
#endif
#if __has_include("MzMLHandlerPopulate.ipp")
#include "MzMLHandlerPopulate.ipp"
#endif
#if __has_include("MzMLHandlerUserParam.ipp")
#include "MzMLHandlerUserParam.ipp"
#endif

// ---- CV-term interpretation ----
#if __has_include("MzMLHandlerCVParam.ipp")
#include "MzMLHandlerCVParam.ipp"
#endif
#if __has_include("MzMLHandlerCVRun.ipp")
#include "MzMLHandlerCVRun.ipp"
#endif
#if __has_include("MzMLHandlerCVInstrument.ipp")
#include "MzMLHandlerCVInstrument.ipp"
#endif

// ---- writing ----
#if __has_include("MzMLHandlerWriteParams.ipp")
#include "MzMLHandlerWriteParams.ipp"
#endif
#if __has_include("MzMLHandlerWriteHeader.ipp")
#include "MzMLHandlerWriteHeader.ipp"
#endif
#if __has_include("MzMLHandlerWriteBinary.ipp")
#include "MzMLHandlerWriteBinary.ipp"
#endif
#if __has_include("MzMLHandlerWriteSpectrum.ipp")
#include "MzMLHandlerWriteSpectrum.ipp"
#endif

// Stand-ins for members whose files have not landed yet: they keep the library linkable.
namespace Varnel::Internal
{
#if !__has_include("MzMLHandlerCVParam.ipp")
  template <typename MapType>
  void MzMLHandler<MapType>::handleCVParam_(const String&, const String&, const String&, const String&,
                                            const String&, const String&)
  {
  }
#endif

#if !__has_include("MzMLHandlerWriteHeader.ipp")
  template <typename MapType>
  void MzMLHandler<MapType>::writeTo(std::ostream&)
  {
    throw Exception::IllegalArgument("FORMAT/HANDLERS/MzMLHandler", __LINE__, "writeTo",
                                     "Writing mzML is not implemented yet.");
  }
#endif

  template class MzMLHandler<MSExperiment<Peak1D, ChromatogramPeak>>;
}
