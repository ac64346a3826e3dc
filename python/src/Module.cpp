// The extension module varnel._varnel; the package varnel re-exports it.
#include "Binding.h"

#include <varnel/core/concept/VersionInfo.h>

namespace py = pybind11;

PYBIND11_MODULE(_varnel, m)
{
  m.doc() = "Reading, streaming and writing mzML with numpy arrays; peptide and formula weights.";
  // numpy's C API is looked up once, in a function-local static whose initialiser imports numpy and
  // so lets other threads run: a second thread reaching it meanwhile would wait there holding the
  // GIL the first one needs. Done here, while importing the module, no other thread can get there.
  py::detail::npy_api::get();
  VarnelPython::bindErrors(m);
  VarnelPython::bindSettings(m);
  VarnelPython::bindContainers(m);
  VarnelPython::bindReading(m);
  VarnelPython::bindWriting(m);
  VarnelPython::bindChemistry(m);
  VarnelPython::bindTable(m);
  VarnelPython::bindExit(m);
  m.attr("__version__") = Varnel::VersionInfo::getVersion();
}
