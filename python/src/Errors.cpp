// The library's exceptions as Python exceptions: one class per family, all under varnel.Error, each
// also deriving from the built-in exception a Python caller would catch for it.
#include "Binding.h"

#include <varnel/core/concept/Exception.h>

namespace VarnelPython
{
  namespace
  {
    namespace E = Varnel::Exception;

    struct Family
    {
      const char* name;
      PyObject* builtin; // second base, or null
      const char* doc;
      PyObject* type = nullptr;
    };

    // Classes live as long as the process: the module is never unloaded.
    PyObject* error_type = nullptr;
    Family families[] = {
      {"ParseError", PyExc_ValueError, "Input that cannot be read as what it should be (a damaged or non-mzML file, a bad sequence or formula)."},
      {"ConversionError", PyExc_ValueError, "A value that cannot be converted (bad base64, failed decompression, ...)."},
      {"IllegalArgument", PyExc_ValueError, "An argument the operation does not accept."},
      {"InvalidValue", PyExc_ValueError, "A value outside what an operation accepts."},
      {"IndexOverflow", PyExc_IndexError, "An index outside a sequence."},
      {"OutOfMemory", PyExc_MemoryError, "Memory could not be allocated."},
      {"FileNotFound", PyExc_FileNotFoundError, "A file that does not exist."},
      {"FileNotReadable", PyExc_OSError, "A file that exists but cannot be read (a folder, no permission)."},
      {"UnableToCreateFile", PyExc_OSError, "A file that cannot be created, written or closed."},
    };

    PyObject* typeFor(const E::BaseException& e)
    {
      // Most derived first; a class the module does not know falls back to its family or Error.
      if (dynamic_cast<const E::ParseError*>(&e)) return families[0].type;
      if (dynamic_cast<const E::ConversionError*>(&e)) return families[1].type;
      if (dynamic_cast<const E::IllegalArgument*>(&e)) return families[2].type;
      if (dynamic_cast<const E::InvalidValue*>(&e)) return families[3].type;
      if (dynamic_cast<const E::IndexOverflow*>(&e)) return families[4].type;
      if (dynamic_cast<const E::OutOfMemory*>(&e)) return families[5].type;
      if (dynamic_cast<const E::FileNotFound*>(&e)) return families[6].type;
      if (dynamic_cast<const E::FileNotReadable*>(&e)) return families[7].type;
      if (dynamic_cast<const E::UnableToCreateFile*>(&e)) return families[8].type;
      return error_type;
    }

    void raise(const E::BaseException& e)
    {
      PyObject* type = typeFor(e);
      // Messages name files, whose bytes need not be UTF-8.
      py::object instance = py::reinterpret_steal<py::object>(PyObject_CallOneArg(type, textOf(e.getMessage()).ptr()));
      if (!instance) return; // the call set its own Python error
      // No .filename: OSError's str() would then show "[Errno None]" in place of the message.
      instance.attr("where") = textOf(e.what());
      PyErr_SetObject(type, instance.ptr());
    }
  }

  void wrongType(const char* name, const char* expected, const py::handle& value)
  {
    throw py::type_error(std::string(name) + " must be " + expected + ", not " + Py_TYPE(value.ptr())->tp_name);
  }

  bool boolArgument(const py::handle& value, const char* name)
  {
    // bool, numpy's bool and integers; not any object that happens to be truthy.
    const std::string type = Py_TYPE(value.ptr())->tp_name;
    if (!PyBool_Check(value.ptr()) && !PyIndex_Check(value.ptr()) && type != "numpy.bool_" && type != "numpy.bool")
      wrongType(name, "a bool", value);
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
  }

  long long intArgument(const py::handle& value, const char* name)
  {
    if (!PyIndex_Check(value.ptr()) || PyBool_Check(value.ptr())) wrongType(name, "an int", value);
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    const long long n = PyLong_AsLongLong(index.ptr());
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set(); // OverflowError
    return n;
  }

  double floatArgument(const py::handle& value, const char* name)
  {
    if (PyBool_Check(value.ptr()) || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
        !PyNumber_Check(value.ptr()))
      wrongType(name, "a number", value);
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred())
    {
      PyErr_Clear();
      wrongType(name, "a number", value);
    }
    return v;
  }

  std::optional<double> optionalFloat(const py::handle& value, const char* name)
  {
    if (value.is_none()) return std::nullopt;
    return floatArgument(value, name);
  }

  std::string strArgument(const py::handle& value, const char* name)
  {
    if (!py::isinstance<py::str>(value)) wrongType(name, "a str", value);
    return value.cast<std::string>();
  }

  void bindErrors(py::module_& m)
  {
    error_type = PyErr_NewExceptionWithDoc(
      "varnel.Error",
      "Base of every error the library raises. str(error) is the library's message; error.where "
      "adds where in the library it was raised.",
      PyExc_Exception, nullptr);
    if (!error_type) throw py::error_already_set();
    m.add_object("Error", py::handle(error_type));
    for (Family& f : families)
    {
      py::tuple bases = py::make_tuple(py::handle(error_type), py::handle(f.builtin));
      const std::string qualified = std::string("varnel.") + f.name;
      f.type = PyErr_NewExceptionWithDoc(qualified.c_str(), f.doc, bases.ptr(), nullptr);
      if (!f.type) throw py::error_already_set();
      m.add_object(f.name, py::handle(f.type));
    }

    py::register_exception_translator([](std::exception_ptr p) {
      try
      {
        if (p) std::rethrow_exception(p);
      }
      catch (const E::BaseException& e)
      {
        raise(e);
      }
      catch (const py::cast_error& e)
      {
        // A value of the wrong type that no argument check caught: still a TypeError, and without
        // the binding's C++ type names.
        PyErr_SetString(PyExc_TypeError, "an argument has the wrong type");
      }
      catch (const py::builtin_exception&)
      {
        throw; // pybind11's own Python exceptions (IndexError, StopIteration, ...)
      }
      catch (const std::exception&)
      {
        throw; // the standard translation (MemoryError, ValueError, RuntimeError with the message)
      }
      catch (...)
      {
        // Something a dependency threw that is no std::exception: never "unknown exception".
        PyErr_SetString(error_type, "unexpected error inside the library (an exception of unknown type)");
      }
    });
  }
}
