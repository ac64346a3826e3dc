#include <varnel/core/xml/FileInputSource.h>

#include <varnel/core/system/GzipReader.h>
#include <varnel/core/xml/StringManager.h>

#include <xercesc/framework/LocalFileInputSource.hpp>

#include <memory>

namespace Varnel::Internal
{
  namespace
  {
    class GzipInputStream : public xercesc::BinInputStream
    {
    public:
      explicit GzipInputStream(const String& path) : reader_(path) {}

      XMLFilePos curPos() const override { return reader_.position(); }
      const XMLCh* getContentType() const override { return nullptr; }

      XMLSize_t readBytes(XMLByte* const to_fill, const XMLSize_t max_to_read) override
      {
        return reader_.read(reinterpret_cast<char*>(to_fill), max_to_read);
      }

    private:
      GzipReader reader_;
    };
  }

  FileInputSource::FileInputSource(const XMLCh* path) : path_(StringManager::toString(path))
  {
    const xercesc::LocalFileInputSource local(path);
    setSystemId(local.getSystemId());
    compressed_ = GzipReader::isGzip(path_);
  }

  xercesc::BinInputStream* FileInputSource::makeStream() const
  {
    if (compressed_) return new GzipInputStream(path_);
    return xercesc::LocalFileInputSource(getSystemId()).makeStream();
  }

  bool FileInputSource::isCompressed(const xercesc::BinInputStream* stream)
  {
    return dynamic_cast<const GzipInputStream*>(stream) != nullptr;
  }
}
