#include "AllocationWatch.h"

#include <atomic>
#include <cstdlib>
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
  std::atomic<std::size_t> g_largest{0};
}

namespace Varnel::Test::AllocationWatch
{
#ifdef VARNEL_NO_ALLOCATION_WATCH
  bool available() { return false; }
#else
  bool available() { return true; }
#endif
  void reset() { g_largest = 0; }
  std::size_t largest() { return g_largest; }
}

#ifndef VARNEL_NO_ALLOCATION_WATCH
namespace
{
  void* watchedAlloc(std::size_t size)
  {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed))
    {
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
