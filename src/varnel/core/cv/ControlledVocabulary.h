#pragma once

#include <varnel/core/datastructures/String.h>

#include <set>
#include <unordered_map>
#include <vector>

namespace Varnel
{
  /// Terms of one or more controlled vocabularies (PSI-MS, UO, PATO, ...), read from OBO 1.2 files.
  ///
  /// Several vocabularies can be loaded into one object; accessions carry their prefix ("MS:", "UO:")
  /// and are unique across them. Lookups by accession and by name are hash lookups; the hierarchy
  /// (is_a and part_of) is kept in both directions so that ancestor and descendant queries walk the
  /// graph without rebuilding anything.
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
      /// Accessions of the units the term may carry (has_units).
      std::set<String> units;
    };

    ControlledVocabulary() = default;

    /// Reads an OBO file and adds its terms. `name` is the vocabulary's name (e.g. "MS").
    /// Raises Exception::FileNotFound for a missing file and Exception::ParseError (file and line)
    /// for a broken stanza. A term loaded again replaces the earlier one.
    void loadFromOBO(const String& name, const String& filename);

    /// Names given to loadFromOBO, in loading order.
    const std::vector<String>& getNames() const { return names_; }

    bool exists(const String& id) const;
    /// The term with that accession; raises Exception::InvalidValue for an unknown one.
    const CVTerm& getTerm(const String& id) const;

    bool hasTermWithName(const String& name) const;
    /// The term with that name. With a non-empty `desc`, the term whose description equals it
    /// (names are not unique across vocabularies); with an empty one, the first loaded.
    /// Raises Exception::InvalidValue when there is none.
    const CVTerm& getTermByName(const String& name, const String& desc = "") const;

    /// True when `child` lies below `parent` (transitively); a term is not its own child.
    bool isChildOf(const String& child, const String& parent) const;

    /// Adds the accessions of every term below `parent` (transitively) to `terms`.
    void getAllChildTerms(std::set<String>& terms, const String& parent) const;

    const std::unordered_map<String, CVTerm>& getTerms() const { return terms_; }
    std::size_t size() const { return terms_.size(); }

  private:
    void addTerm_(CVTerm&& term);

    std::vector<String> names_;
    std::unordered_map<String, CVTerm> terms_;
    /// name -> accessions, in loading order
    std::unordered_map<String, std::vector<String>> by_name_;
    /// parent accession -> direct children; kept apart from the terms so that a parent may be
    /// loaded after its children (or live in another vocabulary).
    std::unordered_map<String, std::set<String>> children_;
  };
}
