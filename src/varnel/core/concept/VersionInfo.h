// The library's version and version texts that compare numerically.
#pragma once

#include <string>

namespace Varnel
{
  /// The library's version and the comparison of version texts such as mzML's "1.1.0".
  class VersionInfo
  {
  public:
    /// A version "major[.minor[.patch]]" that compares numerically, part by part.
    struct VersionDetails
    {
      int version_major = 0;
      int version_minor = 0;
      int version_patch = 0;

      /// Parses "1", "1.1" or "1.1.0" (surrounding white space allowed); anything else gives EMPTY.
      static VersionDetails create(const std::string& version);
      static const VersionDetails EMPTY;

      bool operator==(const VersionDetails& rhs) const;
      bool operator!=(const VersionDetails& rhs) const { return !(*this == rhs); }
      bool operator<(const VersionDetails& rhs) const;
      bool operator>(const VersionDetails& rhs) const { return rhs < *this; }
    };

    /// The library's own version.
    static std::string getVersion();
  };
}
