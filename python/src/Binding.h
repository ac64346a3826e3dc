// Shared declarations of the Python module's source files.
#pragma once

#include <varnel/containers/MSExperiment.h>
#include <varnel/core/datastructures/DataValue.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/PeakFileOptions.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// The library's String is a std::string with helpers: it crosses into Python as str.
namespace pybind11::detail
{
  template<>
  struct type_caster<Varnel::String> : string_caster<Varnel::String>
  {
  };
}

namespace VarnelPython
{
  namespace py = pybind11;

  using Experiment = Varnel::PeakMap;
  using Spectrum = Experiment::SpectrumType;
  using Chromatogram = Experiment::ChromatogramType;

  // Each file binds its own part of the module; module.cpp calls them in this order.
  void bindErrors(py::module_& m);
  void bindContainers(py::module_& m);
  void bindReading(py::module_& m);
  void bindWriting(py::module_& m);
  void bindChemistry(py::module_& m);

  /// Meta values as a dict (int, float, str or lists of them; an empty value is None).
  py::dict metaToDict(const Varnel::MetaInfoInterface& meta);
  /// Replaces all meta values of `meta` by those of `values` (a mapping of str to values).
  void setMetaFromDict(Varnel::MetaInfoInterface& meta, const py::handle& values);

  /// Turns a Python index (negative counts from the end) into a position, or raises IndexError.
  std::size_t checkedIndex(long long index, std::size_t size);

  /// A file name from str, bytes or os.PathLike.
  std::string pathOf(const py::object& path);

  /// The reading filters of read() and stream(): MS levels and (low, high) ranges.
  Varnel::PeakFileOptions readOptions(const py::object& ms_levels, const py::object& rt, const py::object& mz);
}
