// Files the data was taken from.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>

namespace Varnel
{
  /// A file the data was taken from: where it lay, what kind it was and its checksum.
  class SourceFile : public MetaInfoInterface
  {
  public:
    enum ChecksumType
    {
      UNKNOWN_CHECKSUM = 0,
      SHA1 = 1,
      MD5 = 2,
      SIZE_OF_CHECKSUMTYPE
    };

    const String& getNameOfFile() const { return name_of_file_; }
    void setNameOfFile(const String& name) { name_of_file_ = name; }

    /// The location as written in the document, usually a "file://" URI of the directory.
    const String& getPathToFile() const { return path_to_file_; }
    void setPathToFile(const String& path) { path_to_file_ = path; }

    /// File size in MB; 0 when unknown.
    float getFileSize() const { return file_size_; }
    void setFileSize(float size) { file_size_ = size; }

    /// The file format, as the name of a vocabulary term (for example "Thermo RAW format").
    const String& getFileType() const { return file_type_; }
    void setFileType(const String& type) { file_type_ = type; }

    const String& getChecksum() const { return checksum_; }
    ChecksumType getChecksumType() const { return checksum_type_; }
    /// Checksum text and its kind are set together so that they cannot disagree.
    void setChecksum(const String& checksum, ChecksumType type)
    {
      checksum_ = checksum;
      checksum_type_ = type;
    }

    /// The native-ID format, as the name of a vocabulary term.
    const String& getNativeIDType() const { return native_id_type_; }
    void setNativeIDType(const String& type) { native_id_type_ = type; }

    bool operator==(const SourceFile& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && name_of_file_ == rhs.name_of_file_ &&
             path_to_file_ == rhs.path_to_file_ && file_size_ == rhs.file_size_ && file_type_ == rhs.file_type_ &&
             checksum_ == rhs.checksum_ && checksum_type_ == rhs.checksum_type_ &&
             native_id_type_ == rhs.native_id_type_;
    }
    bool operator!=(const SourceFile& rhs) const { return !(*this == rhs); }

  private:
    String name_of_file_;
    String path_to_file_;
    float file_size_ = 0.0f;
    String file_type_;
    String checksum_;
    ChecksumType checksum_type_ = UNKNOWN_CHECKSUM;
    String native_id_type_;
  };
}
