// Where a document was loaded from, kept as an absolute path.
#include <varnel/core/metadata/DocumentIdentifier.h>

#include <varnel/core/system/File.h>

namespace Varnel
{
  void DocumentIdentifier::setLoadedFilePath(const String& file_name)
  {
    // An empty name clears the path instead of being resolved to an absolute one.
    file_path_ = file_name.empty() ? String() : File::absolutePath(file_name);
  }

  void DocumentIdentifier::setLoadedFileType(const String& file_name)
  {
    String base = File::basename(file_name);
    // Searching the base name alone keeps a dot in a directory from counting; "run.mzML.gz" yields
    // "gz", hence "unknown".
    const std::size_t dot = base.rfind('.');
    String ext = dot == std::string::npos ? String() : String(base.substr(dot + 1));
    ext.toLower();
    if (ext == "mzml")
      file_type_ = "mzML";
    else
      file_type_ = "unknown";
  }
}
