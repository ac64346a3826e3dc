/*
 * Keeps the namespace declarations of the open elements as a stack, innermost last, and resolves
 * names by searching it from the back. declare_() pushes what a start tag declares and forget_()
 * pops what has gone out of scope; both refresh default_mzml_ when a default declaration came or
 * went, because mzmlName() relies on that flag without searching. enter() and leave() have to
 * follow the nesting of the elements, as forget_() stops at the first binding that is not too
 * deep.
 */
#include <varnel/core/xml/NamespaceScope.h>

#include <varnel/core/xml/MarkupScanner.h>

namespace Varnel::Internal
{
  bool NamespaceScope::isMzMLNamespace(std::string_view uri)
  {
    constexpr std::string_view older = "http://psi.hupo.org/schema_revision/mzML";
    return uri == "http://psi.hupo.org/ms/mzml" || uri.substr(0, older.size()) == older;
  }

  void NamespaceScope::declare_(std::string_view attributes, std::size_t depth)
  {
    std::size_t pos = 0, begin = 0, end = 0;
    std::string_view name;
    bool changed = false;
    while (MarkupScanner::nextAttribute(attributes, pos, name, begin, end))
    {
      // "xmlns" declares the default namespace, "xmlns:p" the prefix p; "xmlnsx" is no declaration.
      if (name.substr(0, 5) != "xmlns" || (name.size() > 5 && name[5] != ':')) continue;
      Binding b;
      if (name.size() > 5) b.prefix = std::string(name.substr(6));
      const std::string uri = MarkupScanner::attributeValue(attributes.substr(begin, end - begin));
      b.mzml = bindsMzML(b.prefix, uri);
      b.depth = depth;
      changed = changed || b.prefix.empty();
      bindings_.push_back(std::move(b));
    }
    if (changed) updateDefault_();
  }

  void NamespaceScope::forget_(std::size_t depth)
  {
    bool changed = false;
    // For depth 2 this drops the bindings made at 3 and deeper.
    while (!bindings_.empty() && bindings_.back().depth > depth)
    {
      changed = changed || bindings_.back().prefix.empty();
      bindings_.pop_back();
    }
    if (changed) updateDefault_();
  }

  void NamespaceScope::updateDefault_()
  {
    // Stands when no default declaration is left.
    default_mzml_ = true;
    for (auto b = bindings_.rbegin(); b != bindings_.rend(); ++b)
    {
      if (!b->prefix.empty()) continue;
      default_mzml_ = b->mzml;
      return;
    }
  }

  std::string_view NamespaceScope::resolve_(std::string_view qname, std::size_t colon) const
  {
    const bool prefixed = colon != std::string_view::npos;
    const std::string_view prefix = prefixed ? qname.substr(0, colon) : std::string_view();
    const std::string_view local = prefixed ? qname.substr(colon + 1) : qname;
    for (auto b = bindings_.rbegin(); b != bindings_.rend(); ++b)
    {
      // The innermost binding decides even when it is not mzML's, so it hides an outer one of the
      // same prefix.
      if (b->prefix == prefix) return b->mzml ? local : std::string_view();
    }
    return unboundIsMzML(prefix) ? local : std::string_view();
  }
}
