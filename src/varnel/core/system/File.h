// File-system helpers and the locator of the library's data files.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <vector>

namespace Varnel
{
  /// File-system helpers and the locator of the library's data files.
  class File
  {
  public:
    /// Full path of a data file such as "/CV/psi-ms.obo" or "CV/unit.obo". Looks in the given
    /// directories, then in share/varnel/ found from where the library itself lies (installed:
    /// `<prefix>/share/varnel` beside `<prefix>/lib`; in the build tree: `<build>/share/varnel`).
    /// Raises Exception::FileNotFound naming the file and every place looked in.
    static String find(const String& filename, const std::vector<String>& directories = {});

    /// The directory part of a path ("." when there is none), without a trailing slash.
    static String path(const String& file);
    /// The part after the last slash.
    static String basename(const String& file);
    static String absolutePath(const String& file);

    static bool exists(const String& file);
    static bool readable(const String& file);
    static bool writable(const String& file);
    static bool isDirectory(const String& path);
    /// Removes a file; true when it is gone afterwards.
    static bool remove(const String& file);
  };
}
