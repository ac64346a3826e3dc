#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Varnel::Internal
{
  /// The namespace declarations in scope at a point of a document read with MarkupScanner, as far
  /// as they tell which elements are mzML's. The mzML reader decides it so: an element is mzML's
  /// when its prefix is bound to an mzML namespace, or when it has none and the default namespace
  /// is mzML's, empty or never declared; an unbound prefix names some other namespace.
  ///
  /// Most documents declare the namespaces once, on the root: a start tag without "xmlns" in its
  /// attributes and an unprefixed name cost one search each.
  class NamespaceScope
  {
  public:
    /// Takes the declarations among the attribute text of a start tag at `depth` (1 for the root).
    void enter(std::string_view attributes, std::size_t depth)
    {
      if (attributes.find("xmlns") != std::string_view::npos) declare_(attributes, depth);
    }

    /// Forgets the declarations of the elements deeper than `depth` (call it when an element at
    /// depth + 1 ends, a self-closing one included).
    void leave(std::size_t depth)
    {
      if (!bindings_.empty() && bindings_.back().depth > depth) forget_(depth);
    }

    /// The name after the prefix of an mzML element; empty for an element of another namespace.
    std::string_view mzmlName(std::string_view qname) const
    {
      const std::size_t colon = qname.find(':');
      if (colon == std::string_view::npos && default_mzml_) return qname;
      return resolve_(qname, colon);
    }

    /// The namespace of mzML 1.1, and those of the older versions (refused by their version).
    static bool isMzMLNamespace(std::string_view uri);

    /// The rule itself, for readers that keep the declarations their own way. An element whose
    /// prefix (empty for none) is bound, innermost, to `uri` is mzML's when the namespace is; one
    /// without a prefix also when xmlns="" put it back into no namespace.
    static bool bindsMzML(std::string_view prefix, std::string_view uri)
    {
      return isMzMLNamespace(uri) || (prefix.empty() && uri.empty());
    }
    /// An element whose prefix no declaration binds: mzML's only without a prefix.
    static bool unboundIsMzML(std::string_view prefix) { return prefix.empty(); }

  private:
    struct Binding
    {
      std::string prefix;
      std::size_t depth = 0;
      bool mzml = false;
    };

    void declare_(std::string_view attributes, std::size_t depth);
    void forget_(std::size_t depth);
    std::string_view resolve_(std::string_view qname, std::size_t colon) const;
    void updateDefault_();

    std::vector<Binding> bindings_; // innermost last
    bool default_mzml_ = true;      // unprefixed names are mzML's
  };
}
