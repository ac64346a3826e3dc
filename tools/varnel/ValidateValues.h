// Whether a term's value has the type the vocabulary gives it, with XML Schema's lexical rules.
#pragma once

#include <string_view>

namespace Varnel::Cli
{
  /// True when `value` is a literal of `type` ("xsd:float", "xsd:dateTime", ...). Surrounding
  /// blanks are ignored, as XML Schema collapses them; a type with no rule here (xsd:string,
  /// xsd:anyURI, one a later vocabulary adds) takes any value.
  bool valueHasType(std::string_view value, std::string_view type);
}
