/*
 * Builds the texts that library exceptions carry. Each concrete class composes its own message and
 * passes it to BaseException, which shortens the source path, formats the full line for what(),
 * and keeps the parts separately for the getters. Because the bare message is stored apart from
 * the formatted line, messageOf() can embed one exception's cause in another without repeating
 * name and location. ParseError also checks whether its message already identifies the parsed
 * expression before appending it.
 */
#include <varnel/core/concept/Exception.h>

namespace Varnel::Exception
{
  namespace
  {
    // Locations name the source inside the project ("FORMAT/MzMLFile"), never a path of the
    // machine that built it, even where a compiler's __FILE__ was handed in.
    std::string projectPath(const char* file)
    {
      // A null file becomes an empty string, which describe() shows as "?".
      if (!file) return std::string();
      std::string path(file);
      const std::string root = "src/varnel/";
      // The last occurrence counts, so a checkout that itself lies below a directory of the same
      // name is still cut at the innermost root.
      const std::size_t at = path.rfind(root);
      // Without the root the text is kept as it is, extension included; this is the route of short
      // locations such as "core/chemistry/Residue".
      if (at == std::string::npos) return path;
      path.erase(0, at + root.size());
      const std::size_t dot = path.rfind('.');
      // A dot followed by a later slash belongs to a directory name and must stay: "a.b/File" is
      // unchanged, while "core/File.cpp" becomes "core/File".
      if (dot != std::string::npos && path.find('/', dot) == std::string::npos) path.erase(dot);
      return path;
    }

    // Yields, for example, "IllegalArgument: Unknown residue 'X' (in
    // core/chemistry/ResidueDB:12)", with ", " and the function before the closing parenthesis
    // when one is known.
    std::string describe(const std::string& file, int line, const char* function, const std::string& name,
                         const std::string& message)
    {
      std::string s = name;
      s += ": ";
      s += message;
      s += " (in ";
      s += file.empty() ? "?" : file;
      s += ":";
      s += std::to_string(line);
      // Callers pass "<unknown>" when they have no function name; it is left out just like null or
      // an empty string.
      if (function && *function && std::string(function) != "<unknown>")
      {
        s += ", ";
        s += function;
      }
      s += ")";
      return s;
    }

    /// Whether `message` names what `expression` does already: the expression itself quoted, or a
    /// file and position "F:L:C" as "'F'" with "(line L, column C)".
    bool namesExpression(const std::string& message, const std::string& expression)
    {
      if (message.find("'" + expression + "'") != std::string::npos) return true;
      // Splitting from the right keeps colons inside the file name intact: "C:/a.xml:12:5" yields
      // the file "C:/a.xml". A colon at position 0 is rejected because column_at - 1 would wrap
      // around in the next search.
      const std::size_t column_at = expression.rfind(':');
      if (column_at == std::string::npos || column_at == 0) return false;
      const std::size_t line_at = expression.rfind(':', column_at - 1);
      if (line_at == std::string::npos) return false;
      // For "a.xml:12:5" line_at is 5 and column_at is 8, so two characters from position 6 give
      // "12".
      const std::string line = expression.substr(line_at + 1, column_at - line_at - 1);
      const std::string column = expression.substr(column_at + 1);
      const auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
      };
      // Without this check, any expression with two colons would be taken for a file position.
      if (!digits(line) || !digits(column)) return false;
      return message.find("'" + expression.substr(0, line_at) + "'") != std::string::npos &&
             message.find("(line " + line + ", column " + column + ")") != std::string::npos;
    }
  }

  // The runtime_error base is constructed before the members, so the path is shortened separately
  // for it and for file_. A null function is stored as an empty string, which keeps getFunction()
  // from returning null.
  BaseException::BaseException(const char* file, int line, const char* function, const std::string& name,
                               const std::string& message) :
    std::runtime_error(describe(projectPath(file), line, function, name, message)),
    file_(projectPath(file)), line_(line), function_(function ? function : ""), name_(name), message_(message)
  {
  }

  BaseException::BaseException(const char* file, int line, const char* function) :
    BaseException(file, line, function, "BaseException", "unknown error")
  {
  }

  BaseException::~BaseException() noexcept = default;

  std::string messageOf(const std::exception& e)
  {
    // The pointer form of dynamic_cast gives null for a foreign exception instead of throwing, and
    // what() is used then.
    if (const auto* own = dynamic_cast<const BaseException*>(&e)) return own->getMessage();
    return e.what();
  }

  // Message "bad count" with expression "Cx" becomes "bad count (in 'Cx')". An empty expression
  // adds nothing, and getExpression() returns the original text in either case.
  ParseError::ParseError(const char* file, int line, const char* function, const std::string& expression,
                         const std::string& message) :
    BaseException(file, line, function, "ParseError",
                  expression.empty() || namesExpression(message, expression) ? message
                                                                             : message + " (in '" + expression + "')"),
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

  // The value is appended to the message unconditionally, so callers need not include it
  // themselves.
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

  // The range is half-open: with size 3, index 3 gives "index 3 is outside [0, 3)". Signed
  // parameters let a negative index appear as such.
  IndexOverflow::IndexOverflow(const char* file, int line, const char* function, long long index, long long size) :
    BaseException(file, line, function, "IndexOverflow",
                  "index " + std::to_string(index) + " is outside [0, " + std::to_string(size) + ")")
  {
  }
}
