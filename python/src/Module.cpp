// The extension module varnel._varnel; the package varnel re-exports it.
#include "Binding.h"

#include <varnel/core/concept/VersionInfo.h>

PYBIND11_MODULE(_varnel, m)
{
  m.doc() = "Reading, streaming and writing mzML with numpy arrays; peptide and formula weights.";
  VarnelPython::bindErrors(m);
  VarnelPython::bindContainers(m);
  VarnelPython::bindReading(m);
  VarnelPython::bindWriting(m);
  VarnelPython::bindChemistry(m);
  m.attr("__version__") = Varnel::VersionInfo::getVersion();
}
