/*
 * Checks how a process-wide pool shares out loops, how it counts processors, and how log lines are
 * held back per thread. A forEach call returns when its loop is over, while begin returns a handle
 * at once and the caller collects the result with wait. The thread count is shared by all users of
 * the pool, so tests that depend on it set it through a guard object. Bodies that may run on
 * several threads use atomics or a mutex for what they record.
 */
#include <varnel/core/concept/LogCapture.h>
#include <varnel/core/concept/WorkerPool.h>

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Varnel;

namespace
{
  /// Forces a thread count for one test and restores the default afterwards.
  struct ThreadCount
  {
    explicit ThreadCount(unsigned n) { WorkerPool::setThreadCount(n); }
    // Runs on an early return from a failed ASSERT as well, so a forced count does not leak into
    // the next test. A count of 0 selects the default.
    ~ThreadCount() { WorkerPool::setThreadCount(0); }
  };
}

TEST(WorkerPool, EveryIndexOnceSpreadOverThreadsAndLoopsReuseThem)
{
  ThreadCount four(4);
  WorkerPool& pool = WorkerPool::instance();
  for (int round = 0; round < 50; ++round)
  {
    // The size changes from 1000 to 1049 over the rounds, so state left over from the previous
    // loop would show.
    const std::size_t n = 1000 + round;
    // One counter per index tells a skipped index (0) from a repeated one (2 or more).
    std::vector<std::atomic<int>> calls(n);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // The counter keeps growing over the life of the pool, so only the difference across one loop
    // can be tested.
    const std::uint64_t shared_before = pool.sharedLoops();
    pool.forEach(n, [&](std::size_t i) {
      calls[i].fetch_add(1);
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(calls[i].load(), 1) << "index " << i << " round " << round;
    // Only an upper bound: the calls are so short that the loop may be over before every thread
    // has joined in.
    EXPECT_LE(threads.size(), 4u);
    EXPECT_EQ(pool.sharedLoops(), shared_before + 1);
  }
}

TEST(WorkerPool, WorkersTakePartInLongLoops)
{
  ThreadCount four(4);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  WorkerPool::instance().forEach(100, [&](std::size_t) {
    // Sleeping before taking the lock matters, since sleeping with it held would let only one call
    // proceed at a time. At 1 ms each, 100 calls give the other threads time to join.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_GT(threads.size(), 1u);
  EXPECT_LE(threads.size(), 4u);
}

TEST(WorkerPool, RunsOnTheCallerAloneInOrderWhenSharingIsPointless)
{
  WorkerPool& pool = WorkerPool::instance();
  // Records order and threads without a lock, which is correct only because these loops must stay
  // on the calling thread. With n = 0 no call is made and the set of threads stays empty.
  auto calls = [&](std::size_t n) {
    std::vector<std::size_t> order;
    std::set<std::thread::id> threads;
    pool.forEach(n, [&](std::size_t i) {
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(threads, n == 0 ? std::set<std::thread::id>{} : std::set<std::thread::id>{std::this_thread::get_id()});
    return order;
  };
  {
    ThreadCount one(1);
    const std::uint64_t shared_before = pool.sharedLoops();
    EXPECT_EQ(calls(5), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    // A loop run by the caller alone does not count as shared.
    EXPECT_EQ(pool.sharedLoops(), shared_before);
  }
  ThreadCount four(4);
  EXPECT_EQ(calls(1), (std::vector<std::size_t>{0}));
  EXPECT_TRUE(calls(0).empty());

  // A loop started from inside a task runs on that task's thread (no waiting for itself).
  std::atomic<int> inner{0};
  pool.forEach(8, [&](std::size_t) {
    const auto outer_thread = std::this_thread::get_id();
    pool.forEach(3, [&](std::size_t) {
      EXPECT_EQ(std::this_thread::get_id(), outer_thread);
      inner.fetch_add(1);
    });
  });
  // 8 outer calls with 3 inner calls each make 24.
  EXPECT_EQ(inner.load(), 24);
}

TEST(WorkerPool, TaskExceptionComesBackAfterTheLoopAndStopsIt)
{
  ThreadCount four(4);
  std::atomic<std::size_t> calls{0};
  try
  {
    // The loop is long so that a stop after index 10 leaves many indices that were never called.
    WorkerPool::instance().forEach(100000, [&](std::size_t i) {
      calls.fetch_add(1);
      if (i == 10) throw std::runtime_error("index 10 failed");
    });
    FAIL() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "index 10 failed");
  }
  // The exact number is open, because other threads may have made calls before or while index 10
  // failed.
  EXPECT_LT(calls.load(), 100000u);
  // The pool is usable afterwards.
  std::atomic<std::size_t> after{0};
  WorkerPool::instance().forEach(64, [&](std::size_t) { after.fetch_add(1); });
  EXPECT_EQ(after.load(), 64u);
}

// A job confined to one processor (taskset, a batch system's CPU set) or to a CPU quota gets no
// more threads than it may run.
TEST(WorkerPool, SizedByAffinityAndQuota)
{
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor this thread is allowed to use; a fixed number might lie outside the
  // allowed set and make the call below fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
  {
    if (CPU_ISSET(cpu, &saved))
    {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(WorkerPool::usableProcessors(), 1u);
  // Restored before anything else is checked, as threads started later inherit the mask of their
  // creator.
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_LE(WorkerPool::usableProcessors(), static_cast<unsigned>(CPU_COUNT(&saved)));

  // The first number is the quota and the second the period. 150000 / 100000 is 1.5 and gives 2
  // processors, while half a processor still gives 1. The result 0 means that no limit could be
  // read, be it for "max", -1 or malformed text.
  const std::pair<const char*, unsigned> quotas[] = {
    {"max 100000", 0}, {"-1 100000", 0}, {"100000 100000", 1}, {"150000 100000", 2},
    {"50000 100000", 1}, {"800000 100000", 8}, {"", 0}, {"garbage", 0},
  };
  for (const auto& q : quotas) EXPECT_EQ(WorkerPool::quotaProcessors(q.first), q.second) << q.first;
}

TEST(LogCapture, HoldsThisThreadsLinesAndReplaysThemInOrder)
{
  std::vector<std::pair<Log::Level, std::string>> written;
  const Log::Sink previous =
    Log::setSink([&](Log::Level level, const std::string& line) { written.emplace_back(level, line); });

  std::vector<Log::Capture::Line> outer_lines, inner_lines;
  {
    Log::Capture outer(outer_lines);
    Log::warning("a");
    {
      // While both captures are alive, the innermost one takes the line; once it ends, the outer
      // one is in charge again and gets "c".
      Log::Capture inner(inner_lines);
      Log::error("b");
    }
    std::thread other([] { Log::warning("other thread"); });
    // Joining here fixes the order of the lines and keeps two threads from writing to the list at
    // once.
    other.join();
    Log::warning("c");
  }
  Log::warning("d");
  // Captured lines have not reached the sink so far. The other thread's line has, because a
  // capture holds only lines of the thread that created it.
  EXPECT_EQ(written, (std::vector<std::pair<Log::Level, std::string>>{{Log::Level::Warning, "other thread"},
                                                                      {Log::Level::Warning, "d"}}));
  EXPECT_EQ(outer_lines, (std::vector<Log::Capture::Line>{{Log::Level::Warning, "a"}, {Log::Level::Warning, "c"}}));
  EXPECT_EQ(inner_lines, (std::vector<Log::Capture::Line>{{Log::Level::Error, "b"}}));

  written.clear();
  // The order of the replay calls decides the result, so "b" comes out before "a" although it was
  // logged later.
  Log::Capture::replay(inner_lines);
  Log::Capture::replay(outer_lines);
  EXPECT_EQ(written, (std::vector<std::pair<Log::Level, std::string>>{
                       {Log::Level::Error, "b"}, {Log::Level::Warning, "a"}, {Log::Level::Warning, "c"}}));
  Log::setSink(previous);
}

TEST(WorkerPool, BegunLoopRunsWhileTheCallerWorksAndComesBackOnWait)
{
  WorkerPool& pool = WorkerPool::instance();
  for (const unsigned count : {4u, 1u})
  {
    ThreadCount threads(count);
    // The calls wait for the caller: a begin that waited for them would never return.
    std::atomic<bool> released{false};
    std::vector<std::atomic<int>> calls(40);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    std::vector<std::size_t> order;
    WorkerPool::Begun begun = pool.begin(calls.size(), 4, [&](std::size_t i) {
      while (!released.load()) std::this_thread::yield();
      calls[i].fetch_add(1);
      std::lock_guard<std::mutex> lock(mutex);
      ids.insert(std::this_thread::get_id());
      order.push_back(i);
    });
    // Must come before wait: the calls spin until the flag is set, and waiting first would block
    // forever.
    released = true;
    begun.wait();
    for (std::size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i].load(), 1) << "index " << i;
    // Differs from forEach, which with one thread runs on the caller.
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u) << "the caller made calls";
    EXPECT_LE(ids.size(), 4u);
    if (count == 1)
    {
      // Alone, on a thread of its own, in index order.
      EXPECT_EQ(ids.size(), 1u);
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
  }

  // The first exception comes back from wait; a loop let go is waited for and drops it.
  ThreadCount four(4);
  std::atomic<int> ran{0};
  WorkerPool::Begun failing = pool.begin(100, 4, [&](std::size_t i) {
    // Counted before the throw, so the failing call is included.
    ran.fetch_add(1);
    if (i == 3) throw std::runtime_error("index 3");
    // Slows the other calls down, so that the loop can be stopped well before all 100 have run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_THROW(failing.wait(), std::runtime_error);
  EXPECT_LT(ran.load(), 100);
  {
    WorkerPool::Begun dropped = pool.begin(10, 4, [&](std::size_t) { throw std::runtime_error("dropped"); });
  }
  // The pool is free again for loops of either kind.
  std::atomic<int> after{0};
  pool.forEach(50, [&](std::size_t) { after.fetch_add(1); });
  pool.begin(50, 4, [&](std::size_t) { after.fetch_add(1); }).wait();
  // 50 calls from each of the two loops.
  EXPECT_EQ(after.load(), 100);
}
