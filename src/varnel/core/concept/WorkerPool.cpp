// The shared worker threads: how many the machine and its control group allow, and the
// loops they run.
#include <varnel/core/concept/WorkerPool.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

namespace Varnel
{
  namespace
  {
    constexpr unsigned kDefaultMaximum = 8;
    // A larger count asked for is a mistake, not a machine.
    constexpr unsigned kMaximum = 256;
    std::atomic<unsigned> forced_count{0};

    // Set on the pool's workers, and on a calling thread while it works on its own loop: a loop
    // started from inside a task runs on that thread alone instead of waiting for itself.
    thread_local bool inside_loop = false;

    unsigned defaultCount()
    {
      static const unsigned count = std::min(WorkerPool::usableProcessors(), kDefaultMaximum);
      return count;
    }

    std::string firstLine(const std::string& path)
    {
      std::ifstream in(path);
      std::string line;
      std::getline(in, line);
      return line;
    }

    /// The CPU quota of the process' control group, in whole processors (0: none).
    unsigned groupQuota()
    {
      // cgroup v2: "0::/path" in /proc/self/cgroup, the limit in cpu.max; v1: the cpu controller.
      std::ifstream groups("/proc/self/cgroup");
      std::string line;
      while (std::getline(groups, line))
      {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        unsigned quota = 0;
        if (controllers.empty())
        {
          quota = WorkerPool::quotaProcessors(firstLine("/sys/fs/cgroup" + path + "/cpu.max"));
        }
        else if (("," + controllers + ",").find(",cpu,") != std::string::npos)
        {
          for (const std::string dir : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
          {
            const std::string quota_text = firstLine(dir + path + "/cpu.cfs_quota_us");
            if (quota_text.empty()) continue;
            quota = WorkerPool::quotaProcessors(quota_text + " " + firstLine(dir + path + "/cpu.cfs_period_us"));
            break;
          }
        }
        if (quota != 0) return quota;
      }
      return 0;
    }
  }

