#pragma once
// Gzip input: the bytes as a compressed file (whole, and at offsets through the restart points,
// which must agree), and the bytes compressed, read as an mzML document by the readers.
#include "FuzzIndexed.h"
#include "FuzzInput.h"
#include "FuzzMzml.h"

#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/GzipOutputBuffer.h>
#include <varnel/core/system/GzipRandomAccess.h>
#include <varnel/core/system/GzipReader.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace Varnel::Fuzz
{

inline int fuzzGzip(const std::uint8_t* data, std::size_t size)
{
  const std::string& path = Fuzz::writeScratch(data, size, ".gz");
  std::string whole;
  bool complete = false;
  try
  {
    GzipReader reader(path);
    char chunk[4096];
    while (std::size_t n = reader.read(chunk, sizeof chunk))
    {
      whole.append(chunk, n);
      if (whole.size() > (std::size_t(64) << 20)) return 0; // a bomb: enough seen
    }
    complete = true;
  }
  catch (const Exception::BaseException&)
  {
  }
  if (complete)
  {
    // Reads from restart points 32 KiB apart give the same bytes as the whole stream.
    GzipRandomAccess file(path, 32 << 10);
    if (file.size() != whole.size()) std::abort();
    std::string part(8192, '\0');
    for (std::size_t k = 0; k < 8 && !whole.empty(); ++k)
    {
      const std::size_t at = (whole.size() - 1) * (7 - k) / 7;
      const std::size_t got = file.read(at, &part[0], part.size());
      if (got != std::min(part.size(), whole.size() - at) || whole.compare(at, got, part, 0, got) != 0) std::abort();
    }
  }
  // The input as an mzML document, compressed.
  std::ostringstream packed;
  {
    GzipOutputBuffer gzip(packed, 1);
    std::ostream out(&gzip);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    out.flush();
    gzip.finish();
  }
  const std::string bytes = packed.str();
  fuzzMzml(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  fuzzIndexed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return 0;
}
}
