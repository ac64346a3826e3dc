// MzMLFile::store: writes a whole experiment as one mzML document.

#include <varnel/FORMAT/MzMLFile.h>

#include <varnel/FORMAT/HANDLERS/ChecksumStreamBuf.h>
#include <varnel/FORMAT/HANDLERS/MzMLHandler.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/AtomicOutputFile.h>
#include <varnel/core/system/GzipOutputBuffer.h>

#include <limits>
#include <locale>
#include <memory>

namespace Varnel
{
  bool MzMLFile::compressedName(const String& filename)
  {
    String lower = filename;
    lower.toLower();
    return lower.hasSuffix(".gz");
  }

  void MzMLFile::store(const String& filename, const MapType& map) const
  {
    // Written beside the target and renamed over it once complete: a full disc or a killed
    // process leaves the previous file (possibly the experiment's own source) as it was.
    AtomicOutputFile file(filename);

    // A name ending in .gz asks for the document gzip-compressed. The index then counts and
    // hashes the uncompressed text, so that decompressing gives a valid indexed document.
    std::unique_ptr<GzipOutputBuffer> gzip;
    std::streambuf* document = file.rdbuf();
    if (compressedName(filename))
    {
      gzip = std::make_unique<GzipOutputBuffer>(file.stream());
      document = gzip.get();
    }

    // The index needs exact byte offsets and the checksum of everything before it: the
    // document then goes through a buffer that counts and hashes what passes.
    std::unique_ptr<Internal::ChecksumStreamBuf> checksum;
    std::ostream counted(document);
    counted.imbue(std::locale::classic());
    std::ostream* out = gzip ? &counted : &file.stream();
    if (options_.getWriteIndex())
    {
      checksum = std::make_unique<Internal::ChecksumStreamBuf>(document);
      counted.rdbuf(checksum.get());
      out = &counted;
    }

    // Numbers are written in their shortest exact form; any streamed as they are still read back
    // unchanged.
    out->precision(std::numeric_limits<double>::max_digits10);
    Internal::MzMLHandler<MapType> handler(map, filename, getVersion(), *this);
    handler.setOptions(options_);
    handler.writeTo(*out);

    out->flush();
    if (!*out || (gzip && !gzip->finish()))
    {
      throw Exception::UnableToCreateFile("FORMAT/MzMLFileStore", __LINE__, "<unknown>", filename,
                                          "writing failed (disc full or device error?)");
    }
    counted.rdbuf(nullptr);
    checksum.reset(); // it refers to the file's buffer, which commit() releases
    file.commit();
  }
}