  unsigned WorkerPool::quotaProcessors(const std::string& quota_and_period)
  {
    std::istringstream in(quota_and_period);
    in.imbue(std::locale::classic());
    long long quota = 0, period = 0;
    // "max" (v2) or a negative quota (v1) mean no limit.
    if (!(in >> quota >> period) || quota <= 0 || period <= 0) return 0;
    return static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period));
  }

  unsigned WorkerPool::usableProcessors()
  {
    unsigned count = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned quota = groupQuota();
    if (quota != 0) count = std::min(count, quota);
    return std::max(1u, count);
  }

  /// One published loop: indices are handed out one at a time, so that long and short
  /// iterations even out across the threads.
  struct WorkerPool::Loop
  {
    const std::function<void(std::size_t)>& task;
    const std::size_t n;
    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::exception_ptr error;
    unsigned active = 0; // workers inside run(); guarded by the pool's mutex

    Loop(const std::function<void(std::size_t)>& t, std::size_t count) : task(t), n(count) {}

    void run()
    {
      for (;;)
      {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= n) return;
        try
        {
          task(i);
        }
        catch (...)
        {
          std::lock_guard<std::mutex> lock(error_mutex);
          if (!error) error = std::current_exception();
          next.store(n, std::memory_order_relaxed);
        }
      }
    }
  };

  WorkerPool& WorkerPool::instance()
  {
    static WorkerPool pool;
    return pool;
  }

  unsigned WorkerPool::threadCount()
  {
    const unsigned forced = forced_count.load(std::memory_order_relaxed);
    return forced != 0 ? forced : defaultCount();
  }

  void WorkerPool::setThreadCount(unsigned count)
  {
    forced_count.store(std::min(count, kMaximum), std::memory_order_relaxed);
  }

  WorkerPool::WorkerPool() : owner_pid_(::getpid()) {}

  WorkerPool::~WorkerPool()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  std::uint64_t WorkerPool::sharedLoops() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return shared_loops_;
  }

  unsigned WorkerPool::startWorkers_(unsigned count)
  {
    // A new worker starts from the current generation and so waits for the next loop (and is
    // not counted among the helpers of one published now).
    std::lock_guard<std::mutex> lock(mutex_);
    try
    {
      while (workers_.size() < count)
      {
        workers_.emplace_back(&WorkerPool::work_, this, static_cast<unsigned>(workers_.size()), generation_);
      }
    }
    catch (const std::system_error&)
    {
      // Out of threads: the loop makes do with the workers there are.
    }
    return std::min(count, static_cast<unsigned>(workers_.size()));
  }

  void WorkerPool::prepare(unsigned workers)
  {
    // Not waiting for a loop that has the workers: a worker started meanwhile waits for the
    // next loop (it starts from the current generation).
    workers = std::min(workers, threadCount());
    if (threadCount() < 2 || workers == 0 || inside_loop || ::getpid() != owner_pid_) return;
    startWorkers_(workers);
  }

  struct WorkerPool::Begun::State
  {
    WorkerPool* pool = nullptr;
    std::function<void(std::size_t)> task; // a copy: the caller's may be a temporary
    std::unique_ptr<Loop> loop;
    std::unique_lock<std::mutex> loop_lock; // held while the workers have the loop
    std::thread alone;                      // or the thread that runs it alone
    bool waited = false;
  };

  WorkerPool::Begun::Begun() = default;
  WorkerPool::Begun::Begun(std::unique_ptr<State> state) : state_(std::move(state)) {}
  WorkerPool::Begun::Begun(Begun&&) noexcept = default;

  WorkerPool::Begun::~Begun()
  {
    try
    {
      wait();
    }
    catch (...)
    {
      // What a call threw is the business of whoever waits; one who lets the loop go drops it.
    }
  }

  void WorkerPool::Begun::wait()
  {
    if (!state_ || state_->waited) return;
    State& s = *state_;
    s.waited = true;
    if (s.alone.joinable())
    {
      s.alone.join();
    }
    else if (s.loop_lock.owns_lock())
    {
      WorkerPool& pool = *s.pool;
      {
        std::unique_lock<std::mutex> lock(pool.mutex_);
        pool.done_.wait(lock, [&] { return s.loop->next.load() >= s.loop->n && s.loop->active == 0; });
        pool.loop_ = nullptr;
        pool.helpers_ = 0;
      }
      s.loop_lock.unlock();
    }
    if (s.loop->error) std::rethrow_exception(s.loop->error);
  }

  WorkerPool::Begun WorkerPool::begin(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& task)
  {
    auto state = std::make_unique<Begun::State>();
    state->pool = this;
    state->task = task;
    state->loop = std::make_unique<Loop>(state->task, n);
    Loop* loop = state->loop.get();
    threads = std::min(threads, threadCount());
    std::unique_lock<std::mutex> loop_lock(loop_mutex_, std::defer_lock);
    unsigned helpers = 0;
    if (threadCount() >= 2 && threads >= 1 && n >= 1 && !inside_loop && ::getpid() == owner_pid_ && loop_lock.try_lock())
    {
      helpers = startWorkers_(static_cast<unsigned>(std::min<std::size_t>(threads, n)));
    }
    if (helpers == 0)
    {
      if (loop_lock.owns_lock()) loop_lock.unlock();
      try
      {
        state->alone = std::thread([loop] {
          inside_loop = true;
          loop->run();
        });
      }
      catch (const std::system_error&)
      {
        loop->run(); // no thread to be had: the calls are made here
      }
      return Begun(std::move(state));
    }
    publish_(loop, helpers);
    state->loop_lock = std::move(loop_lock);
    return Begun(std::move(state));
  }

  void WorkerPool::publish_(Loop* loop, unsigned helpers)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loop_ = loop;
      helpers_ = helpers;
      ++generation_;
      ++shared_loops_;
    }
    wake_.notify_all();
  }

  void WorkerPool::work_(unsigned index, std::uint64_t generation)
  {
    inside_loop = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;)
    {
      wake_.wait(lock, [&] { return stop_ || generation_ != generation; });
      if (stop_) return;
      generation = generation_;
      Loop* loop = loop_;
      // A worker that wakes after its loop was done finds it withdrawn (or finds the next one).
      if (loop == nullptr || index >= helpers_) continue;
      ++loop->active;
      lock.unlock();
      loop->run();
      lock.lock();
      if (--loop->active == 0) done_.notify_one();
    }
  }

  void WorkerPool::forEach(std::size_t n, const std::function<void(std::size_t)>& task)
  {
    const unsigned threads = threadCount();
    std::unique_lock<std::mutex> loop_lock(loop_mutex_, std::defer_lock);
    if (threads < 2 || n < 2 || inside_loop || ::getpid() != owner_pid_ || !loop_lock.try_lock())
    {
      for (std::size_t i = 0; i < n; ++i) task(i);
      return;
    }

    const unsigned helpers = startWorkers_(static_cast<unsigned>(std::min<std::size_t>(threads - 1, n - 1)));
    if (helpers == 0)
    {
      for (std::size_t i = 0; i < n; ++i) task(i);
      return;
    }

    Loop loop(task, n);
    publish_(&loop, helpers);

    inside_loop = true;
    loop.run();
    inside_loop = false;

    // Every index has been taken. Wait only for the workers still busy with one: waiting for
    // every woken worker would make each loop pay the slowest wake-up, which on a loaded
    // machine is more than a small loop's whole work.
    {
      std::unique_lock<std::mutex> lock(mutex_);
      loop_ = nullptr;
      helpers_ = 0;
      done_.wait(lock, [&] { return loop.active == 0; });
    }
    if (loop.error) std::rethrow_exception(loop.error);
  }
}
