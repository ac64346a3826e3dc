// The process-wide ids of meta-value names.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace Varnel
{
  /// Process-wide map between meta-value names and small numeric ids.
  /// Ids are handed out in the order names are first seen and never change for the life of
  /// the process, so numeric keys stay valid across records and copies.
  class MetaInfoRegistry
  {
  public:
    /// The one registry shared by every MetaInfoInterface.
    static MetaInfoRegistry& instance();

    /// The id of @p name, registering the name if it is new.
    unsigned registerName(const String& name);
    /// The id of @p name, or false in @p found when it was never registered.
    unsigned getIndex(const String& name, bool& found) const;
    /// The name of @p index; throws Exception::IndexOverflow for an id never handed out.
    String getName(unsigned index) const;

  private:
    MetaInfoRegistry() = default;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, unsigned> index_of_;
    std::vector<String> names_;
  };
}
