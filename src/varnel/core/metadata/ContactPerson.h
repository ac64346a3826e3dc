// The people responsible for the data.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

namespace Varnel
{
  /// A person responsible for the data.
  class ContactPerson : public MetaInfoInterface
  {
  public:
    const String& getFirstName() const { return first_name_; }
    void setFirstName(const String& name) { first_name_ = name; }
    const String& getLastName() const { return last_name_; }
    void setLastName(const String& name) { last_name_ = name; }

    /// Sets both names from one text. "Last, First" (the form files are written in) splits at
    /// the first comma; otherwise "First Last" splits at the last space; a single word is the
    /// last name. Surrounding white space is dropped.
    void setName(const String& name);
    /// "First Last", or whichever part is set.
    String getName() const;
    /// The text setName was last given, which the writer writes back while it still splits
    /// into the names held (a document's "First Last" stays so); empty when none.
    const String& getNameText() const { return name_text_; }

    const String& getInstitution() const { return institution_; }
    void setInstitution(const String& institution) { institution_ = institution; }
    const String& getEmail() const { return email_; }
    void setEmail(const String& email) { email_ = email; }
    const String& getURL() const { return url_; }
    void setURL(const String& url) { url_ = url; }
    const String& getAddress() const { return address_; }
    void setAddress(const String& address) { address_ = address; }
    /// Further free-text contact details.
    const String& getContactInfo() const { return contact_info_; }
    void setContactInfo(const String& info) { contact_info_ = info; }

    bool operator==(const ContactPerson& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && first_name_ == rhs.first_name_ && last_name_ == rhs.last_name_ &&
             institution_ == rhs.institution_ && email_ == rhs.email_ && url_ == rhs.url_ &&
             address_ == rhs.address_ && contact_info_ == rhs.contact_info_;
    }
    bool operator!=(const ContactPerson& rhs) const { return !(*this == rhs); }

  private:
    String first_name_;
    String last_name_;
    String institution_;
    String email_;
    String url_;
    String address_;
    String contact_info_;
    // How the name was written, not a value of its own: not compared.
    String name_text_;
  };
}
