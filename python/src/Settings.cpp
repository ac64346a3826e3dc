// Process-wide settings: where the library's warnings go and how many threads it uses.
//
// The library logs from whatever thread does the work: the caller's while it runs without the
// GIL, the worker pool's, a stream's reader. None of them may call into Python (a thread waiting
// for the GIL while the GIL's holder waits for it would never wake), so the log sink only queues
// the lines; the module hands them to `warnings` on the calling thread, with the GIL held, once
// the library call is over.
#include "Binding.h"

#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/WorkerPool.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace VarnelPython
{
  namespace
  {
    struct WarningQueue
    {
      /// Lines kept while nobody takes them; beyond it they are counted.
      static constexpr std::size_t kBound = 1000;
      std::mutex mutex;
      std::deque<std::string> lines;
      std::size_t dropped = 0;
      std::atomic<bool> pending{false};
    };

    // Never destroyed: threads may still log while the process ends.
    WarningQueue* queue = nullptr;
    PyObject* warning_type = nullptr;

    void queueLine(Varnel::Log::Level level, const std::string& line)
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (queue->lines.size() < WarningQueue::kBound)
        queue->lines.push_back(level == Varnel::Log::Level::Error ? "error: " + line : line);
      else
        ++queue->dropped;
      queue->pending = true;
    }
  }

  void flushWarnings()
  {
    if (!queue || !queue->pending) return;
    std::deque<std::string> lines;
    std::size_t dropped = 0;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      lines.swap(queue->lines);
      dropped = std::exchange(queue->dropped, 0);
      queue->pending = false;
    }
    if (dropped > 0) lines.push_back("and " + Varnel::Log::groupedCount(dropped) + " more warnings");
    for (const std::string& line : lines)
    {
      // A filter that turns warnings into errors raises here; the rest of the lines go with it.
      // The lines are UTF-8: the log escapes whatever bytes are not.
      if (PyErr_WarnEx(warning_type, line.c_str(), 1) < 0) throw py::error_already_set();
    }
  }

  void bindSettings(py::module_& m)
  {
    warning_type = PyErr_NewExceptionWithDoc(
      "varnel.VarnelWarning",
      "Category of the library's warnings (a damaged item skipped, an unknown term, an index "
      "rebuilt, ...): filter or capture them with the warnings module.",
      PyExc_UserWarning, nullptr);
    if (!warning_type) throw py::error_already_set();
    m.add_object("VarnelWarning", py::handle(warning_type));

    queue = new WarningQueue();
    Varnel::Log::setSink(&queueLine);

    m.def(
      "set_threads",
      [](const py::object& n) {
        const long long count = intArgument(n, "n");
        if (count < 0) throw py::value_error("n must not be negative");
        Varnel::WorkerPool::setThreadCount(static_cast<unsigned>(std::min<long long>(count, 1024)));
      },
      py::arg("n"),
      "Sets how many threads the library may use to read a file, the calling one included: 1 reads on "
      "the calling thread alone, 0 restores the default (the processors the process may use, at most 8).");
  }
}
