#include <varnel/core/concept/Exception.h>

namespace Varnel::Exception
{
  namespace
  {
    std::string describe(const char* file, int line, const char* function, const std::string& name,
                         const std::string& message)
    {
      std::string s = name;
      s += ": ";
      s += message;
      s += " (in ";
      s += file ? file : "?";
      s += ":";
      s += std::to_string(line);
      if (function && *function && std::string(function) != "<unknown>")
      {
        s += ", ";
        s += function;
      }
      s += ")";
      return s;
    }
  }

  BaseException::BaseException(const char* file, int line, const char* function, const std::string& name,
                               const std::string& message) :
    std::runtime_error(describe(file, line, function, name, message)),
    file_(file ? file : ""), line_(line), function_(function ? function : ""), name_(name), message_(message)
  {
  }

  BaseException::BaseException(const char* file, int line, const char* function) :
    BaseException(file, line, function, "BaseException", "unknown error")
  {
  }

  BaseException::~BaseException() noexcept = default;

  ParseError::ParseError(const char* file, int line, const char* function, const std::string& expression,
                         const std::string& message) :
    BaseException(file, line, function, "ParseError",
                  expression.empty() ? message : message + " (in '" + expression + "')"),
    expression_(expression)
  {
  }

  ConversionError::ConversionError(const char* file, int line, const char* function, const std::string& message) :
    BaseException(file, line, function, "ConversionError", message)
  {
  }

  IllegalArgument::IllegalArgument(const char* file, int line, const char* function, const std::string& message) :
    BaseException(file, line, function, "IllegalArgument", message)
  {
  }

  InvalidValue::InvalidValue(const char* file, int line, const char* function, const std::string& message,
                             const std::string& value) :
    BaseException(file, line, function, "InvalidValue", message + " (value: '" + value + "')"), value_(value)
  {
  }

  OutOfMemory::OutOfMemory(const char* file, int line, const char* function, std::size_t size) :
    BaseException(file, line, function, "OutOfMemory",
                  "unable to allocate " + std::to_string(size) + " bytes"),
    size_(size)
  {
  }

  FileNotFound::FileNotFound(const char* file, int line, const char* function, const std::string& filename,
                             const std::string& details) :
    BaseException(file, line, function, "FileNotFound",
                  "the file '" + filename + "' could not be found" + (details.empty() ? "" : " (" + details + ")")),
    filename_(filename)
  {
  }

  UnableToCreateFile::UnableToCreateFile(const char* file, int line, const char* function,
                                         const std::string& filename, const std::string& details) :
    BaseException(file, line, function, "UnableToCreateFile",
                  "the file '" + filename + "' could not be created or written" +
                    (details.empty() ? "" : ": " + details)),
    filename_(filename)
  {
  }

  FileNotReadable::FileNotReadable(const char* file, int line, const char* function, const std::string& filename,
                                   const std::string& details) :
    BaseException(file, line, function, "FileNotReadable",
                  "the file '" + filename + "' is not readable" + (details.empty() ? "" : ": " + details)),
    filename_(filename)
  {
  }

  IndexOverflow::IndexOverflow(const char* file, int line, const char* function, long long index, long long size) :
    BaseException(file, line, function, "IndexOverflow",
                  "index " + std::to_string(index) + " is outside [0, " + std::to_string(size) + ")")
  {
  }
}
