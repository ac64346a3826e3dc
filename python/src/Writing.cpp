// write() and Writer: a whole experiment at once, or spectra and chromatograms as they come.
#include "Binding.h"

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>

#include <memory>

namespace VarnelPython
{
  namespace
  {
    using Varnel::MSNumpressCoder;

    MSNumpressCoder::NumpressConfig numpressKind(const std::string& name)
    {
      MSNumpressCoder::NumpressConfig config;
      if (name == "linear") config.np_compression = MSNumpressCoder::LINEAR;
      else if (name == "pic") config.np_compression = MSNumpressCoder::PIC;
      else if (name == "slof") config.np_compression = MSNumpressCoder::SLOF;
      else throw py::value_error("unknown numpress method '" + name + "' (one of 'linear', 'pic', 'slof')");
      config.estimate_fixed_point = true;
      return config;
    }

    // Translates the Python keywords into the options that write() and Writer both use. A numpress
    // method that is not asked for is left unset: None returns with only zlib and index decided,
    // and an empty dict does the same by running the loop below zero times.
    Varnel::PeakFileOptions writeOptions(bool zlib, const py::object& numpress, bool index)
    {
      Varnel::PeakFileOptions options;
      options.setCompression(zlib);
      options.setWriteIndex(index);
      if (numpress.is_none()) return options;
      if (py::isinstance<py::str>(numpress))
      {
        const std::string name = numpress.cast<std::string>();
        // Two separate tests, because 'all' has to pass through both: it sets linear for m/z and
        // time here and slof for intensities below. 'linear' stops at this first setting, and the
        // last branch below excludes it from the unknown names; 'slof' and 'pic' touch the
        // intensities alone.
        if (name == "all" || name == "linear")
          options.setNumpressConfigurationMassTime(numpressKind("linear"));
        if (name == "all")
          options.setNumpressConfigurationIntensity(numpressKind("slof"));
        else if (name == "slof" || name == "pic")
          options.setNumpressConfigurationIntensity(numpressKind(name));
        else if (name != "linear")
          throw py::value_error("numpress must be None, 'all', 'linear', 'slof', 'pic' or a dict");
        return options;
      }
      if (!py::isinstance<py::dict>(numpress)) throw py::type_error("numpress must be None, a str or a dict");
      for (const auto& [key, value] : numpress.cast<py::dict>())
      {
        const std::string target = key.cast<std::string>();
        // The method is checked before the key, so {'foo': 'bar'} reports the unknown method bar.
        // Either key takes any of the three methods here, unlike the string forms, which tie each
        // method to one kind of array.
        const auto config = numpressKind(value.cast<std::string>());
        if (target == "mz") options.setNumpressConfigurationMassTime(config);
        else if (target == "intensity") options.setNumpressConfigurationIntensity(config);
        else throw py::value_error("numpress keys are 'mz' and 'intensity', not '" + target + "'");
      }
      return options;
    }

    const char* const kEncodingDoc = R"doc(zlib: compress the binary arrays with zlib.
numpress: None; 'all' (linear for m/z and time, slof for intensities); 'linear' (m/z and time
only); 'slof' or 'pic' (intensities only); or a dict {'mz': method, 'intensity': method}.
index: write indexed mzML (offset index and SHA-1 checksum).)doc";

    /// A streaming writer; the document is finished by close(), by leaving the with block, or
    /// when the object is collected.
    class Writer
    {
    public:
      // Options and counts are set before the first item can arrive, since the counts go into the
      // list headers that precede the items. If one of these calls throws, consumer_ is already
      // built and the unique_ptr destroys it.
      Writer(const std::string& path, const Varnel::PeakFileOptions& options, std::uint64_t spectra,
             std::uint64_t chromatograms) :
        consumer_(std::make_unique<Varnel::PlainMSDataWritingConsumer>(path))
      {
        consumer_->setOptions(options);
        consumer_->setExpectedSize(spectra, chromatograms);
      }

      void setSettings(const Experiment& like) { open_().setExperimentalSettings(like.getExperimentalSettings()); }

      void write(const py::object& item)
      {
        // Fetched before the type test, so a closed writer raises IllegalArgument whatever the
        // item is.
        auto& consumer = open_();
        if (py::isinstance<Spectrum>(item))
        {
          // Casting to a reference hands over the object Python holds, without a copy. The count
          // goes up after the call, so an item whose writing throws is not counted.
          consumer.consumeSpectrum(item.cast<Spectrum&>());
          ++spectra_written_;
        }
        else if (py::isinstance<Chromatogram>(item))
        {
          consumer.consumeChromatogram(item.cast<Chromatogram&>());
          ++chromatograms_written_;
        }
        else
        {
          throw py::type_error("Writer.write takes a Spectrum or a Chromatogram");
        }
      }

