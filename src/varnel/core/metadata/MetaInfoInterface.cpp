// Meta values kept in insertion order, by registered name.
#include <varnel/core/metadata/MetaInfoInterface.h>

#include <varnel/core/metadata/MetaInfoRegistry.h>

#include <algorithm>

namespace Varnel
{
  // Values live in one vector searched linearly by numeric id, and the overloads taking a name
  // first translate it through the registry, then call their numeric counterpart. Only setting a
  // value registers a new name; reading, testing and removing leave the registry unchanged. The
  // pointer returned here refers into the vector, so it holds only until values are added or
  // removed.
  const MetaInfoInterface::Entry* MetaInfoInterface::find_(unsigned index) const
  {
    auto it = std::find_if(values_.begin(), values_.end(), [index](const Entry& e) { return e.first == index; });
    return it == values_.end() ? nullptr : &*it;
  }

  void MetaInfoInterface::setMetaValue(const String& name, const DataValue& value)
  {
    setMetaValue(MetaInfoRegistry::instance().registerName(name), value);
  }

  void MetaInfoInterface::setMetaValue(unsigned index, const DataValue& value)
  {
    // Overwriting in place keeps at most one entry per id and leaves its position in the order
    // unchanged.
    auto it = std::find_if(values_.begin(), values_.end(), [index](const Entry& e) { return e.first == index; });
    if (it != values_.end())
      it->second = value;
    else
      values_.emplace_back(index, value);
  }

  // The reference points into this record or to the shared empty value, so copy it before changing
  // the record's values.
  const DataValue& MetaInfoInterface::getMetaValue(const String& name) const
  {
    bool found = false;
    const unsigned index = MetaInfoRegistry::instance().getIndex(name, found);
    // The flag decides, not the id: an unknown name yields 0, which is also the real id of the
    // first registered name.
    return found ? getMetaValue(index) : DataValue::EMPTY;
  }

  const DataValue& MetaInfoInterface::getMetaValue(unsigned index) const
  {
    const Entry* e = find_(index);
    return e ? e->second : DataValue::EMPTY;
  }

  bool MetaInfoInterface::metaValueExists(const String& name) const
  {
    bool found = false;
    const unsigned index = MetaInfoRegistry::instance().getIndex(name, found);
    return found && metaValueExists(index);
  }

  bool MetaInfoInterface::metaValueExists(unsigned index) const { return find_(index) != nullptr; }

  void MetaInfoInterface::removeMetaValue(const String& name)
  {
    bool found = false;
    const unsigned index = MetaInfoRegistry::instance().getIndex(name, found);
    if (found) removeMetaValue(index);
  }

  void MetaInfoInterface::removeMetaValue(unsigned index)
  {
    // remove_if keeps the order of the remaining entries; for an absent id the erased range is
    // empty and nothing changes.
    values_.erase(std::remove_if(values_.begin(), values_.end(), [index](const Entry& e) { return e.first == index; }),
                  values_.end());
  }

  void MetaInfoInterface::getKeys(std::vector<String>& keys) const
  {
    keys.clear();
    keys.reserve(values_.size());
    const MetaInfoRegistry& registry = MetaInfoRegistry::instance();
    // Each lookup locks the registry and throws for an id it never handed out, which the numeric
    // setMetaValue does not check beforehand.
    for (const Entry& e : values_) keys.push_back(registry.getName(e.first));
  }

  void MetaInfoInterface::getKeys(std::vector<unsigned>& keys) const
  {
    keys.clear();
    keys.reserve(values_.size());
    for (const Entry& e : values_) keys.push_back(e.first);
  }
}
