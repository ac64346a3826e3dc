// The table of chemical elements, looked up by name or symbol.
#pragma once

#include <varnel/core/chemistry/Element.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace Varnel
{
  /// The process-wide table of chemical elements, created on first use and never destroyed.
  class ElementDB
  {
  public:
    static const ElementDB* getInstance();

    /// By name ("Carbon") or symbol ("C"). Raises Exception::IllegalArgument for an unknown one.
    const Element& getElement(const String& name_or_symbol) const;
    bool hasElement(const String& name_or_symbol) const;
    const std::vector<Element>& getElements() const { return elements_; }

    ElementDB(const ElementDB&) = delete;
    ElementDB& operator=(const ElementDB&) = delete;

  private:
    ElementDB();
    std::vector<Element> elements_;
    std::unordered_map<String, std::size_t> by_name_;
    std::unordered_map<String, std::size_t> by_symbol_;
  };
}
