#pragma once

#include <varnel/core/datastructures/Param.h>

namespace Varnel
{
  /// Reads and writes a Param as XML (UTF-8). The format:
  ///
  /// \code{.xml}
  ///   <?xml version="1.0" encoding="UTF-8"?>
  ///   <varnel-parameters format="1">
  ///     <section name="peaks" description="Peak picking">
  ///       <entry name="width" type="double" value="0.5" description="..." min="0" max="4">
  ///         <tag>advanced</tag>
  ///       </entry>
  ///       <entry name="mode" type="string" value="fast">
  ///         <valid>fast</valid>
  ///         <valid>exact</valid>
  ///       </entry>
  ///       <entry name="charges" type="int-list" min="1">
  ///         <item>2</item>
  ///         <item>3</item>
  ///       </entry>
  ///       <section name="sub"> ... </section>
  ///     </section>
  ///   </varnel-parameters>
  /// \endcode
  ///
  /// - Root `varnel-parameters` with `format="1"`; below it and below every `section`, any number
  ///   of `entry` and `section` elements. `section` has `name` and optional `description`.
  /// - `entry` has `name`, `type` (one of "string", "int", "double", "string-list", "int-list",
  ///   "double-list") and optional `description`. Scalar entries carry their value in `value`;
  ///   list entries have no `value` and one `item` child per list item, in order (none for an
  ///   empty list).
  /// - Restrictions: `min` and `max` attributes on numeric entries (for lists they bound every
  ///   item); `valid` children on string entries. `tag` children name the entry's tags.
  /// - Integers in decimal, 32-bit; doubles in the shortest text that reads back exactly
  ///   ("inf", "-inf" and "nan" included). Names are not empty and contain no ':'.
  /// - Text is escaped as XML requires; tabs, line breaks and carriage returns in attribute values
  ///   are written as character references so that they survive attribute normalisation, and
  ///   item, tag and valid texts are kept byte for byte, white space included.
  ///
  /// Unknown elements or attributes, missing or malformed values, duplicate names, values
  /// outside their restrictions and document type declarations are refused.
  class ParamXMLFile
  {
  public:
    /// Replaces the contents of `param` with the file's parameters. Raises Exception::FileNotFound
    /// or Exception::FileNotReadable, and Exception::ParseError naming the file and the line for
    /// a file that is not of this format; `param` is then unchanged.
    void load(const String& filename, Param& param) const;

    /// Writes `param`. The file appears complete or not at all: an existing file is replaced only
    /// after everything was written. Raises Exception::UnableToCreateFile when the file cannot be
    /// written, or when a text is not valid UTF-8 or holds characters XML 1.0 cannot carry.
    void store(const String& filename, const Param& param) const;
  };
}
