// The parser's input from a local file, plain or gzip.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

namespace Varnel::Internal
{
  /// The parser's input from a local file: its bytes as they are, or, when the file starts with
  /// the gzip magic bytes, the bytes it holds compressed (inflated as the parser reads).
  ///
  /// The file is opened by its name's bytes as the system takes them: a name need not be UTF-8
  /// (nor representable in the parser's UTF-16) to be read.
  class FileInputSource : public xercesc::InputSource
  {
  public:
    explicit FileInputSource(const String& path);

    xercesc::BinInputStream* makeStream() const override;

    /// Whether `stream` (made here) inflates a compressed file.
    static bool isCompressed(const xercesc::BinInputStream* stream);

  private:
    String path_; // as given: reports name the file as the caller does
    bool compressed_ = false;
  };
}
