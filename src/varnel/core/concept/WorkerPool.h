// The process-wide worker threads for loops of independent iterations.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Varnel
{
  /// A few worker threads shared by the whole process, for loops whose iterations are independent
  /// (decoding the binary arrays of many spectra, for example).
  ///
  /// The threads are started on first use and then wait on a condition variable between loops, so
  /// a loop costs a wake-up, not a thread start. They are joined when the process exits.
  ///
  /// Thread count (the calling thread included): the processors the process may use (its CPU
  /// affinity and its control group's CPU quota), at most 8; setThreadCount replaces it (1 makes
  /// every loop run on the calling thread alone).
  class WorkerPool
  {
  public:
    /// The pool of the process.
    static WorkerPool& instance();

    /// Threads a loop may use, the calling thread included; at least 1.
    static unsigned threadCount();
    /// Replaces the thread count for every following loop; 0 goes back to the default.
    static void setThreadCount(unsigned count);

    /// Processors the calling thread may run on now: its CPU affinity, bounded by the CPU quota
    /// of the process' control group; at least 1.
    static unsigned usableProcessors();
    /// Whole processors a control group's quota gives ("QUOTA PERIOD", as in cpu.max), rounded
    /// up; 0 when there is no limit ("max", or a negative quota).
    static unsigned quotaProcessors(const std::string& quota_and_period);

    /// Calls `task(i)` once for every i in [0, n) and returns when all calls have returned. The
    /// calls are spread over the pool's threads and the calling thread, in no particular order.
    ///
    /// The loop runs on the calling thread alone, in index order, when one thread is configured,
    /// when n is below 2, when called from inside a task, when another thread's loop holds the
    /// pool, and in a child process forked from this one (its threads do not exist there).
    ///
    /// When a task throws, no further indices are started; the first exception caught is rethrown
    /// here once every running call has returned.
    void forEach(std::size_t n, const std::function<void(std::size_t)>& task);

    /// A loop begun by begin(); waits for it when it goes.
    class Begun
    {
    public:
      Begun();
      Begun(Begun&&) noexcept;
      Begun& operator=(Begun&&) = delete;
      ~Begun();
      /// Returns when every call has returned; the first exception a call threw is rethrown.
      void wait();

    private:
      friend class WorkerPool;
      struct State;
      explicit Begun(std::unique_ptr<State> state);
      std::unique_ptr<State> state_;
    };

    /// Calls `task(i)` once for every i in [0, n) on up to `threads` of the pool's workers and
    /// returns at once: the calling thread is free for other work meanwhile. It must wait, or let
    /// the result go, before what the task uses goes, and on this same thread: it holds the pool
    /// until then (a loop started meanwhile elsewhere runs alone). Where forEach would run a loop
    /// alone, the calls run in index order on a thread of their own; with no thread to be had, here.
    Begun begin(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& task);

    /// Starts up to `workers` workers (at most threadCount()), so that a loop that follows soon
    /// finds them running: a new thread may wait for a processor of its own for as long as a
    /// scheduler tick. Does nothing where forEach would not share a loop.
    void prepare(unsigned workers);

    /// Loops handed to the workers so far (the calling thread may still have done all the work,
    /// when it was quicker than the workers' wake-up).
    std::uint64_t sharedLoops() const;

    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

  private:
    struct Loop;

    WorkerPool();
    void work_(unsigned index, std::uint64_t generation);
    /// Starts workers up to `count`; returns how many of them there are (fewer if threads ran out).
    unsigned startWorkers_(unsigned count);
    /// Hands `loop` to workers 0 .. helpers-1 (with loop_mutex_ held) and wakes them.
    void publish_(Loop* loop, unsigned helpers);

    // One loop at a time uses the workers; a caller that finds them busy runs alone.
    std::mutex loop_mutex_;

    // Guards everything below.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Loop* loop_ = nullptr;
    std::uint64_t generation_ = 0; // advanced for every published loop
    unsigned helpers_ = 0;         // workers 0 .. helpers_-1 may join the current loop
    bool stop_ = false;
    std::uint64_t shared_loops_ = 0;
    std::vector<std::thread> workers_;
    pid_t owner_pid_;
  };
}
