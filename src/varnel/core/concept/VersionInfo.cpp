/*
 * Turns dotted version text into three integers and compares them as numbers, so 1.10.0 ranks
 * above 1.9.0, which a text comparison would get wrong.
 */
#include <varnel/core/concept/VersionInfo.h>

#include <tuple>

namespace Varnel
{
  const VersionInfo::VersionDetails VersionInfo::VersionDetails::EMPTY{};

  VersionInfo::VersionDetails VersionInfo::VersionDetails::create(const String& version)
  {
    String v = version;
    v.trim();
    VersionDetails d;
    // Parts are filled from the left and missing ones stay 0, so "1.1" equals "1.1.0".
    int* parts[3] = {&d.version_major, &d.version_minor, &d.version_patch};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i)
    {
      std::size_t end = v.find('.', pos);
      String part(v.substr(pos, end == String::npos ? String::npos : end - pos));
      // The digit check rejects signs and inner blanks before toInt sees them. A trailing dot, as
      // in "1.1.", leaves an empty third part and also gives EMPTY.
      if (part.empty() || part.find_first_not_of("0123456789") != String::npos) return EMPTY;
      try
      {
        *parts[i] = part.toInt();
      }
      catch (...)
      {
        // Digits alone can still fail to convert, for example when the number is too large.
        return EMPTY;
      }
      if (end == String::npos) return d;
      pos = end + 1;
    }
    return EMPTY; // more than three parts
  }

  bool VersionInfo::VersionDetails::operator==(const VersionDetails& rhs) const
  {
    return std::tie(version_major, version_minor, version_patch) ==
           std::tie(rhs.version_major, rhs.version_minor, rhs.version_patch);
  }

  bool VersionInfo::VersionDetails::operator<(const VersionDetails& rhs) const
  {
    return std::tie(version_major, version_minor, version_patch) <
           std::tie(rhs.version_major, rhs.version_minor, rhs.version_patch);
  }

  String VersionInfo::getVersion() { return "0.1.0"; }
}
