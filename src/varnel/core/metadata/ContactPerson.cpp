// A contact's full name, split into and joined from first and last name.
#include <varnel/core/metadata/ContactPerson.h>

namespace Varnel
{
  void ContactPerson::setName(const String& name)
  {
    // The text is kept untrimmed, before any split; setFirstName and setLastName leave it alone,
    // so it can stop matching the names held.
    name_text_ = name;
    const std::size_t comma = name.find(',');
    if (comma != std::string::npos)
    {
      // With "A, B, C" the last name is "A" and the first name "B, C".
      last_name_ = String(name.substr(0, comma)).trim();
      first_name_ = String(name.substr(comma + 1)).trim();
      return;
    }
    String whole = name;
    whole.trim();
    // Trimming came first, so a trailing space cannot count as the separator; "A B C" gives "A B"
    // and "C".
    const std::size_t space = whole.find_last_of(" \t");
    if (space == std::string::npos)
    {
      first_name_.clear();
      last_name_ = whole;
      return;
    }
    first_name_ = String(whole.substr(0, space)).trim();
    last_name_ = String(whole.substr(space + 1)).trim();
  }

  String ContactPerson::getName() const
  {
    if (first_name_.empty()) return last_name_;
    if (last_name_.empty()) return first_name_;
    return first_name_ + " " + last_name_;
  }
}
