// write() and Writer: a whole experiment at once, or spectra and chromatograms as they come.
#include "Binding.h"

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/FileFormat.h>
#include <varnel/FORMAT/MGFFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/MzXMLFile.h>
#include <varnel/core/concept/Exception.h>

#include <memory>

namespace VarnelPython
{
  namespace
  {
    using Varnel::MSNumpressCoder;

    // Turns a method name into a configuration for one array kind. Names are matched exactly, so
    // 'Linear' is refused with a ValueError; it does not know which array the configuration is
    // meant for.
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

    // Returns true for 32 and false for 64; any other number raises a ValueError that carries the
    // argument's name, so one helper serves both precisions.
    bool is32Bit(const py::object& bits, const char* name)
    {
      const long long n = intArgument(bits, name);
      if (n != 32 && n != 64) throw py::value_error(std::string(name) + " must be 32 or 64, not " + std::to_string(n));
      return n == 32;
    }

    // Checks and converts the encoding arguments for both write() and Writer. Both call it before
    // they open the output, so a bad argument raises without touching a file already at that path.
    Varnel::PeakFileOptions writeOptions(const py::object& zlib, const py::object& numpress, const py::object& index,
                                         const py::object& mz_bits, const py::object& intensity_bits)
    {
      Varnel::PeakFileOptions options;
      options.setCompression(boolArgument(zlib, "zlib"));
      options.setWriteIndex(boolArgument(index, "index"));
      options.setMz32Bit(is32Bit(mz_bits, "mz_bits"));
      options.setIntensity32Bit(is32Bit(intensity_bits, "intensity_bits"));
      // The writer's 32-bit m/z narrows every array: asked for wider intensities, it would write
      // narrower ones than asked.
      if (options.getMz32Bit() && !options.getIntensity32Bit())
        throw py::value_error("mz_bits=32 writes intensities in 32 bits too: intensity_bits=64 needs mz_bits=64");
      // None leaves both numpress configurations as the options object was built; the precision
      // and zlib choices above still hold.
      if (numpress.is_none()) return options;
      if (py::isinstance<py::str>(numpress))
      {
        const std::string name = numpress.cast<std::string>();
        // The string forms go through two separate tests, one for each kind of array. 'all' passes
        // both, giving linear for m/z and time here and slof for intensities below; 'linear'
        // passes only this one, and 'slof' or 'pic' only the next.
        if (name == "all" || name == "linear")
          options.setNumpressConfigurationMassTime(numpressKind("linear"));
        // This chain also does the rejecting: 'linear' was handled above and has to be let through
        // at the end, while a name that matches nothing, such as 'zip', raises there.
        if (name == "all")
          options.setNumpressConfigurationIntensity(numpressKind("slof"));
        else if (name == "slof" || name == "pic")
          options.setNumpressConfigurationIntensity(numpressKind(name));
        else if (name != "linear")
          throw py::value_error("numpress must be None, 'all', 'linear', 'slof', 'pic' or a dict");
        return options;
      }
      if (!py::isinstance<py::dict>(numpress)) wrongType("numpress", "None, a str or a dict", numpress);
      // Each entry sets its own array and leaves the other alone: {'mz': 'linear'} does not change
      // intensities, and an empty dict acts like None. Unlike the string forms, a dict may give
      // any of the three methods to either key.
      for (const auto& [key, value] : numpress.cast<py::dict>())
      {
        const std::string target = strArgument(key, "a numpress key");
        // The method is converted before the key is looked at, so an entry with both wrong reports
        // the method.
        const auto config = numpressKind(strArgument(value, "a numpress method"));
        if (target == "mz") options.setNumpressConfigurationMassTime(config);
        else if (target == "intensity") options.setNumpressConfigurationIntensity(config);
        else throw py::value_error("numpress keys are 'mz' and 'intensity', not '" + target + "'");
      }
      return options;
    }

    // Appended to the docstrings of both write() and Writer. A change to the defaults or to what
    // writeOptions accepts has to be made here as well.
    const char* const kEncodingDoc = R"doc(zlib: compress the binary arrays with zlib.
numpress: None; 'all' (linear for m/z and time, slof for intensities); 'linear' (m/z and time
only); 'slof' or 'pic' (intensities only); or a dict {'mz': method, 'intensity': method}.
index: write indexed mzML (offset index and SHA-1 checksum).
mz_bits, intensity_bits: 32 or 64, the precision of the m/z (and time) and intensity arrays
(default: m/z 64-bit, intensities 32-bit; 32-bit m/z goes with 32-bit intensities); numpress,
where asked for, replaces them.)doc";

