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
    });
  }
}
