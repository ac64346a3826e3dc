// Interpreter exit while other threads are inside the module. Python stops daemon threads only
// when they next ask for the GIL, and the process then tears down the library's static data: a
// thread still reading at that moment would read freed memory, and one that asks for the GIL from
// a destructor is ended by an exception that cannot pass there. An atexit hook therefore stops the
// streams' reader threads, waits (without the GIL) until every piece of work under way has taken
// the GIL back, and from then on ends other threads that bring new work with SystemExit.
#include "Binding.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace VarnelPython
{
  namespace
  {
    struct ExitState
    {
      std::mutex mutex;
      std::condition_variable idle;
      std::size_t working = 0;
      bool exiting = false;
      std::thread::id exit_thread;
      std::set<const StoppedAtExit*> stopped;
    };

    // Made when the module is imported and never destroyed: threads may still use it while the
    // process ends.
    ExitState* state = nullptr;

    /// Exit has begun on a thread other than the calling one; with the state's mutex held.
    bool exitingElsewhere() { return state->exiting && state->exit_thread != std::this_thread::get_id(); }

    /// SystemExit ends a (daemon) thread quietly, running its finally blocks.
    [[noreturn]] void refuseWork()
    {
      PyErr_SetString(PyExc_SystemExit, "the interpreter is exiting: varnel takes no new work from other threads");
      throw py::error_already_set();
    }

    void onExit()
    {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->exiting = true;
        state->exit_thread = std::this_thread::get_id();
        // With the GIL held: no stream can be made or dropped meanwhile.
        for (const StoppedAtExit* s : state->stopped) s->stop();
      }
      PyThreadState* saved = PyEval_SaveThread();
      {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->idle.wait(lock, [] { return state->working == 0; });
      }
      PyEval_RestoreThread(saved);
    }
  }

  WithoutGil::WithoutGil(AtExit at_exit)
  {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (exitingElsewhere())
      {
        if (at_exit == AtExit::keep_gil) return;
        refuseWork();
      }
      ++state->working;
    }
    saved_ = PyEval_SaveThread();
  }

  WithoutGil::~WithoutGil()
  {
    if (!saved_) return;
    // Counted out only once the GIL is back: until then the exit hook waits with the GIL released,
    // so the interpreter cannot start finalizing and this call cannot be the one that ends the thread.
    PyEval_RestoreThread(saved_);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (--state->working == 0) state->idle.notify_all();
  }

  StoppedAtExit::StoppedAtExit(std::function<void()> stop) : stop_(std::move(stop))
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (exitingElsewhere()) refuseWork();
    state->stopped.insert(this);
  }

  StoppedAtExit::~StoppedAtExit()
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopped.erase(this);
  }

  void bindExit(py::module_& m)
  {
    state = new ExitState;
    m.def("_stop_at_exit", &onExit, "Stops the module's threads and waits for its work under way (run at exit).");
    py::module_::import("atexit").attr("register")(m.attr("_stop_at_exit"));
  }
}
