// The thread-safe name-to-id map of meta values.
#include <varnel/core/metadata/MetaInfoRegistry.h>

#include <varnel/core/concept/Exception.h>

namespace Varnel
{
  MetaInfoRegistry& MetaInfoRegistry::instance()
  {
    // Initialisation of a local static is thread-safe, so concurrent first calls still get one
    // registry.
    static MetaInfoRegistry registry;
    return registry;
  }

  unsigned MetaInfoRegistry::registerName(const String& name)
  {
    // Held across both lookup and insertion, so two threads registering the same name cannot give
    // it two ids.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_of_.find(name);
    if (it != index_of_.end()) return it->second;
    // The id is the name's position in names_: the first name gets 0, the second 1. Entries must
    // therefore never be removed or reordered.
    const unsigned id = static_cast<unsigned>(names_.size());
    names_.push_back(name);
    index_of_.emplace(name, id);
    return id;
  }

  unsigned MetaInfoRegistry::getIndex(const String& name, bool& found) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_of_.find(name);
    found = it != index_of_.end();
    return found ? it->second : 0;
  }

  String MetaInfoRegistry::getName(unsigned index) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= names_.size())
    {
      throw Exception::IndexOverflow("core/metadata/MetaInfoRegistry", __LINE__, "MetaInfoRegistry::getName", index, names_.size());
    }
    // Returned by value, as a later registration may reallocate the vector once the lock is
    // released.
    return names_[index];
  }
}
