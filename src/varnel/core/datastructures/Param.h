// Parameter trees: named sections of typed, documented and restricted entries.
#pragma once

#include <varnel/core/datastructures/DataValue.h>

#include <climits>
#include <limits>
#include <set>
#include <vector>

namespace Varnel
{
  /// A tree of named sections holding typed parameter entries.
  ///
  /// Entries are addressed by a path of names joined by ':' ("section:sub:name"); the sections
  /// on the way are created when an entry is first set. Each entry holds a value of one of the
  /// six value types of DataValue (string, integer, double and their lists), a description, a
  /// set of tags and, by type, restrictions: valid strings for strings and string lists, bounds
  /// for integers, doubles and their lists (the bounds hold for every list item).
  ///
  /// Every stored entry satisfies its restrictions: operations that would break one raise
  /// instead, so a Param never holds a value its own rules refuse. Integers are 32-bit.
  ///
  /// Within a section, entries keep the order in which they were first set, and so do
  /// subsections; iteration visits a section's entries before its subsections, depth first.
  class Param
  {
  public:
    /// One named value with its description, tags and restrictions.
    struct ParamEntry
    {
      String name;
      DataValue value;
      String description;
      std::set<String> tags;
      /// Bounds of integer entries and integer list items (inclusive).
      int min_int = INT_MIN;
      int max_int = INT_MAX;
      /// Bounds of double entries and double list items (inclusive). Infinite bounds mean
      /// none; a bounded entry refuses NaN.
      double min_float = -std::numeric_limits<double>::infinity();
      double max_float = std::numeric_limits<double>::infinity();
      /// For strings and string list items: the only values allowed; empty means any.
      std::vector<String> valid_strings;

      /// Whether `v` may be stored in this entry: the same value type and within the
      /// restrictions. On refusal `message` says why.
      bool accepts(const DataValue& v, String& message) const;

      bool operator==(const ParamEntry& rhs) const;
      bool operator!=(const ParamEntry& rhs) const { return !(*this == rhs); }
    };

    /// A section: its entries and subsections, in the order they were first set.
    struct ParamNode
    {
      String name;
      String description;
      std::vector<ParamEntry> entries;
      std::vector<ParamNode> nodes;

      const ParamEntry* findEntry(const String& name) const;
      ParamEntry* findEntry(const String& name);
      const ParamNode* findNode(const String& name) const;
      ParamNode* findNode(const String& name);

      bool operator==(const ParamNode& rhs) const;
      bool operator!=(const ParamNode& rhs) const { return !(*this == rhs); }
    };

    /// Visits every entry, depth first; getName() gives the entry's full path.
    class ParamIterator
    {
    public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = ParamEntry;
      using difference_type = std::ptrdiff_t;
      using pointer = const ParamEntry*;
      using reference = const ParamEntry&;

      ParamIterator() = default;
      explicit ParamIterator(const ParamNode& root);

      reference operator*() const { return *current_; }
      pointer operator->() const { return current_; }
      ParamIterator& operator++();
      ParamIterator operator++(int);
      bool operator==(const ParamIterator& rhs) const { return current_ == rhs.current_; }
      bool operator!=(const ParamIterator& rhs) const { return current_ != rhs.current_; }

      /// Full path of the current entry ("section:sub:name").
      String getName() const;

    private:
      struct Level
      {
        const ParamNode* node;
        std::size_t next_entry;
        std::size_t next_node;
      };
      void advance_();

      std::vector<Level> stack_;
      const ParamEntry* current_ = nullptr;
    };

    Param() = default;

    /// Defines the entry at `key` (creating sections on the way) or replaces an existing one,
    /// with no restrictions. Raises Exception::IllegalArgument for a malformed key, an empty
    /// value, or a name already used by a section; Exception::InvalidValue for an integer
    /// outside 32 bits.
    void setValue(const String& key, const DataValue& value, const String& description = "",
                  const StringList& tags = StringList());
    /// Replaces only the value of an existing entry, keeping its description, tags and
    /// restrictions. Raises Exception::IllegalArgument when there is no such entry and
    /// Exception::InvalidValue when the entry does not accept the value.
    void updateValue(const String& key, const DataValue& value);

    /// The value, description or whole entry at `key`; Exception::IllegalArgument if absent.
    const DataValue& getValue(const String& key) const;
    const String& getDescription(const String& key) const;
    const ParamEntry& getEntry(const String& key) const;
    bool exists(const String& key) const;
    bool hasSection(const String& key) const;

    void setDescription(const String& key, const String& description);
    /// Creates the section (and those on the way) when it does not exist yet.
    void setSectionDescription(const String& key, const String& description);
    /// Exception::IllegalArgument when there is no such section.
    const String& getSectionDescription(const String& key) const;

    void addTag(const String& key, const String& tag);
    void addTags(const String& key, const StringList& tags);
    bool hasTag(const String& key, const String& tag) const;
    StringList getTags(const String& key) const;
    void clearTags(const String& key);

    /// Restrictions. Each raises Exception::IllegalArgument when the entry's type has no such
    /// restriction (or min exceeds max) and Exception::InvalidValue when the current value
    /// would break it; the entry is then left as it was.
    void setMinInt(const String& key, int min);
    void setMaxInt(const String& key, int max);
    void setMinFloat(const String& key, double min);
    void setMaxFloat(const String& key, double max);
    void setValidStrings(const String& key, const StringList& strings);

    /// Removes an entry or a whole section; nothing happens when there is none.
    void remove(const String& key);
    void clear();
    bool empty() const;
    /// Number of entries (sections not counted).
    std::size_t size() const;

    ParamIterator begin() const { return ParamIterator(root_); }
    ParamIterator end() const { return ParamIterator(); }

    /// The tree itself: the root's name is empty, its description unused.
    const ParamNode& getRoot() const { return root_; }

    bool operator==(const Param& rhs) const { return root_ == rhs.root_; }
    bool operator!=(const Param& rhs) const { return !(*this == rhs); }

  private:
    // Builds the tree node by node while reading, with the checks setValue makes.
    friend class ParamXMLFile;

    ParamEntry& entry_(const String& key);
    /// Applies `change` to a copy of the entry and stores it only if the copy still accepts
    /// its value, so a refused restriction leaves the entry untouched.
    template<typename F> void restrict_(const String& key, F&& change);

    ParamNode root_;
  };
}
