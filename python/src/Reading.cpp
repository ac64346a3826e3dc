// read(), stream() and OnDisc: loading a whole file, iterating one without holding it, and random
// access to a file that stays on disc. The GIL is released while the library reads.
#include "Binding.h"

#include <varnel/containers/IMSDataConsumer.h>
#include <varnel/FORMAT/FileFormat.h>
#include <varnel/FORMAT/MGFFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/MzXMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace VarnelPython
{
  namespace
  {
    /// A (low, high) range; None at either end leaves that side open.
    Varnel::DInterval<1> interval(const py::object& range, const char* what)
    {
      const std::string expected = "a (low, high) pair of numbers or None";
      if (!py::isinstance<py::sequence>(range) || py::isinstance<py::str>(range) || py::len(range) != 2)
        wrongType(what, expected.c_str(), range);
      const py::sequence pair = py::reinterpret_borrow<py::sequence>(range);
      const double inf = std::numeric_limits<double>::infinity();
      const std::string low_name = std::string(what) + "[0]", high_name = std::string(what) + "[1]";
      const double low = optionalFloat(pair[0], low_name.c_str()).value_or(-inf);
      const double high = optionalFloat(pair[1], high_name.c_str()).value_or(inf);
      if (!(low <= high)) throw py::value_error(std::string(what) + " must have low <= high");
      return Varnel::DInterval<1>(Varnel::DPosition<1>(low), Varnel::DPosition<1>(high));
    }
  }

  std::string pathOf(const py::object& path)
  {
    // As open() takes them: a str path goes to the system as os.fsencode makes it, so a name that
    // is not UTF-8 (read from a directory as bytes, or as str with surrogate escapes) opens too.
    if (!py::isinstance<py::str>(path) && !py::isinstance<py::bytes>(path) && !py::hasattr(path, "__fspath__"))
      wrongType("path", "str, bytes or os.PathLike", path);
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
    std::string file = encoded;
    if (file.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return file;
  }

  py::str textOf(const std::string& text)
  {
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (!str) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(str);
  }

  Varnel::PeakFileOptions readOptions(const py::object& ms_levels, const py::object& rt, const py::object& mz, const py::object& sort_arg)
  {
    const bool sort = boolArgument(sort_arg, "sort");
    Varnel::PeakFileOptions options;
    options.setSortSpectraByMZ(sort);
    options.setSortChromatogramsByRT(sort);
    if (!ms_levels.is_none())
    {
      const char* expected = "an int or a list of ints";
      std::vector<int> levels;
      const auto level = [&](const py::handle& v) {
        if (!PyIndex_Check(v.ptr()) || PyBool_Check(v.ptr())) wrongType("ms_levels", expected, v);
        const long long n = intArgument(v, "ms_levels");
        if (n < 0 || n > std::numeric_limits<int>::max()) throw py::value_error("ms_levels must be MS levels (1, 2, ...)");
        levels.push_back(static_cast<int>(n));
      };
      if (PyIndex_Check(ms_levels.ptr())) level(ms_levels);
      else if (py::isinstance<py::iterable>(ms_levels) && !py::isinstance<py::str>(ms_levels) && !py::isinstance<py::bytes>(ms_levels))
        for (const py::handle v : ms_levels) level(v);
      else
        wrongType("ms_levels", expected, ms_levels);
      options.setMSLevels(levels);
    }
    if (!rt.is_none()) options.setRTRange(interval(rt, "rt"));
    if (!mz.is_none()) options.setMZRange(interval(mz, "mz"));
    return options;
  }

  namespace
  {
    /// Raised inside the reader by the stream's consumer when the stream was closed early; being
    /// one of the library's own exceptions, the reader lets it pass unchanged.
    class StreamClosed : public Varnel::Exception::BaseException
    {
    public:
      StreamClosed() : BaseException(__FILE__, __LINE__, "stream", "StreamClosed", "stream closed") {}
    };

    /// What an item holds in peaks and data arrays, for the queue's bound in bytes.
    template<typename C>
    std::size_t bytesOf(const C& c)
    {
      std::size_t bytes = c.size() * sizeof(typename C::PeakType);
      for (const auto& a : c.getFloatArrays()) bytes += a.size() * sizeof(float);
      for (const auto& a : c.getIntegerArrays()) bytes += a.size() * sizeof(std::int64_t);
      for (const auto& a : c.getStringArrays()) bytes += a.size() * sizeof(std::string);
      return bytes;
    }

    /// Runs MzMLFile::transform on a thread of its own and hands the spectra over through a
    /// bounded queue: memory stays that of the reader plus the queue, however long the file, and
    /// Python's loop overlaps the parse. The producer never touches Python objects, so it needs
    /// no GIL; the Python side never waits for the GIL while it holds the queue's mutex.
    class Stream
    {
    public:
      using Item = std::variant<Spectrum, Chromatogram>;

      /// The queue's bound in bytes of peaks and arrays; one item always fits, however large.
      static constexpr std::size_t max_queued_bytes = std::size_t(16) << 20;

      Stream(std::string path, const Varnel::PeakFileOptions& options, bool chromatograms, std::size_t capacity) :
        path_(std::move(path)), chromatograms_(chromatograms), capacity_(capacity == 0 ? 1 : capacity),
        stopped_at_exit_([this] { stop_(); })
      {
        file_.setOptions(options);
        producer_ = std::thread([this] { produce_(); });
        // Wait for the first item or the end, so that a file that cannot be read at all (missing,
        // not mzML, an old version) raises here rather than on the first iteration.
        std::exception_ptr early;
        {
          // Not refused: once exit has begun elsewhere, the reader has been stopped and this is quick.
          WithoutGil released(WithoutGil::AtExit::keep_gil);
          std::unique_lock<std::mutex> lock(mutex_);
          has_items_.wait(lock, [this] { return ready_(); });
          if (queue_.empty()) early = std::exchange(error_, nullptr);
        }
        if (early)
        {
          join_(); // it has finished
          flushWarnings();
          std::rethrow_exception(early);
        }
        // The reader's warnings so far come with the first item: raised from here (a filter
        // that makes them errors), they would leave the running thread behind.
      }

      ~Stream()
      {
        // Dropped by Python (a loop left early, garbage collection): the reader may still be
        // busy with a batch, so other Python threads run meanwhile.
        if (PyGILState_Check())
        {
          WithoutGil released(WithoutGil::AtExit::keep_gil);
          stop_();
        }
        else
        {
          stop_();
        }
      }

      Stream(const Stream&) = delete;
      Stream& operator=(const Stream&) = delete;

      py::object next()
      {
        std::optional<Item> item;
        std::exception_ptr error;
        {
          // Mostly an item is waiting: take it without giving up the GIL.
          std::unique_lock<std::mutex> lock(mutex_);
          if (ready_())
          {
            take_(item, error);
          }
          else
          {
            lock.unlock();
            WithoutGil released(WithoutGil::AtExit::keep_gil);
            lock.lock();
            has_items_.wait(lock, [this] { return ready_(); });
            take_(item, error);
            lock.unlock(); // before the GIL is taken back
          }
        }
        flushWarnings();
        if (!item)
        {
          if (error) std::rethrow_exception(error);
          throw py::stop_iteration();
        }
        if (auto* s = std::get_if<Spectrum>(&*item)) return py::cast(std::move(*s));
        return py::cast(std::move(std::get<Chromatogram>(*item)));
      }

      void close()
      {
        WithoutGil released(WithoutGil::AtExit::keep_gil);
        stop_();
      }

    private:
      class Consumer : public Varnel::Interfaces::IMSDataConsumer<Experiment>
      {
      public:
        explicit Consumer(Stream& owner) : owner_(owner) {}
        void consumeSpectrum(Spectrum& s) override
        {
          // Measured before the move, which may leave s without its peaks.
          const std::size_t bytes = bytesOf(s);
          owner_.push_(Item(std::in_place_type<Spectrum>, std::move(s)), bytes);
        }
        void consumeChromatogram(Chromatogram& c) override
        {
          if (!owner_.chromatograms_) return;
          const std::size_t bytes = bytesOf(c);
          owner_.push_(Item(std::in_place_type<Chromatogram>, std::move(c)), bytes);
        }
        void setExpectedSize(std::uint64_t, std::uint64_t) override {}
        void setExperimentalSettings(const Varnel::ExperimentalSettings&) override {}

      private:
        Stream& owner_;
      };

      bool ready_() const { return !queue_.empty() || finished_; }

      /// With the mutex held: the front item, or (at the end) the reader's error if any.
      void take_(std::optional<Item>& item, std::exception_ptr& error)
      {
        if (queue_.empty())
        {
          error = std::exchange(error_, nullptr);
          return;
        }
        item.emplace(std::move(queue_.front().first));
        // Uses the size stored at push time, since the item has just been moved from and can no
        // longer be measured.
        queued_bytes_ -= queue_.front().second;
        queue_.pop_front();
        has_room_.notify_one();
      }

      void push_(Item&& item, std::size_t bytes)
      {
        std::unique_lock<std::mutex> lock(mutex_);
        has_room_.wait(lock, [&] {
          // With 15 MiB queued, a 2 MiB item waits, as 17 exceeds the bound of 16; once the queue
          // holds 14 MiB or less and fewer than capacity_ items, it goes in. A 20 MiB item never
          // fits beside others and waits for the queue to be empty. closed_ is part of the
          // condition so that stop_() can wake a blocked producer.
          return closed_ || queue_.empty() || (queue_.size() < capacity_ && queued_bytes_ + bytes <= max_queued_bytes);
        });
        // Checked after the wait, since stop_() also empties the queue and the item would
        // otherwise be let in. The throw is what makes the reader give up early.
        if (closed_) throw StreamClosed();
        queue_.emplace_back(std::move(item), bytes);
        queued_bytes_ += bytes;
        has_items_.notify_one();
      }

      // The body of the producer thread. An exception that left it would end the process, so
      // whatever the reader throws is caught here and, unless the stream was closed, handed to the
      // Python side through error_.
      void produce_()
      {
        std::exception_ptr error;
        try
        {
          Consumer consumer(*this);
          file_.transform(path_, &consumer, false, true);
        }
        catch (const StreamClosed&)
        {
        }
        catch (...)
        {
          error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // error_ and finished_ change under one lock, so whoever sees the end sees its error too.
        // An error that comes after a close is dropped.
        if (!closed_) error_ = error;
        finished_ = true;
        has_items_.notify_all();
      }

      /// Ends the reader; several threads may call it at once (close, the destructor, interpreter exit).
      void stop_()
      {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          closed_ = true;
          queue_.clear();
          queued_bytes_ = 0;
          has_room_.notify_all();
        }
        join_();
      }

      void join_()
      {
        std::lock_guard<std::mutex> joining(join_mutex_);
        if (producer_.joinable()) producer_.join();
      }

      std::string path_;
      bool chromatograms_;
      std::size_t capacity_;
      Varnel::MzMLFile file_;
      std::mutex mutex_;
      std::condition_variable has_items_;
      std::condition_variable has_room_;
      std::deque<std::pair<Item, std::size_t>> queue_;
      std::size_t queued_bytes_ = 0;
      bool finished_ = false;
      bool closed_ = false;
      std::exception_ptr error_;
      std::mutex join_mutex_;
      std::thread producer_;
      // Last, so that it is the first to go: exit cannot reach a stream being taken apart.
      StoppedAtExit stopped_at_exit_;
    };

    /// KeyError with a message that may hold a path's bytes.
    [[noreturn]] void raiseKeyError(const std::string& message)
    {
      PyErr_SetObject(PyExc_KeyError, textOf(message).ptr());
      throw py::error_already_set();
    }

    /// OnDiscMSExperiment behind a lock (the index reader seeks one file stream); look-ups by native
    /// id and scan number through its index.
    class OnDisc
    {
    public:
      OnDisc(std::string path, bool sort) : path_(std::move(path))
      {
        experiment_.setSorting(sort);
        bool opened = false;
        {
          WithoutGil released;
          opened = experiment_.openFile(path_);
        }
        flushWarnings();
        if (!opened)
        {
          throw Varnel::Exception::ParseError(__FILE__, __LINE__, "OnDisc", path_, "No offset index could be read or rebuilt");
        }
      }

      std::size_t size() const { return static_cast<std::size_t>(experiment_.getNrSpectra()); }
      std::size_t chromatogramCount() const { return static_cast<std::size_t>(experiment_.getNrChromatograms()); }

      Spectrum spectrum(long long index)
      {
        const std::size_t i = checkedIndex(index, size());
        return locked_([&] { return experiment_.getSpectrum(i); });
      }

      Chromatogram chromatogram(long long index)
      {
        const std::size_t i = checkedIndex(index, chromatogramCount());
        return locked_([&] { return experiment_.getChromatogram(i); });
      }

      Spectrum byId(const std::string& native_id)
      {
        const int found = locked_([&] { return experiment_.getIndex().findSpectrumByNativeId(native_id); });
        if (found < 0) raiseKeyError("no spectrum with native id '" + native_id + "' in '" + path_ + "'");
        return spectrum(found);
      }

      Spectrum byScan(long long scan)
      {
        const int found = scan < 0 ? -1 : locked_([&] {
          return experiment_.getIndex().findSpectrumByScanNumber(static_cast<std::uint64_t>(scan));
        });
        if (found < 0) raiseKeyError("no spectrum with scan number " + std::to_string(scan) + " in '" + path_ + "'");
        return spectrum(found);
      }

      std::vector<std::string> nativeIds()
      {
        // The first call reads the metadata of every spectrum.
        return locked_([&] {
          std::vector<std::string> ids;
          if (const auto meta = experiment_.getMetaData())
            for (const Spectrum& s : *meta) ids.push_back(s.getNativeID());
          return ids;
        });
      }

      const std::string& path() const { return path_; }

    private:
      /// `work` on the experiment, which reads may change (an index rebuilt, the metadata completed).
      template<typename F>
      auto locked_(F work) -> decltype(work())
      {
        auto result = [&] {
          WithoutGil released;
          std::lock_guard<std::mutex> lock(mutex_);
          return work();
        }();
        flushWarnings();
        return result;
      }

      std::string path_;
      Varnel::OnDiscMSExperiment<> experiment_;
      std::mutex mutex_;
    };

    struct OnDiscIterator
    {
      // Keeps the OnDisc alive while a loop runs over a temporary, as when iterating OnDisc(path)
      // directly. Each iterator has its own position, so nested loops do not disturb each other's
      // place.
      py::object on_disc;
      std::size_t next = 0;
    };
  }

  namespace
  {
  // The mzXML reader has no options: the filters are applied to what it read, as the mzML
  // reader applies them ([low, high) each).
  void keepChosen(const Varnel::PeakFileOptions& options, Experiment& experiment)
  {
    const auto in = [](const Varnel::DInterval<1>& range, double v) {
      return !(v < range.lowerCorner()[0] || v >= range.upperCorner()[0]);
    };
    auto& spectra = experiment.getSpectra();
    spectra.erase(std::remove_if(spectra.begin(), spectra.end(), [&](const auto& s) {
      return (options.hasMSLevels() && !options.containsMSLevel(int(s.getMsLevel()))) ||
             (options.hasRTRange() && !in(options.getRTRange(), s.getRetentionTime()));
    }), spectra.end());
    for (auto& s : spectra)
    {
      if (options.hasMZRange())
        s.erase(std::remove_if(s.begin(), s.end(), [&](const auto& p) { return !in(options.getMZRange(), p.getMZ()); }), s.end());
      if (options.getSortSpectraByMZ()) s.sortByPosition();
    }
  }

  // Reads mzML (as it always was), mzXML or MGF, told by the file's content.
  void loadAny(const std::string& file, const Varnel::PeakFileOptions& options, Experiment& experiment)
  {
    // What cannot be told (missing, a folder, another kind of text) the mzML reader refuses
    // with the messages it always gave.
    Varnel::FileFormat::Type type = Varnel::FileFormat::Type::MzML;
    try
    {
      type = Varnel::FileFormat::ofFile(file).type;
    }
    catch (const Varnel::Exception::BaseException&)
    {
    }
    if (type == Varnel::FileFormat::Type::MzXML)
    {
      Varnel::MzXMLFile().load(file, experiment);
      keepChosen(options, experiment);
      return;
    }
    if (type == Varnel::FileFormat::Type::MGF)
    {
      Varnel::MGFFile reader;
      reader.setOptions(options);
      reader.load(file, experiment);
      return;
    }
    Varnel::MzMLFile reader;
    reader.setOptions(options);
    reader.load(file, experiment);
  }
  }

  void bindReading(py::module_& m)
  {
    m.def(
      "read",
      [](const py::object& path, const py::object& ms_levels, const py::object& rt, const py::object& mz,
         const py::object& sort) {
        const std::string file = pathOf(path);
        const Varnel::PeakFileOptions options = readOptions(ms_levels, rt, mz, sort);
        auto experiment = std::make_unique<Experiment>();
        {
          WithoutGil released;
          loadAny(file, options, *experiment);
        }
        flushWarnings();
        return experiment;
      },
      py::arg("path"), py::arg("ms_levels") = py::none(), py::arg("rt") = py::none(), py::arg("mz") = py::none(),
      py::kw_only(), py::arg("sort") = py::bool_(true),
      R"doc(Reads the mzML, mzXML or MGF file `path` (told by its content, plain or gzip) into an Experiment.

ms_levels: an MS level or a list of them to keep (default: all).
rt: (low, high) retention time range in seconds of the spectra to keep, low <= rt < high; None
at either end leaves it open, as in (600, None).
mz: (low, high) m/z range of the peaks to keep, low <= m/z < high (None for an open end).
sort: peaks that are not in order are sorted by m/z (chromatogram points by time), their data
arrays with them; sort=False keeps the file's order.
Raises FileNotFound, FileNotReadable, or ParseError for a file that is not complete mzML 1.1.)doc");

    py::class_<Stream>(m, "Stream", R"doc(Iterates the spectra of an mzML file one at a time without holding the file (see stream()).)doc")
      .def("__iter__", [](Stream& s) -> Stream& { return s; }, "The stream itself.")
      .def("__next__", &Stream::next, "The next spectrum (or chromatogram, when asked for).")
      .def("close", &Stream::close, "Stops reading; the iteration ends. Safe to call more than once.")
      .def("__enter__", [](Stream& s) -> Stream& { return s; }, "The stream itself.")
      .def("__exit__", [](Stream& s, const py::args&) { s.close(); }, "Closes the stream.");

    m.def(
      "stream",
      [](const py::object& path, const py::object& ms_levels, const py::object& rt, const py::object& mz,
         const py::object& chromatograms, const py::object& queue, const py::object& sort) {
        const long long capacity = intArgument(queue, "queue");
        if (capacity < 0) throw py::value_error("queue must not be negative");
        return std::make_unique<Stream>(pathOf(path), readOptions(ms_levels, rt, mz, sort),
                                        boolArgument(chromatograms, "chromatograms"), static_cast<std::size_t>(capacity));
      },
      py::arg("path"), py::arg("ms_levels") = py::none(), py::arg("rt") = py::none(), py::arg("mz") = py::none(),
      py::arg("chromatograms") = py::bool_(false), py::arg("queue") = py::int_(256), py::kw_only(),
      py::arg("sort") = py::bool_(true),
      R"doc(Iterates the spectra of the mzML file `path` one at a time, in file order, with bounded memory:
the file is read on a thread of its own while the loop runs, and at most `queue` spectra (and
about 16 MB of peaks; a larger spectrum passes alone) wait to be taken. The reader hands spectra
on in batches of a hundred: a queue that holds two batches keeps it from waiting for the loop.

With chromatograms=True the chromatograms follow the spectra. Filters and sort as for read().
A file that cannot be read at all raises here; one that breaks off later yields every spectrum
before the damage, then raises ParseError. Closing the stream (or leaving a with block) stops
the reading early.)doc");

    py::class_<OnDiscIterator>(m, "_OnDiscIterator")
      .def("__iter__", [](OnDiscIterator& it) -> OnDiscIterator& { return it; })
      .def("__next__", [](OnDiscIterator& it) {
        OnDisc& d = it.on_disc.cast<OnDisc&>();
        if (it.next >= d.size()) throw py::stop_iteration();
        return d.spectrum(static_cast<long long>(it.next++));
      });

    py::class_<OnDisc>(m, "OnDisc", R"doc(Random access to the spectra of an mzML file that stays on disc.

Opening reads the file's offset index (rebuilt by one scan when it is missing or wrong) and the
metadata of every spectrum; each access then reads one spectrum's peaks from the file. Nothing
is cached: each access gives a new Spectrum. Items carry their m/z (or time) and intensity arrays
only; extra data arrays come with read() and stream().)doc")
      .def(py::init([](const py::object& path, const py::object& sort) {
             return std::make_unique<OnDisc>(pathOf(path), boolArgument(sort, "sort"));
           }),
           py::arg("path"), py::kw_only(), py::arg("sort") = py::bool_(true),
           "Opens `path`. Raises FileNotFound, FileNotReadable or ParseError. With sort=False the items "
           "keep the file's order of peaks, as with read().")
      .def("__len__", &OnDisc::size, "The number of spectra.")
      .def("__getitem__",
           [](OnDisc& d, const py::object& index) -> py::object {
             return itemOrSlice(index, d.size(), [&](std::size_t i) { return py::cast(d.spectrum(static_cast<long long>(i))); });
           },
           py::arg("index"),
           "Spectrum `index` with its peaks (negative counts from the end); a slice gives a new list of spectra.")
      .def("__iter__", [](const py::object& self) { return OnDiscIterator{self, 0}; }, "Iterates over every spectrum.")
      .def("by_id", [](OnDisc& d, const py::object& id) { return d.byId(strArgument(id, "native_id")); }, py::arg("native_id"), "The spectrum whose native id is `native_id`; KeyError when none.")
      .def("by_scan", [](OnDisc& d, const py::object& scan) { return d.byScan(intArgument(scan, "scan")); }, py::arg("scan"),
           "The spectrum whose native id says scan=`scan` (as in 'controllerType=0 controllerNumber=1 scan=42'); "
           "KeyError when none.")
      .def("chromatogram", [](OnDisc& d, const py::object& index) { return d.chromatogram(intArgument(index, "index")); },
           py::arg("index"), "Chromatogram `index` with its peaks.")
      .def_property_readonly("chromatogram_count", &OnDisc::chromatogramCount, "The number of chromatograms.")
      .def_property_readonly("native_ids", &OnDisc::nativeIds, "The native ids of the spectra, in file order (a new list).")
      .def("__repr__", [](const OnDisc& d) {
        return textOf("<OnDisc '" + d.path() + "' spectra=" + std::to_string(d.size()) + ">");
      });
  }
}
