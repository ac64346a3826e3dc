/*
 * Counts what passes through the replaced global operator new and delete. Each allocation raises
 * the largest request, adds the block's usable size to the held bytes and lifts the peak; each
 * free subtracts the same size again. A reset takes the held bytes as the new base, and the peak
 * is later reported relative to it.
 */
#include "AllocationWatch.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_NO_ALLOCATION_WATCH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_NO_ALLOCATION_WATCH 1
#endif
#endif

namespace
{
  // Constant-initialized, so the counters are valid even for allocations made during static
  // initialization.
  std::atomic<std::size_t> g_largest{0};
  std::atomic<std::size_t> g_held{0};
  std::atomic<std::size_t> g_base{0};
  std::atomic<std::size_t> g_peak{0};
}

namespace Varnel::Test::AllocationWatch
{
#ifdef VARNEL_NO_ALLOCATION_WATCH
  bool available() { return false; }
#else
  bool available() { return true; }
#endif
  void reset()
  {
    // The stores are separate steps, so reset while no other thread allocates.
    g_largest = 0;
    g_base = g_held.load();
    g_peak = g_base.load();
  }
  std::size_t largest() { return g_largest; }
  std::size_t peak()
  {
    const std::size_t p = g_peak, b = g_base;
    // With base 1000 and peak 1500 this gives 500; the test keeps the unsigned subtraction from
    // wrapping.
    return p > b ? p - b : 0;
  }
}

#ifndef VARNEL_NO_ALLOCATION_WATCH
namespace
{
  void* watchedAlloc(std::size_t size)
  {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored a larger
    // size.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed))
    {
    }
    // malloc(0) may return null, which operator new must not.
    if (void* p = std::malloc(size == 0 ? 1 : size))
    {
      const std::size_t held = g_held.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
      std::size_t peak = g_peak.load(std::memory_order_relaxed);
      while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed))
      {
      }
      return p;
    }
    throw std::bad_alloc();
  }

  void watchedFree(void* p) noexcept
  {
    if (p == nullptr) return;
    // The size has to be read before the block is freed.
    g_held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
  }
}

void* operator new(std::size_t size) { return watchedAlloc(size); }
void* operator new[](std::size_t size) { return watchedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  try
  {
    return watchedAlloc(size);
  }
  catch (...)
  {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { watchedFree(p); }
void operator delete[](void* p) noexcept { watchedFree(p); }
void operator delete(void* p, std::size_t) noexcept { watchedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { watchedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { watchedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { watchedFree(p); }
#endif
