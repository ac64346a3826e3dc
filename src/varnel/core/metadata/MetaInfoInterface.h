// Named meta values, the base of every metadata record.
#pragma once

#include <varnel/core/datastructures/DataValue.h>
#include <varnel/core/datastructures/String.h>

#include <utility>
#include <vector>

namespace Varnel
{
  /// Named meta values attached to a record.
  ///
  /// Values are kept in insertion order: getKeys lists names in the order they were first set,
  /// and the writer emits user parameters in that order, so a file read and written again keeps
  /// its parameter order. Replacing a value keeps its place; removing and setting again moves
  /// it to the end. Names map to numeric keys through the process-wide MetaInfoRegistry.
  class MetaInfoInterface
  {
  public:
    MetaInfoInterface() = default;

    /// Sets (or replaces) the value called @p name.
    void setMetaValue(const String& name, const DataValue& value);
    void setMetaValue(unsigned index, const DataValue& value);

    /// The value called @p name, or DataValue::EMPTY when there is none.
    const DataValue& getMetaValue(const String& name) const;
    const DataValue& getMetaValue(unsigned index) const;

    bool metaValueExists(const String& name) const;
    bool metaValueExists(unsigned index) const;

    void removeMetaValue(const String& name);
    void removeMetaValue(unsigned index);

    /// Fills @p keys with the names of all values, in insertion order (replacing its content).
    void getKeys(std::vector<String>& keys) const;
    /// The same keys as registry ids, in the same order.
    void getKeys(std::vector<unsigned>& keys) const;

    bool isMetaEmpty() const noexcept { return values_.empty(); }
    void clearMetaInfo() noexcept { values_.clear(); }

    bool operator==(const MetaInfoInterface& rhs) const { return values_ == rhs.values_; }
    bool operator!=(const MetaInfoInterface& rhs) const { return !(*this == rhs); }

  private:
    using Entry = std::pair<unsigned, DataValue>;
    const Entry* find_(unsigned index) const;

    // A short vector beats a map here: records carry a handful of values at most.
    std::vector<Entry> values_;
  };
}
