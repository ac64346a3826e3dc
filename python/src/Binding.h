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

#include <functional>
#include <optional>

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
  void bindExit(py::module_& m);
  void bindTable(py::module_& m);
  void bindSettings(py::module_& m);

  /// Hands the library's warnings queued since the last call to `warnings` as VarnelWarning; with
  /// the GIL held, after library work. Raises what a filter that turns them into errors raises.
  void flushWarnings();

  /// Releases the GIL for a piece of library work while it lives, counted so that interpreter exit
  /// waits for it. Once exit has begun on another thread, new work raises SystemExit, or (keep_gil:
  /// work that cannot be refused, such as stopping a stream) runs with the GIL held.
  class WithoutGil
  {
  public:
    enum class AtExit
    {
      refuse,
      keep_gil
    };
    explicit WithoutGil(AtExit at_exit = AtExit::refuse);
    ~WithoutGil();
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

  private:
    PyThreadState* saved_ = nullptr;
  };

  /// A background thread that interpreter exit stops: `stop` must end and join it, and may be called
  /// while the owner also stops it. Made with the GIL held; raises SystemExit once exit has begun
  /// on another thread.
  class StoppedAtExit
  {
  public:
    explicit StoppedAtExit(std::function<void()> stop);
    ~StoppedAtExit();
    StoppedAtExit(const StoppedAtExit&) = delete;
    StoppedAtExit& operator=(const StoppedAtExit&) = delete;
    void stop() const { stop_(); }

  private:
    std::function<void()> stop_;
  };

  /// Meta values as a dict (int, float, str or lists of them; an empty value is None).
  py::dict metaToDict(const Varnel::MetaInfoInterface& meta);
  /// Replaces all meta values of `meta` by those of `values` (a mapping of str to values).
  void setMetaFromDict(Varnel::MetaInfoInterface& meta, const py::handle& values);

  /// Turns a Python index (negative counts from the end) into a position, or raises IndexError.
  std::size_t checkedIndex(long long index, std::size_t size);

  /// `index` into `size` items: an int (negative counts from the end) gives `item(position)`, a
  /// slice a new list of them; anything else raises TypeError.
  py::object itemOrSlice(const py::handle& index, std::size_t size, const std::function<py::object(std::size_t)>& item);

  /// A file name from str, bytes or os.PathLike as the file system's bytes (os.fsencode); a NUL
  /// raises ValueError, as open() does.
  std::string pathOf(const py::object& path);

  /// Text of the library (UTF-8) as str; bytes that are not UTF-8 (those of a path) are kept as
  /// os.fsdecode keeps them.
  py::str textOf(const std::string& text);

  /// Arguments checked by hand, so that a wrong type raises TypeError naming the parameter (the
  /// binding's own conversion errors name C++ types).
  [[noreturn]] void wrongType(const char* name, const char* expected, const py::handle& value);
  bool boolArgument(const py::handle& value, const char* name);
  long long intArgument(const py::handle& value, const char* name);
  double floatArgument(const py::handle& value, const char* name);
  std::optional<double> optionalFloat(const py::handle& value, const char* name);
  std::string strArgument(const py::handle& value, const char* name);

  /// The reading options of read() and stream(): MS levels, (low, high) ranges, sorting.
  Varnel::PeakFileOptions readOptions(const py::object& ms_levels, const py::object& rt, const py::object& mz, const py::object& sort);
}
