// A mutex member that leaves its class movable.
#pragma once

#include <mutex>

namespace Varnel
{
  /// A mutex as a member of a class that can be moved: a mutex itself cannot be, so the moved-to
  /// object gets one of its own (nobody may hold the lock of an object being moved).
  struct MemberMutex
  {
    std::mutex mutex;

    MemberMutex() = default;
    MemberMutex(MemberMutex&&) noexcept {}
    MemberMutex& operator=(MemberMutex&&) noexcept { return *this; }
  };
}
