// The library's version and the parsing and ordering of version texts.
#include <varnel/core/concept/VersionInfo.h>

#include <charconv>
#include <string_view>
#include <tuple>

namespace Varnel
{
  namespace
  {
    constexpr std::string_view SPACE = " \t\n\r";

    std::string_view trimmed(std::string_view v)
    {
      const std::size_t b = v.find_first_not_of(SPACE);
      if (b == std::string_view::npos) return {};
      // Since b found a character to keep, the backward search finds one too; for " 1.1 " b is 1,
      // the last kept index 3 and the length 3.
      return v.substr(b, v.find_last_not_of(SPACE) - b + 1);
    }

    /// One part of digits only that fits an int.
    bool parsePart(std::string_view part, int& out)
    {
      // from_chars would take a minus sign, so "-1" is refused here; the empty check refuses "1."
      // and "1..2".
      if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
      const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
      // Digits too large for an int, such as 99999999999, fail here through ec.
      return ec == std::errc() && ptr == part.data() + part.size();
    }
  }

  const VersionInfo::VersionDetails VersionInfo::VersionDetails::EMPTY{};

  VersionInfo::VersionDetails VersionInfo::VersionDetails::create(const std::string& version)
  {
    const std::string_view v = trimmed(version);
    // Parts not given stay 0, so "1.1" equals "1.1.0", and "0" equals EMPTY.
    VersionDetails d;
    int* parts[3] = {&d.version_major, &d.version_minor, &d.version_patch};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i)
    {
      const std::size_t end = v.find('.', pos);
      // For "1.1.0" pos runs 0, 2, 4; a bad part also discards those already stored in d.
      if (!parsePart(v.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos), *parts[i]))
        return EMPTY;
      if (end == std::string_view::npos) return d;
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
    // The first differing part decides: 1.9.3 sorts before 1.10.0 because 9 < 10.
    return std::tie(version_major, version_minor, version_patch) <
           std::tie(rhs.version_major, rhs.version_minor, rhs.version_patch);
  }

  std::string VersionInfo::getVersion() { return "0.1.0"; }
}
