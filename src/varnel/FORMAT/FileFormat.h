// Telling a file's format: by its first bytes for reading, by its name for writing.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <string_view>

namespace Varnel
{
  /// The formats the library reads and writes, and how a file is told to be one of them.
  class FileFormat
  {
  public:
    enum class Type
    {
      MzML,
      IndexedMzML,
      /// mzML (indexed or not) with the imaging vocabulary in its cvList.
      ImzML,
      MzXML,
      MGF
    };

    /// A format, and whether a gzip layer is around it.
    struct Detected
    {
      Type type;
      bool gzip = false;
      bool operator==(const Detected& rhs) const { return type == rhs.type && gzip == rhs.gzip; }
    };

    /// "mzML", "indexed mzML", "imzML", "mzXML", "MGF".
    static const char* name(Type type);

    /// The format of the file at `path`, told by its first bytes (inflated first when it is
    /// gzip-compressed). Raises Exception::FileNotFound / FileNotReadable when it cannot be
    /// read, and Exception::ParseError naming the file and what was found when the content is
    /// none of the formats.
    static Detected ofFile(const String& path);

    /// The format of a document that starts with `head` (already inflated); `name` stands for
    /// the file in messages.
    static Type ofContent(std::string_view head, const String& name);

    /// The format to write to `path`, by its ending: ".mzML", ".imzML", ".mzXML", ".mgf" (any
    /// case), each optionally followed by ".gz". Raises Exception::IllegalArgument naming the
    /// file for any other name.
    static Detected ofName(const String& path);

    /// How many bytes of a file ofFile looks at.
    static constexpr std::size_t kHeadSize = 64 * 1024;
  };
}
