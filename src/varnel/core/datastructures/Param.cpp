// The parameter tree: paths, typed entries, their restrictions and checks.
#include <varnel/core/datastructures/Param.h>

#include <varnel/core/concept/Exception.h>

#include <algorithm>
#include <cmath>

namespace Varnel
{
  namespace
  {
    // Keeps a tree of named sections and typed entries, addressed by paths such as "a:b:c", whose
    // last part names the entry. splitKey() cuts a path up and findNamed() looks each part up
    // level by level. Plain reads and edits of an entry go through getEntry() or entry_(), which
    // throw when it is missing. setValue() creates or replaces entries, while updateValue() and
    // the restriction setters first ask ParamEntry::accepts(), so that a refused change leaves the
    // entry as it was. ParamIterator walks the entries in depth-first order.
    constexpr const char* SRC = "core/datastructures/Param";

    [[noreturn]] void illegal(const String& message)
    {
      throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>", message);
    }

    // Returns at least one part, so callers may use parts.back(). An empty key, ":a", "a:" and
    // "a::b" all throw, since each holds an empty name.
    std::vector<String> splitKey(const String& key)
    {
      std::vector<String> parts;
      std::size_t start = 0;
      while (true)
      {
        std::size_t colon = key.find(':', start);
        String part = key.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (part.empty()) illegal("Malformed parameter name '" + key + "': empty name between ':'");
        parts.push_back(part);
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
      return parts;
    }

    String typeName(DataValue::DataType t)
    {
      switch (t)
      {
        case DataValue::STRING_VALUE: return "a string";
        case DataValue::INT_VALUE: return "an integer";
        case DataValue::DOUBLE_VALUE: return "a double";
        case DataValue::STRING_LIST: return "a string list";
        case DataValue::INT_LIST: return "an integer list";
        case DataValue::DOUBLE_LIST: return "a double list";
        case DataValue::EMPTY_VALUE: break;
      }
      return "empty";
    }

    bool isIntType(DataValue::DataType t) { return t == DataValue::INT_VALUE || t == DataValue::INT_LIST; }
    bool isFloatType(DataValue::DataType t) { return t == DataValue::DOUBLE_VALUE || t == DataValue::DOUBLE_LIST; }
    bool isStringType(DataValue::DataType t) { return t == DataValue::STRING_VALUE || t == DataValue::STRING_LIST; }

    // Finds the vector element named `name`; works for entries and nodes alike.
    template<typename V> auto findNamed(V& items, const String& name) -> decltype(&items[0])
    {
      auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.name == name; });
      return it == items.end() ? nullptr : &*it;
    }
  }

  // ---- ParamEntry

  bool Param::ParamEntry::accepts(const DataValue& v, String& message) const
  {
    // The current value fixes the type. There is no conversion, so an entry holding a double
    // refuses an integer.
    const DataValue::DataType type = value.valueType();
    if (v.valueType() != type)
    {
      message = "'" + v.toString() + "' is not " + typeName(type);
      return false;
    }
    auto checkInt = [&](long long i) {
      if (i >= min_int && i <= max_int) return true;
      message = String::number(i) + " is outside [" + String::number(min_int) + ", " + String::number(max_int) + "]";
      return false;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Without bounds the range test is skipped, which lets NaN through. With either bound set NaN
    // fails, because its comparisons are false.
    const bool bounded = !(min_float == -inf && max_float == inf);
    auto checkFloat = [&](double d) {
      if (!bounded || (d >= min_float && d <= max_float)) return true;
      message = String::number(d) + " is outside [" + String::number(min_float) + ", " + String::number(max_float) + "]";
      return false;
    };
    auto checkString = [&](const String& s) {
      // An empty list of valid strings means that any text is allowed.
      if (valid_strings.empty() || std::find(valid_strings.begin(), valid_strings.end(), s) != valid_strings.end())
        return true;
      message = "'" + s + "' is not one of the valid strings";
      return false;
    };
    switch (type)
    {
      case DataValue::INT_VALUE: return checkInt(v.toInt64());
      case DataValue::DOUBLE_VALUE: return checkFloat(v.toDouble());
      case DataValue::STRING_VALUE: return checkString(v.toString());
      case DataValue::INT_LIST:
      {
        IntList l = v.toIntList();
        // Stops at the first item out of range, so the message names that one. An empty list
        // passes.
        return std::all_of(l.begin(), l.end(), checkInt);
      }
      case DataValue::DOUBLE_LIST:
      {
        DoubleList l = v.toDoubleList();
        return std::all_of(l.begin(), l.end(), checkFloat);
      }
      case DataValue::STRING_LIST:
      {
        StringList l = v.toStringList();
        return std::all_of(l.begin(), l.end(), checkString);
      }
      case DataValue::EMPTY_VALUE: break;
    }
    message = "an entry cannot hold an empty value";
    return false;
  }

  bool Param::ParamEntry::operator==(const ParamEntry& rhs) const
  {
    // Entries and nodes are compared as vectors, so two trees with the same content added in a
    // different order are unequal.
    return name == rhs.name && value == rhs.value && description == rhs.description && tags == rhs.tags &&
           min_int == rhs.min_int && max_int == rhs.max_int && min_float == rhs.min_float &&
           max_float == rhs.max_float && valid_strings == rhs.valid_strings;
  }

  // ---- ParamNode

  const Param::ParamEntry* Param::ParamNode::findEntry(const String& n) const { return findNamed(entries, n); }
  Param::ParamEntry* Param::ParamNode::findEntry(const String& n) { return findNamed(entries, n); }
  const Param::ParamNode* Param::ParamNode::findNode(const String& n) const { return findNamed(nodes, n); }
  Param::ParamNode* Param::ParamNode::findNode(const String& n) { return findNamed(nodes, n); }

  bool Param::ParamNode::operator==(const ParamNode& rhs) const
  {
    return name == rhs.name && description == rhs.description && entries == rhs.entries && nodes == rhs.nodes;
  }

  // ---- ParamIterator

  Param::ParamIterator::ParamIterator(const ParamNode& root)
  {
    // Starts before the root's first entry and moves on at once, so a new iterator already stands
    // on an entry, or at the end if there is none.
    stack_.push_back({&root, 0, 0});
    advance_();
  }

  // Each level remembers its next entry and next child. A section's own entries come first, then
  // its children in turn, each with all that lies below it. At the end the stack is empty and
  // current_ is null.
  void Param::ParamIterator::advance_()
  {
    current_ = nullptr;
    while (!stack_.empty())
    {
      Level& top = stack_.back();
      if (top.next_entry < top.node->entries.size())
      {
        // The index moves on before returning, so the next call continues with the following
        // entry.
        current_ = &top.node->entries[top.next_entry++];
        return;
      }
      if (top.next_node < top.node->nodes.size())
      {
        // The child is fetched and counted before the push, which may move the levels and leave
        // `top` dangling; the loop then takes the new top.
        const ParamNode* child = &top.node->nodes[top.next_node++];
        stack_.push_back({child, 0, 0});
        continue;
      }
      stack_.pop_back();
    }
  }

  Param::ParamIterator& Param::ParamIterator::operator++()
  {
    advance_();
    return *this;
  }

  Param::ParamIterator Param::ParamIterator::operator++(int)
  {
    ParamIterator old = *this;
    advance_();
    return old;
  }

  String Param::ParamIterator::getName() const
  {
    String name;
    // Starts at 1 because level 0 is the root, which adds nothing to the path. An entry c in
    // section b of section a gives "a:b:c".
    for (std::size_t i = 1; i < stack_.size(); ++i) name += stack_[i].node->name + ":";
    return current_ ? name + current_->name : name;
  }

  // ---- Param

  void Param::setValue(const String& key, const DataValue& value, const String& description, const StringList& tags)
  {
    if (value.isEmpty()) illegal("Parameter '" + key + "' cannot hold an empty value");
    if (value.valueType() == DataValue::INT_VALUE)
    {
      long long v = value.toInt64();
      // toInt64() may return more than 32 bits, so the range is tested here, before the tree is
      // touched.
      if (v < INT_MIN || v > INT_MAX)
        throw Exception::InvalidValue(SRC, __LINE__, "<unknown>",
                                      "Parameter '" + key + "' holds 32-bit integers only", value.toString());
    }
    std::vector<String> parts = splitKey(key);
    // Check the whole path before creating anything, so a refused key leaves no empty sections.
    const ParamNode* probe = &root_;
    // The probe becomes null at the first missing section, and below that point nothing can clash.
    for (std::size_t i = 0; probe && i + 1 < parts.size(); ++i)
    {
      // A name cannot be both entry and section: once "a:b" is an entry, "a:b:c" is refused here.
      // The test after the loop covers the opposite case.
      if (probe->findEntry(parts[i])) illegal("'" + parts[i] + "' in '" + key + "' is an entry, not a section");
      probe = probe->findNode(parts[i]);
    }
    if (probe && probe->findNode(parts.back())) illegal("'" + key + "' is a section, not an entry");

    ParamNode* node = &root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    {
      ParamNode* child = node->findNode(parts[i]);
      if (!child)
      {
        node->nodes.push_back(ParamNode{parts[i], "", {}, {}});
        // Taken afresh after push_back, which may have moved the siblings.
        child = &node->nodes.back();
      }
      node = child;
    }
    // Built anew, so replacing an entry also replaces its description, tags and restrictions. Use
    // updateValue() to keep them.
    ParamEntry entry;
    entry.name = parts.back();
    entry.value = value;
    entry.description = description;
    // Tags given twice are stored once.
    entry.tags.insert(tags.begin(), tags.end());
    if (ParamEntry* existing = node->findEntry(entry.name))
      *existing = std::move(entry);
    else
      node->entries.push_back(std::move(entry));
  }

  void Param::updateValue(const String& key, const DataValue& value)
  {
    ParamEntry& e = entry_(key);
    String why;
    if (!e.accepts(value, why))
      throw Exception::InvalidValue(SRC, __LINE__, "<unknown>", "Parameter '" + key + "' refuses the value: " + why,
                                    value.toString());
    // Only the value changes; description, tags and restrictions stay.
    e.value = value;
  }

  Param::ParamEntry& Param::entry_(const String& key)
  {
    // Reuses the const lookup. Casting const away is allowed since this object is not const here.
    // The reference holds only until entries or sections are added or removed.
    return const_cast<ParamEntry&>(static_cast<const Param&>(*this).getEntry(key));
  }

  const Param::ParamEntry& Param::getEntry(const String& key) const
  {
    std::vector<String> parts = splitKey(key);
    const ParamNode* node = &root_;
    // A missing section makes node null and ends the walk, and the key is then reported as not
    // found.
    for (std::size_t i = 0; node && i + 1 < parts.size(); ++i) node = node->findNode(parts[i]);
    const ParamEntry* e = node ? node->findEntry(parts.back()) : nullptr;
    if (!e) illegal("No parameter '" + key + "'");
    return *e;
  }

  const DataValue& Param::getValue(const String& key) const { return getEntry(key).value; }
  const String& Param::getDescription(const String& key) const { return getEntry(key).description; }

  // A malformed key also gives false, because splitKey() raises the same exception type. A key
  // that names a section gives false too.
  bool Param::exists(const String& key) const
  {
    try
    {
      getEntry(key);
      return true;
    }
    catch (const Exception::IllegalArgument&)
    {
      return false;
    }
  }

  bool Param::hasSection(const String& key) const
  {
    // splitKey() would throw on an empty key. Other malformed keys still throw, unlike in
    // exists().
    if (key.empty()) return false;
    const ParamNode* node = &root_;
    for (const String& p : splitKey(key))
    {
      node = node->findNode(p);
      if (!node) return false;
    }
    return true;
  }

  void Param::setDescription(const String& key, const String& description) { entry_(key).description = description; }

  void Param::setSectionDescription(const String& key, const String& description)
  {
    std::vector<String> parts = splitKey(key);
    const ParamNode* probe = &root_;
    // Runs over every part, the last included, since here the whole path must consist of sections.
    // As in setValue(), this happens before anything is created.
    for (std::size_t i = 0; probe && i < parts.size(); ++i)
    {
      if (probe->findEntry(parts[i])) illegal("'" + parts[i] + "' in '" + key + "' is an entry, not a section");
      probe = probe->findNode(parts[i]);
    }
    ParamNode* node = &root_;
    for (const String& p : parts)
    {
      // Missing sections are created along the way, so a section can be described before it has
      // entries.
      ParamNode* child = node->findNode(p);
      if (!child)
      {
        node->nodes.push_back(ParamNode{p, "", {}, {}});
        child = &node->nodes.back();
      }
      node = child;
    }
    node->description = description;
  }

  const String& Param::getSectionDescription(const String& key) const
  {
    const ParamNode* node = &root_;
    // Unlike setSectionDescription(), a missing section is an error here.
    for (const String& p : splitKey(key))
      if (!(node = node->findNode(p))) illegal("No parameter section '" + key + "'");
    return node->description;
  }

  void Param::addTag(const String& key, const String& tag) { entry_(key).tags.insert(tag); }

  void Param::addTags(const String& key, const StringList& tags)
  {
    ParamEntry& e = entry_(key);
    e.tags.insert(tags.begin(), tags.end());
  }

  bool Param::hasTag(const String& key, const String& tag) const { return getEntry(key).tags.count(tag) > 0; }

  StringList Param::getTags(const String& key) const
  {
    const ParamEntry& e = getEntry(key);
    return StringList(e.tags.begin(), e.tags.end());
  }

  void Param::clearTags(const String& key) { entry_(key).tags.clear(); }

  // Applies the change to a copy and checks the current value against it before storing. With
  // value 5 and bounds 0 to 10, a new minimum of 7 makes accepts() fail, and the entry keeps its
  // minimum of 0.
  template<typename F> void Param::restrict_(const String& key, F&& change)
  {
    ParamEntry& e = entry_(key);
    ParamEntry changed = e;
    change(changed);
    String why;
    if (!changed.accepts(changed.value, why))
      throw Exception::InvalidValue(SRC, __LINE__, "<unknown>",
                                    "The value of parameter '" + key + "' breaks the new restriction: " + why,
                                    e.value.toString());
    e = std::move(changed);
  }

  void Param::setMinInt(const String& key, int min)
  {
    if (!isIntType(getValue(key).valueType())) illegal("Parameter '" + key + "' has no integer bounds");
    // Checked separately because an empty list would pass accepts() even with crossed bounds.
    if (min > getEntry(key).max_int) illegal("Minimum above maximum for parameter '" + key + "'");
    restrict_(key, [&](ParamEntry& e) { e.min_int = min; });
  }

  void Param::setMaxInt(const String& key, int max)
  {
    if (!isIntType(getValue(key).valueType())) illegal("Parameter '" + key + "' has no integer bounds");
    if (max < getEntry(key).min_int) illegal("Maximum below minimum for parameter '" + key + "'");
    restrict_(key, [&](ParamEntry& e) { e.max_int = max; });
  }

  void Param::setMinFloat(const String& key, double min)
  {
    if (!isFloatType(getValue(key).valueType())) illegal("Parameter '" + key + "' has no double bounds");
    // Written as a negated comparison so that NaN is refused as well; `min > max` would be false
    // for it.
    if (!(min <= getEntry(key).max_float)) illegal("Minimum above maximum (or NaN) for parameter '" + key + "'");
    restrict_(key, [&](ParamEntry& e) { e.min_float = min; });
  }

  void Param::setMaxFloat(const String& key, double max)
  {
    if (!isFloatType(getValue(key).valueType())) illegal("Parameter '" + key + "' has no double bounds");
    if (!(max >= getEntry(key).min_float)) illegal("Maximum below minimum (or NaN) for parameter '" + key + "'");
    restrict_(key, [&](ParamEntry& e) { e.max_float = max; });
  }

  void Param::setValidStrings(const String& key, const StringList& strings)
  {
    if (!isStringType(getValue(key).valueType())) illegal("Parameter '" + key + "' has no valid strings");
    // An empty list lifts the restriction.
    restrict_(key, [&](ParamEntry& e) { e.valid_strings = strings; });
  }

  void Param::remove(const String& key)
  {
    std::vector<String> parts = splitKey(key);
    ParamNode* node = &root_;
    for (std::size_t i = 0; node && i + 1 < parts.size(); ++i) node = node->findNode(parts[i]);
    // A missing path is ignored, though a malformed key still throws.
    if (!node) return;
    auto named = [&](const auto& i) { return i.name == parts.back(); };
    node->entries.erase(std::remove_if(node->entries.begin(), node->entries.end(), named), node->entries.end());
    // Removes a section with everything below it. Parent sections stay even when they become
    // empty.
    node->nodes.erase(std::remove_if(node->nodes.begin(), node->nodes.end(), named), node->nodes.end());
  }

  void Param::clear() { root_ = ParamNode(); }

  // Sections count here even without entries, so a tree can be non-empty while size() is 0.
  bool Param::empty() const { return root_.entries.empty() && root_.nodes.empty(); }

  // Walks the whole tree and counts entries only.
  std::size_t Param::size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }
}
