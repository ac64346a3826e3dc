// Programs that produced or processed the data.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

namespace Varnel
{
  /// A program that produced or processed the data.
  class Software : public MetaInfoInterface
  {
  public:
    // Both defaults make this the default constructor as well, while explicit keeps a bare string
    // from silently becoming a Software.
    explicit Software(const String& name = "", const String& version = "") : name_(name), version_(version) {}

    const String& getName() const { return name_; }
    void setName(const String& name) { name_ = name; }
    const String& getVersion() const { return version_; }
    void setVersion(const String& version) { version_ = version; }

    /// The id of the software element a document gave it; empty for software made in code. Two
    /// places naming the same read element are written as one element again. Not compared.
    const String& getIdentifier() const { return identifier_; }
    void setIdentifier(const String& identifier) { identifier_ = identifier; }

    bool operator==(const Software& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && name_ == rhs.name_ && version_ == rhs.version_;
    }
    bool operator!=(const Software& rhs) const { return !(*this == rhs); }

  private:
    String name_;
    String version_;
    String identifier_;
  };
}
