#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace Varnel::Exception
{
  /// Base of every exception the library raises. It remembers where it was raised
  /// (source path, line, function) and why; what() gives all of it in one line.
  class BaseException : public std::runtime_error
  {
  public:
    BaseException(const char* file, int line, const char* function, const std::string& name,
                  const std::string& message);
    BaseException(const char* file, int line, const char* function);
    ~BaseException() noexcept override;

    const char* getFile() const noexcept { return file_.c_str(); }
    int getLine() const noexcept { return line_; }
    const char* getFunction() const noexcept { return function_.c_str(); }
    const char* getName() const noexcept { return name_.c_str(); }
    /// The message alone, without location.
    const char* getMessage() const noexcept { return message_.c_str(); }

  protected:
    std::string file_;
    int line_;
    std::string function_;
    std::string name_;
    std::string message_;
  };

  /// The message of `e` alone, as a cause inside another message: a library exception's without
  /// its name and source location, which the outer exception has.
  std::string messageOf(const std::exception& e);

  /// Text that cannot be read as what it should be. `expression` names what was parsed
  /// (a file name, a value, "file:line:column"); the message is followed by " (in 'expression')"
  /// unless it names that already.
  class ParseError : public BaseException
  {
  public:
    ParseError(const char* file, int line, const char* function, const std::string& expression,
               const std::string& message);
    const std::string& getExpression() const noexcept { return expression_; }

  private:
    std::string expression_;
  };

  /// A value that cannot be converted (text to number, base64 to bytes, ...).
  class ConversionError : public BaseException
  {
  public:
    ConversionError(const char* file, int line, const char* function, const std::string& message);
  };

  /// An argument the operation cannot work with, or a call made in a state that forbids it.
  class IllegalArgument : public BaseException
  {
  public:
    IllegalArgument(const char* file, int line, const char* function, const std::string& message);
  };

  /// A value outside what an operation accepts; the value is kept for the caller.
  class InvalidValue : public BaseException
  {
  public:
    InvalidValue(const char* file, int line, const char* function, const std::string& message,
                 const std::string& value);
    const std::string& getValue() const noexcept { return value_; }

  private:
    std::string value_;
  };

  /// An allocation of `size` bytes that failed.
  class OutOfMemory : public BaseException
  {
  public:
    OutOfMemory(const char* file, int line, const char* function, std::size_t size = 0);
    std::size_t getSize() const noexcept { return size_; }

  private:
    std::size_t size_;
  };

  /// A file that does not exist or cannot be found where it was looked for.
  class FileNotFound : public BaseException
  {
  public:
    FileNotFound(const char* file, int line, const char* function, const std::string& filename,
                 const std::string& details = "");
    const std::string& getFilename() const noexcept { return filename_; }

  private:
    std::string filename_;
  };

  /// A file that exists but cannot be read, or cannot be created or written.
  class UnableToCreateFile : public BaseException
  {
  public:
    UnableToCreateFile(const char* file, int line, const char* function, const std::string& filename,
                       const std::string& details = "");
    const std::string& getFilename() const noexcept { return filename_; }

  private:
    std::string filename_;
  };

  /// A file that exists but whose contents cannot be read.
  class FileNotReadable : public BaseException
  {
  public:
    FileNotReadable(const char* file, int line, const char* function, const std::string& filename,
                    const std::string& details = "");
    const std::string& getFilename() const noexcept { return filename_; }

  private:
    std::string filename_;
  };

  /// An index outside a sequence, raised where the library checks bounds.
  class IndexOverflow : public BaseException
  {
  public:
    IndexOverflow(const char* file, int line, const char* function, long long index, long long size);
  };
}
