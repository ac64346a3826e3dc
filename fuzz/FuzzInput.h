#pragma once
// Fuzz inputs that the library reads from files go through one scratch file per process.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

namespace Varnel::Fuzz
{
  inline const std::string& scratchFile(const char* suffix)
  {
    static const std::string path = "/dev/shm/varnel-fuzz-" + std::to_string(::getpid()) + suffix;
    return path;
  }

  inline const std::string& writeScratch(const std::uint8_t* data, std::size_t size, const char* suffix)
  {
    const std::string& path = scratchFile(suffix);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
  }
}
