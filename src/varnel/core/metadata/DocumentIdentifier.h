// A document's identifier and the file it was loaded from.
#pragma once

#include <varnel/core/datastructures/String.h>

namespace Varnel
{
  /// Identity of a document: its identifier and the file it was loaded from.
  class DocumentIdentifier
  {
  public:
    const String& getIdentifier() const { return id_; }
    void setIdentifier(const String& id) { id_ = id; }

    /// Absolute path of the file the document was loaded from.
    const String& getLoadedFilePath() const { return file_path_; }
    /// Takes the file name as given and keeps its absolute path.
    void setLoadedFilePath(const String& file_name);

    /// Format of the loaded file, as a short name ("mzML"; "unknown" when the extension says nothing).
    const String& getLoadedFileType() const { return file_type_; }
    /// Takes the file name and derives the type from its extension.
    void setLoadedFileType(const String& file_name);

    bool operator==(const DocumentIdentifier& rhs) const
    {
      return id_ == rhs.id_ && file_path_ == rhs.file_path_ && file_type_ == rhs.file_type_;
    }
    bool operator!=(const DocumentIdentifier& rhs) const { return !(*this == rhs); }

  private:
    String id_;
    String file_path_;
    String file_type_;
  };
}
