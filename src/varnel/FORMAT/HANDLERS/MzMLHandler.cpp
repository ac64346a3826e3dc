// The one translation unit of MzMLHandler: its members live in the .ipp files below, split by
// concern, and the template is instantiated here once.

#include <varnel/FORMAT/HANDLERS/MzMLHandler.h>
#include <varnel/FORMAT/HANDLERS/MzMLCVTables.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogCapture.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/VersionInfo.h>
#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/cv/CVMappingFile.h>
#include <varnel/core/datastructures/DateTime.h>
#include <varnel/core/system/File.h>
#include <varnel/core/xml/FileInputSource.h>
#include <varnel/core/xml/NamespaceScope.h>
#include <varnel/FORMAT/IndexedMzMLFile.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/XMLString.hpp>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <future>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

// Gathers the member definitions of the mzML reader and writer and compiles them for a single
// experiment type. The .ipp files are pasted in as text, so they rely on the headers included
// above them. Xerces-C fixes XMLCh when it is built, and a u"" literal converts to const XMLCh*
// only where that type is char16_t; any other choice stops the build here with one clear message.
static_assert(std::is_same_v<XMLCh, char16_t>, "the parser strings of MzMLHandler are UTF-16 literals");

#include "MzMLHandlerRead.ipp"
#include "MzMLHandlerPopulate.ipp"
#include "MzMLHandlerUserParam.ipp"
#include "MzMLHandlerPieces.ipp"

// ---- CV-term interpretation ----
#include "MzMLHandlerCVParam.ipp"
#include "MzMLHandlerCVRun.ipp"
#include "MzMLHandlerCVInstrument.ipp"

// ---- writing ----
#include "MzMLHandlerWriteParams.ipp"
#include "MzMLHandlerWriteHeader.ipp"
#include "MzMLHandlerWriteBinary.ipp"
#include "MzMLHandlerWriteSpectrum.ipp"

namespace Varnel::Internal
{
  // Pairs with the extern template declaration in the header, which keeps other units from
  // instantiating the class implicitly. It has to follow the .ipp includes, since only members
  // already defined at this point are instantiated. Using the handler with another MapType needs
  // its own instantiation here, or its out-of-class members stay undefined at link time.
  template class MzMLHandler<MSExperiment<Peak1D, ChromatogramPeak>>;
}