      void close()
      {
        if (!consumer_) return;
        // Finished or not, the file is done with: a failure is raised once.
        const std::unique_ptr<Varnel::PlainMSDataWritingConsumer> consumer = std::move(consumer_);
        // consumer_ is null by now. If this throws inside a with block, the __exit__ that follows
        // calls close() again, returns at the null check and lets the first error through; the
        // local pointer still destroys the consumer.
        consumer->close();
      }

      std::uint64_t spectraWritten() const { return spectra_written_; }
      std::uint64_t chromatogramsWritten() const { return chromatograms_written_; }

    private:
      // Writing and settings reach the consumer through here, so that a closed writer raises an
      // exception rather than dereferencing null.
      Varnel::PlainMSDataWritingConsumer& open_()
      {
        if (!consumer_) throw Varnel::Exception::IllegalArgument(__FILE__, __LINE__, "Writer", "The writer is closed");
        return *consumer_;
      }

      // Null once closed; the counts below live outside it and so stay readable after close().
      std::unique_ptr<Varnel::PlainMSDataWritingConsumer> consumer_;
      std::uint64_t spectra_written_ = 0;
      std::uint64_t chromatograms_written_ = 0;
    };
  }

  void bindWriting(py::module_& m)
  {
    // The docstring is built in a temporary std::string whose c_str() is valid until this
    // statement ends; pybind11 copies the text when it registers the function.
    m.def(
      "write",
      [](const py::object& path, const Experiment& experiment, bool zlib, const py::object& numpress, bool index) {
        Varnel::MzMLFile file;
        file.setOptions(writeOptions(zlib, numpress, index));
        file.store(pathOf(path), experiment);
      },
      py::arg("path"), py::arg("experiment"), py::arg("zlib") = false, py::arg("numpress") = py::none(),
      py::arg("index") = true,
      (std::string("Writes `experiment` to `path` as one mzML document. Raises UnableToCreateFile when the file "
                    "cannot be created or written (no incomplete file is left).\n\n") +
       kEncodingDoc)
        .c_str());

    // __exit__ closes the writer whether the block ended normally or by an exception, so after an
    // exception the document is still finished with the items written so far. It returns None, so
    // the block's exception goes on to the caller unless close() itself throws.
    py::class_<Writer>(m, "Writer", R"doc(Writes an mzML document spectrum by spectrum, without holding the run:
    with varnel.Writer(path) as w:
        w.write(spectrum)
Spectra come first, then chromatograms. The document is finished by close() or at the end of the
with block.)doc")
      .def(py::init([](const py::object& path, bool zlib, const py::object& numpress, bool index,
                       std::uint64_t spectra, std::uint64_t chromatograms, const py::object& settings) {
             // Path and options are converted before the constructor runs, so a bad numpress value
             // raises without creating or truncating the file.
             auto w = std::make_unique<Writer>(pathOf(path), writeOptions(zlib, numpress, index), spectra, chromatograms);
             if (!settings.is_none()) w->setSettings(settings.cast<const Experiment&>());
             return w;
           }),
           py::arg("path"), py::arg("zlib") = false, py::arg("numpress") = py::none(), py::arg("index") = true,
           py::kw_only(), py::arg("expected_spectra") = 0, py::arg("expected_chromatograms") = 0,
           py::arg("settings") = py::none(),
           (std::string("Creates or truncates `path`; raises UnableToCreateFile when it cannot be opened.\n\n") +
            kEncodingDoc +
            "\nexpected_spectra, expected_chromatograms: the counts written in the list headers.\n"
            "settings: an Experiment whose run settings (instruments, software, ...) go into the header.")
             .c_str())
      .def("write", &Writer::write, py::arg("item"),
           "Writes a Spectrum or a Chromatogram now. A spectrum after a chromatogram raises IllegalArgument.")
      .def("close", &Writer::close,
           "Finishes the document; raises UnableToCreateFile when any of it could not be written. Later calls do nothing.")
      .def_property_readonly("spectra_written", &Writer::spectraWritten, "Spectra written so far.")
      .def_property_readonly("chromatograms_written", &Writer::chromatogramsWritten, "Chromatograms written so far.")
      .def("__enter__", [](Writer& w) -> Writer& { return w; }, "The writer itself.")
      .def("__exit__", [](Writer& w, const py::args&) { w.close(); }, "Finishes the document.");
  }
}