    /// A streaming writer; the document is finished by close(), by leaving the with block, or
    /// when the object is collected.
    class Writer
    {
    public:
      // Options and expected counts are handed over at once, before the object can receive an
      // item, because the counts belong in list headers that precede the items themselves.
      Writer(const std::string& path, const Varnel::PeakFileOptions& options, std::uint64_t spectra,
             std::uint64_t chromatograms) :
        consumer_(std::make_unique<Varnel::PlainMSDataWritingConsumer>(path))
      {
        consumer_->setOptions(options);
        consumer_->setExpectedSize(spectra, chromatograms);
      }

      // Belongs before the first write, since these settings go into the document's header. The
      // Python constructor is its one caller here and runs it straight after construction.
      void setSettings(const Experiment& like) { open_().setExperimentalSettings(like.getExperimentalSettings()); }

      void write(const py::object& item)
      {
        // Fetched before the type of the item is tested, so a closed writer raises IllegalArgument
        // whatever it is given.
        auto& consumer = open_();
        if (py::isinstance<Spectrum>(item))
        {
          // The cast yields a reference to the object Python holds, without a copy. The counter
          // moves only after the consumer returns, so a spectrum that raises is not counted.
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
        // Null after an earlier close() or discard(), which makes repeated calls harmless,
        // including a close() inside a with block that __exit__ then follows with its own.
        if (!consumer_) return;
        // Finished or not, the file is done with: a failure is raised once.
        const std::unique_ptr<Varnel::PlainMSDataWritingConsumer> consumer = std::move(consumer_);
        // The local pointer now owns the consumer and destroys it on return or on an exception.
        // The member is already null, so a second close() after a failure returns quietly and
        // write() reports a closed writer.
        consumer->close();
      }

      /// Abandons the document: nothing is published under the file name.
      void discard()
      {
        // After close() this does nothing, so a finished document is not withdrawn when the with
        // block raises later.
        if (!consumer_) return;
        const std::unique_ptr<Varnel::PlainMSDataWritingConsumer> consumer = std::move(consumer_);
        consumer->discard();
      }

      // Kept in the Writer and not in the consumer, so both counts can still be read after close()
      // or discard().
      std::uint64_t spectraWritten() const { return spectra_written_; }
      std::uint64_t chromatogramsWritten() const { return chromatograms_written_; }

    private:
      // The gate for every call that needs a live consumer; close() and discard() test the pointer
      // themselves because for them a closed writer is no error.
      Varnel::PlainMSDataWritingConsumer& open_()
      {
        if (!consumer_) throw Varnel::Exception::IllegalArgument(__FILE__, __LINE__, "Writer", "The writer is closed");
        return *consumer_;
      }

      // Doubles as the open flag: set by the constructor, emptied for good by close() or
      // discard().
      std::unique_ptr<Varnel::PlainMSDataWritingConsumer> consumer_;
      std::uint64_t spectra_written_ = 0;
      std::uint64_t chromatograms_written_ = 0;
    };
  }

