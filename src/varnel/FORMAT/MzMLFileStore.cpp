// MzMLFile::store: writes a whole experiment as one mzML document.

#include <varnel/FORMAT/MzMLFile.h>

#include <varnel/FORMAT/HANDLERS/ChecksumStreamBuf.h>
#include <varnel/FORMAT/HANDLERS/MzMLHandler.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/File.h>
#include <varnel/core/system/GzipOutputBuffer.h>

#include <filesystem>
#include <fstream>
#include <locale>
#include <memory>
#include <system_error>
#include <vector>

namespace Varnel
{
  namespace
  {
    // Only a regular file is ours to take away again (never a device such as /dev/full).
    void removeIncomplete(const String& filename)
    {
      std::error_code ec;
      if (std::filesystem::is_regular_file(std::filesystem::path(filename.c_str()), ec))
      {
        File::remove(filename);
      }
    }
  }

  bool MzMLFile::compressedName(const String& filename)
  {
    String lower = filename;
    lower.toLower();
    return lower.hasSuffix(".gz");
  }

  void MzMLFile::store(const String& filename, const MapType& map) const
  {
    // A large buffer: the writer produces many short pieces, and the file stream should not
    // go to the system for each of them.
    std::vector<char> buffer(1 << 20);
    std::ofstream file;
    file.imbue(std::locale::classic()); // numbers in the files' notation whatever the process locale is
    file.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    file.open(filename, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open())
    {
      throw Exception::UnableToCreateFile("FORMAT/MzMLFileStore", __LINE__, "<unknown>", filename,
                                          "the file cannot be opened for writing");
    }

    // A half-written document is worse than none: whatever stops the writer, the file goes.
    auto fail = [&](const std::string& reason) {
      file.close();
      removeIncomplete(filename);
      throw Exception::UnableToCreateFile("FORMAT/MzMLFileStore", __LINE__, "<unknown>", filename, reason);
    };

    // A name ending in .gz asks for the document gzip-compressed. The index then counts and
    // hashes the uncompressed text, so that decompressing gives a valid indexed document.
    std::unique_ptr<GzipOutputBuffer> gzip;
    std::streambuf* document = file.rdbuf();
    if (compressedName(filename))
    {
      gzip = std::make_unique<GzipOutputBuffer>(file);
      document = gzip.get();
    }

    // The index needs exact byte offsets and the checksum of everything before it: the
    // document then goes through a buffer that counts and hashes what passes.
    std::unique_ptr<Internal::ChecksumStreamBuf> checksum;
    std::ostream counted(document);
    counted.imbue(std::locale::classic());
    std::ostream* out = gzip ? &counted : &file;
    if (options_.getWriteIndex())
    {
      checksum = std::make_unique<Internal::ChecksumStreamBuf>(document);
      counted.rdbuf(checksum.get());
      out = &counted;
    }

    try
    {
      out->precision(15);
      Internal::MzMLHandler<MapType> handler(map, filename, getVersion(), *this);
      handler.setOptions(options_);
      handler.writeTo(*out);
    }
    catch (...)
    {
      file.close();
      removeIncomplete(filename);
      throw;
    }

    out->flush();
    if (!*out || (gzip && !gzip->finish()) || !file)
    {
      fail("writing failed (disk full or device error?)");
    }
    file.close();
    if (file.fail())
    {
      fail("the file could not be closed");
    }
  }
}
