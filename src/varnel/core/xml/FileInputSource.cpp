// The parser's input from a file, plain or gzip (inflated ahead on a thread of its own).
#include <varnel/core/xml/FileInputSource.h>

#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/system/GzipReader.h>
#include <varnel/core/xml/StringManager.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/util/BinFileInputStream.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace Varnel::Internal
{
  namespace
  {
    /// Inflates on a thread of its own, a few chunks ahead of the reader, so that inflating
    /// overlaps with parsing (and with diverting the array texts, which runs on another).
    class GzipInputStream : public xercesc::BinInputStream
    {
    public:
      explicit GzipInputStream(const String& path) : reader_(path)
      {
        // The first bytes are inflated here, so that a stream broken from its start fails when it
        // is made: the parser's reader, which reads them in its constructor, does not free what
        // it holds when that read raises.
        current_.resize(kChunk);
        current_.resize(reader_.read(&current_[0], current_.size()));
        if (WorkerPool::threadCount() < 2) return;
        try
        {
          thread_ = std::thread([this] { produce_(); });
        }
        catch (const std::system_error&)
        {
          // no thread to be had: inflate as the parser reads
        }
      }

      ~GzipInputStream() override
      {
        if (!thread_.joinable()) return;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          stop_ = true;
        }
        room_.notify_one();
        thread_.join();
      }

      XMLFilePos curPos() const override { return delivered_; }
      const XMLCh* getContentType() const override { return nullptr; }

      XMLSize_t readBytes(XMLByte* const to_fill, const XMLSize_t max_to_read) override
      {
        std::size_t n;
        if (position_ == current_.size() && !thread_.joinable())
        {
          n = reader_.read(reinterpret_cast<char*>(to_fill), max_to_read);
        }
        else
        {
          if (position_ == current_.size() && !take_()) return 0;
          n = std::min<std::size_t>(max_to_read, current_.size() - position_);
          std::memcpy(to_fill, current_.data() + position_, n);
          position_ += n;
        }
        delivered_ += n;
        return n;
      }

    private:
      static constexpr std::size_t kChunk = std::size_t(1) << 18;
      static constexpr std::size_t kAhead = 4;

      void produce_()
      {
        try
        {
          while (true)
          {
            {
              std::unique_lock<std::mutex> lock(mutex_);
              room_.wait(lock, [this] { return stop_ || ready_.size() < kAhead; });
              if (stop_) return;
            }
            std::string chunk(kChunk, '\0');
            chunk.resize(reader_.read(&chunk[0], chunk.size()));
            const bool last = chunk.empty();
            {
              std::lock_guard<std::mutex> lock(mutex_);
              if (!last) ready_.push_back(std::move(chunk));
              done_ = last;
            }
            filled_.notify_one();
            if (last) return;
          }
        }
        catch (...)
        {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
            done_ = true;
          }
          filled_.notify_one();
        }
      }

      /// The next inflated chunk; false at the end. A failure of the inflating thread is raised
      /// here, where the parser reads.
      bool take_()
      {
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [this] { return done_ || !ready_.empty(); });
        if (ready_.empty())
        {
          if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
          return false;
        }
        current_ = std::move(ready_.front());
        ready_.pop_front();
        position_ = 0;
        lock.unlock();
        room_.notify_one();
        return true;
      }

      GzipReader reader_;
      std::mutex mutex_;
      std::condition_variable room_, filled_;
      std::deque<std::string> ready_;
      bool done_ = false, stop_ = false;
      std::exception_ptr error_;
      std::string current_;
      std::size_t position_ = 0;
      XMLFilePos delivered_ = 0;
      std::thread thread_; // last: started once everything it uses exists
    };
  }

  namespace
  {
    /// The name the parser shows for `path`: the absolute path when the name is UTF-8, else the
    /// name with each byte outside ASCII as '?' (only the bytes open the file).
    void setShownName(xercesc::InputSource& source, const String& path)
    {
      try
      {
        const xercesc::TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(path.data()), path.size(), "UTF-8");
        const xercesc::LocalFileInputSource local(wide.str());
        source.setSystemId(local.getSystemId());
        return;
      }
      catch (const xercesc::XMLException&)
      {
      }
      std::string shown = path;
      std::replace_if(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }, '?');
      const xercesc::TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(shown.data()), shown.size(), "UTF-8");
      source.setSystemId(wide.str());
    }
  }

  FileInputSource::FileInputSource(const String& path) : path_(path)
  {
    setShownName(*this, path_);
    compressed_ = GzipReader::isGzip(path_);
  }

  xercesc::BinInputStream* FileInputSource::makeStream() const
  {
    if (compressed_) return new GzipInputStream(path_);
    auto stream = std::make_unique<xercesc::BinFileInputStream>(path_.c_str());
    return stream->getIsOpen() ? stream.release() : nullptr; // the parser reports a file it cannot open
  }

  bool FileInputSource::isCompressed(const xercesc::BinInputStream* stream)
  {
    return dynamic_cast<const GzipInputStream*>(stream) != nullptr;
  }
}
