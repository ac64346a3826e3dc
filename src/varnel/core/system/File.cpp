// Finding the library's data files from where the library lies, and path helpers.
#include <varnel/core/system/File.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/Paths.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Varnel
{
  namespace
  {
    // The directory of the file that holds this code: the shared library, or the program when
    // the library is linked in statically. Asked at run time, so a moved install still works.
    fs::path ownDirectory()
    {
      Dl_info info{};
      if (::dladdr(reinterpret_cast<void*>(&ownDirectory), &info) != 0 && info.dli_fname && *info.dli_fname)
      {
        // canonical follows symlinks and fails when the reported name does not lead to an existing
        // file; the running program's own link then serves instead. An empty result means neither
        // worked.
        std::error_code ec;
        fs::path file = fs::canonical(fs::path(info.dli_fname), ec);
        if (!ec) return file.parent_path();
      }
      std::error_code ec;
      fs::path exe = fs::read_symlink("/proc/self/exe", ec);
      return ec ? fs::path() : exe.parent_path();
    }

    // The share directories beside the library: its installed place and its build-tree place,
    // as seen from a library or from a program that holds it.
    const std::vector<String>& dataDirectories()
    {
      // Built on the first call and shared afterwards; C++ makes this initialisation safe between
      // threads.
      static const std::vector<String> dirs = [] {
        std::vector<String> out;
        const fs::path own = ownDirectory();
        if (own.empty()) return out;
        for (const char* rel : {Paths::SHARE_FROM_INSTALLED_LIBRARY, Paths::SHARE_FROM_BUILD_LIBRARY,
                                Paths::SHARE_FROM_INSTALLED_PROGRAM, Paths::SHARE_FROM_BUILD_PROGRAM})
        {
          // Normalised so that equal places compare equal: "/opt/lib/../share/" becomes
          // "/opt/share/", then loses its slash.
          String dir((own / rel).lexically_normal().string());
          while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
          if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
        }
        return out;
      }();
      return dirs;
    }
  }

  String File::find(const String& filename, const std::vector<String>& directories)
  {
    // Leading slashes must go, because joining a directory with an absolute path would drop the
    // directory.
    String relative = filename;
    while (relative.hasPrefix("/")) relative.erase(0, 1);

    std::vector<String> places = directories;
    const std::vector<String>& own = dataDirectories();
    places.insert(places.end(), own.begin(), own.end());

    String looked;
    for (const String& dir : places)
    {
      fs::path candidate = fs::path(dir.c_str()) / relative.c_str();
      std::error_code ec;
      // With the error code, an unreadable or missing directory counts as no match and the search
      // goes on.
      if (fs::is_regular_file(candidate, ec)) return String(candidate.string());
      if (!looked.empty()) looked += ", ";
      looked += dir;
    }
    throw Exception::FileNotFound("core/system/File", __LINE__, "<unknown>", filename, "looked in " + looked);
  }

  String File::path(const String& file)
  {
    std::size_t slash = file.rfind('/');
    if (slash == String::npos) return ".";
    // The root keeps its slash: "/a" gives "/", where cutting at 0 would give an empty string.
    if (slash == 0) return "/";
    return String(file.substr(0, slash));
  }

  String File::basename(const String& file)
  {
    std::size_t slash = file.rfind('/');
    return slash == String::npos ? file : String(file.substr(slash + 1));
  }

  String File::absolutePath(const String& file)
  {
    std::error_code ec;
    // Purely textual after the working directory is prepended: symlinks are not resolved and the
    // file need not exist.
    fs::path p = fs::absolute(fs::path(file.c_str()), ec);
    if (ec) return file;
    return String(p.lexically_normal().string());
  }

  bool File::exists(const String& file)
  {
    std::error_code ec;
    return fs::exists(fs::path(file.c_str()), ec);
  }

  bool File::readable(const String& file) { return ::access(file.c_str(), R_OK) == 0; }

  bool File::writable(const String& file)
  {
    // A file not there yet is judged by its directory, so "out.txt" asks about ".".
    if (exists(file)) return ::access(file.c_str(), W_OK) == 0;
    return ::access(path(file).c_str(), W_OK) == 0;
  }

  bool File::isDirectory(const String& p)
  {
    std::error_code ec;
    return fs::is_directory(fs::path(p.c_str()), ec);
  }

  bool File::remove(const String& file)
  {
    std::error_code ec;
    fs::remove(fs::path(file.c_str()), ec);
    // Judged by the state afterwards, so a file that was already absent also gives true.
    return !exists(file);
  }
}
