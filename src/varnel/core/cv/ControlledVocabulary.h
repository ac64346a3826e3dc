#pragma once

#include <varnel/core/datastructures/String.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Varnel
{
  /// Terms of one or more controlled vocabularies (PSI-MS, UO, PATO, ...), read from OBO 1.2 files.
  ///
  /// Several vocabularies can be loaded into one object; accessions carry their prefix ("MS:", "UO:")
  /// and are unique across them. Lookups by accession and by name are hash lookups; the hierarchy
  /// (is_a and part_of) is kept in both directions so that ancestor and descendant queries walk the
  /// graph. Loading makes no term yet: each is parsed on first use (see below).
  class ControlledVocabulary
  {
  public:
    /// One vocabulary term.
    struct CVTerm
    {
      /// The value type a term's value must have. The numbering is relied upon by the mzML reader.
      enum XRefType
      {
        XSD_STRING = 0,
        XSD_INTEGER,
        XSD_DECIMAL,
        XSD_NEGATIVE_INTEGER,
        XSD_POSITIVE_INTEGER,
        XSD_NON_NEGATIVE_INTEGER,
        XSD_NON_POSITIVE_INTEGER,
        XSD_BOOLEAN,
        XSD_DATE,
        XSD_ANYURI,
        NONE ///< the term takes no value
      };

      /// Printable name of a value type, e.g. "xsd:decimal"; "none" for NONE and unknown values.
      static String getXRefTypeName(XRefType type);

      String name;
      String id;
      /// Direct parents (is_a and part_of).
      std::set<String> parents;
      bool obsolete = false;
      /// The text of the def: line, without its quotes and references.
      String description;
      std::vector<String> synonyms;
      XRefType xref_type = NONE;
      /// The value type as the vocabulary names it ("xsd:float", "xsd:dateTime"); empty when it
      /// gives none. xref_type folds several of these together.
      String value_type;
      /// Accessions of the units the term may carry (has_units).
      std::set<String> units;
    };

    ControlledVocabulary();
    ~ControlledVocabulary();
    ControlledVocabulary(ControlledVocabulary&&) noexcept;
    ControlledVocabulary& operator=(ControlledVocabulary&&) noexcept;
    ControlledVocabulary(const ControlledVocabulary&) = delete;
    ControlledVocabulary& operator=(const ControlledVocabulary&) = delete;

    /// Reads an OBO file and adds its terms. `name` is the vocabulary's name (e.g. "MS").
    /// Raises Exception::FileNotFound for a missing file and Exception::ParseError (file and line)
    /// for a broken stanza. A term loaded again replaces the earlier one.
    void loadFromOBO(const String& name, const String& filename);

    /// Names given to loadFromOBO, in loading order.
    const std::vector<String>& getNames() const { return names_; }

    bool exists(const String& id) const;
    /// The term with that accession; raises Exception::InvalidValue for an unknown one.
    const CVTerm& getTerm(const String& id) const;
    /// The term with that accession, or null for an unknown one.
    const CVTerm* findTerm(const String& id) const;

    bool hasTermWithName(const String& name) const;
    /// The term with that name. With a non-empty `desc`, the term whose description equals it
    /// (names are not unique across vocabularies); with an empty one, the first loaded.
    /// Raises Exception::InvalidValue when there is none.
    const CVTerm& getTermByName(const String& name, const String& desc = "") const;

    /// True when `child` lies below `parent` (transitively); a term is not its own child.
    bool isChildOf(const String& child, const String& parent) const;

    /// Adds the accessions of every term below `parent` (transitively) to `terms`.
    void getAllChildTerms(std::set<String>& terms, const String& parent) const;

    /// Every term by accession (made whole on the first call: prefer findTerm).
    const std::unordered_map<String, CVTerm>& getTerms() const;
    std::size_t size() const { return slots_.size(); }

  private:
    // Loading checks every line but keeps only where each stanza lies: a program that reads one
    // spectrum needs a few dozen of several thousand terms. A term is parsed on its first use;
    // the tables by name and by parent, likewise. Const use is safe from several threads.
    struct Stanza
    {
      std::string_view id;
      std::string_view name;
      std::string_view body; ///< the lines after "[Term]"
    };
    struct Slot
    {
      std::size_t stanza;
      mutable std::once_flag parsed;
      mutable std::unique_ptr<CVTerm> term;

      explicit Slot(std::size_t s) : stanza(s) {}
    };
    struct Derived;
    struct Text;
    class StanzaReader;

    static constexpr std::size_t npos_ = ~std::size_t(0);
    std::size_t slotIndex_(std::string_view id) const;
    const Slot* findSlot_(std::string_view id) const;
    const CVTerm& term_(const Slot& slot) const;
    void reserveTable_(std::size_t slots);
    /// A slot for each stanza from `first_stanza` on; an accession loaded before is replaced.
    void addSlots_(std::size_t first_stanza);
    const Derived& byName_() const;
    const Derived& children_() const;

    std::vector<String> names_;
    std::vector<std::unique_ptr<Text>> texts_;        ///< the files' text, which the stanzas view
    std::vector<Stanza> stanzas_;                     ///< every stanza read, in loading order
    std::deque<Slot> slots_;                          ///< one per accession
    std::vector<std::uint32_t> table_;                ///< open addressing: slot + 1, 0 for free
    /// (parent, stanza) for every is_a and part_of read; a parent may be loaded after its
    /// children, or live in another vocabulary.
    std::vector<std::pair<std::string_view, std::size_t>> relations_;
    std::unique_ptr<Derived> derived_;
  };
}
