#pragma once

// SHA-1 of bytes as an independent tool computes it (coreutils' sha1sum), to check the digests
// the writer puts into the indexed footer without trusting the library's own hashing.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace Varnel::Testing
{
  inline std::string sha1sum(const std::string& bytes)
  {
    static int n = 0;
    const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("varnel_sha1_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::ofstream(file, std::ios::binary) << bytes;
    std::string out;
    if (FILE* p = ::popen(("sha1sum '" + file.string() + "'").c_str(), "r"))
    {
      std::array<char, 256> buf{};
      std::size_t got;
      while ((got = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), got);
      ::pclose(p);
    }
    std::filesystem::remove(file);
    return out.substr(0, 40);
  }
}