  void bindWriting(py::module_& m)
  {
    // Arguments arrive as plain Python objects, so type errors come from the helpers, which name
    // the argument, and not from pybind11's signature matching.
    m.def(
      "write",
      [](const py::object& path, const py::object& experiment, const py::object& zlib, const py::object& numpress,
         const py::object& index, const py::object& mz_bits, const py::object& intensity_bits) {
        if (!py::isinstance<Experiment>(experiment)) wrongType("experiment", "an Experiment", experiment);
        const auto options = writeOptions(zlib, numpress, index, mz_bits, intensity_bits);
        const std::string file = pathOf(path);
        // A name ending in .mzXML or .mgf (each also .gz) asks for that format; any other, mzML.
        const auto type = [&] {
          // A name that ofName refuses is no error when writing; it falls back to mzML. Only
          // IllegalArgument is caught, so other exceptions still reach the caller.
          try
          {
            return Varnel::FileFormat::ofName(file).type;
          }
          catch (const Varnel::Exception::IllegalArgument&)
          {
            return Varnel::FileFormat::Type::MzML;
          }
        }();
        const Experiment& run = experiment.cast<const Experiment&>();
        // mzXML takes only the zlib choice and MGF none of the options. Index, numpress and
        // precision are still checked for these formats but have no effect on them.
        if (type == Varnel::FileFormat::Type::MzXML) Varnel::MzXMLFile().store(file, run, options.getCompression());
        else if (type == Varnel::FileFormat::Type::MGF) Varnel::MGFFile().store(file, run);
        else
        {
          Varnel::MzMLFile writer;
          writer.setOptions(options);
          writer.store(file, run);
        }
        // Runs once the file is stored: if a warnings filter raises here, the call fails although
        // the file has been written.
        flushWarnings();
      },
      py::arg("path"), py::arg("experiment"), py::arg("zlib") = py::bool_(false), py::arg("numpress") = py::none(),
      py::arg("index") = py::bool_(true), py::kw_only(), py::arg("mz_bits") = py::int_(64),
      py::arg("intensity_bits") = py::int_(32),
      (std::string("Writes `experiment` to `path` as one mzML document (mzXML or MGF when the name ends in .mzXML or "
                    ".mgf, each also .gz; MGF keeps the MS2 spectra). Raises UnableToCreateFile when the file "
                    "cannot be created or written (no incomplete file is left).\n\n") +
       kEncodingDoc)
        .c_str());

    py::class_<Writer>(m, "Writer", R"doc(Writes an mzML document spectrum by spectrum, without holding the run:
    with varnel.Writer(path) as w:
        w.write(spectrum)
Spectra come first, then chromatograms. The document is finished by close() or at the end of the
with block; when the block raises, it is discarded and nothing appears under `path`.)doc")
      .def(py::init([](const py::object& path, const py::object& zlib, const py::object& numpress,
                       const py::object& index, const py::object& spectra, const py::object& chromatograms,
                       const py::object& settings, const py::object& mz_bits, const py::object& intensity_bits) {
             // The sign is tested before the conversion to unsigned, where -1 would turn into
             // 18446744073709551615 expected items.
             const auto count = [](const py::object& n, const char* name) {
               const long long v = intArgument(n, name);
               if (v < 0) throw py::value_error(std::string(name) + " must not be negative");
               return static_cast<std::uint64_t>(v);
             };
             const auto options = writeOptions(zlib, numpress, index, mz_bits, intensity_bits);
             const std::uint64_t expected_spectra = count(spectra, "expected_spectra");
             const std::uint64_t expected_chromatograms = count(chromatograms, "expected_chromatograms");
             // Checked before the Writer exists, because creating it truncates the file; the cast
             // to Experiment further down can then rely on the type.
             if (!settings.is_none() && !py::isinstance<Experiment>(settings))
               wrongType("settings", "an Experiment or None", settings);
             // Held by a unique_ptr until it is returned, so a failure while copying the settings
             // in destroys the half-prepared writer.
             auto w = std::make_unique<Writer>(pathOf(path), options, expected_spectra, expected_chromatograms);
             if (!settings.is_none()) w->setSettings(settings.cast<const Experiment&>());
             return w;
           }),
           py::arg("path"), py::arg("zlib") = py::bool_(false), py::arg("numpress") = py::none(),
           py::arg("index") = py::bool_(true), py::kw_only(), py::arg("expected_spectra") = py::int_(0),
           py::arg("expected_chromatograms") = py::int_(0), py::arg("settings") = py::none(),
           py::arg("mz_bits") = py::int_(64), py::arg("intensity_bits") = py::int_(32),
           (std::string("Creates or truncates `path`; raises UnableToCreateFile when it cannot be opened.\n\n") +
            kEncodingDoc +
            "\nexpected_spectra, expected_chromatograms: the counts written in the list headers.\n"
            "settings: an Experiment whose run settings (instruments, software, ...) go into the header.")
             .c_str())
      .def("write", [](Writer& w, const py::object& item) { w.write(item); flushWarnings(); }, py::arg("item"),
           "Writes a Spectrum or a Chromatogram now. A spectrum after a chromatogram raises IllegalArgument.")
      .def("close", [](Writer& w) { w.close(); flushWarnings(); },
           "Finishes the document; raises UnableToCreateFile when any of it could not be written. Later calls do nothing.")
      .def_property_readonly("spectra_written", &Writer::spectraWritten, "Spectra written so far.")
      .def_property_readonly("chromatograms_written", &Writer::chromatogramsWritten, "Chromatograms written so far.")
      .def("__enter__", [](Writer& w) -> Writer& { return w; }, "The writer itself.")
      .def("discard", &Writer::discard, "Abandons the document: nothing appears under the file name. Later calls do nothing.")
      .def(
        "__exit__",
        [](Writer& w, const py::object& type, const py::object&, const py::object&) {
          // A block that raised leaves a partial run: publishing it would pass a broken file on.
          if (type.is_none()) w.close();
          else w.discard();
          // A false result tells Python not to swallow the exception that ended the block.
          return false;
        },
        py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
        "Finishes the document, or discards it when the block raised (the exception goes on).");
  }
}
