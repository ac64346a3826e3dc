// What the extracting subcommands (table, xic, chromatogram) share: numbers and cells of their
// tab-separated text, and how they end when the input or the output fails.
#pragma once

#include "Common.h"

#include <varnel/core/concept/LogStream.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <iostream>
#include <string>

namespace Varnel::Cli
{
  /// Shortest text that reads back as the same number; empty for NaN (an unknown value).
  inline std::string number(double v)
  {
    if (std::isnan(v)) return {};
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
  }

  /// Text from the file as one cell: no tab or line break splits the row, and nothing in it may
  /// act on a terminal.
  inline std::string tsvCell(std::string text)
  {
    for (char& c : text)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return Log::escapeControls(text);
  }

  /// Writes out what a long table has gathered so far, once it is large enough, so that the
  /// whole text is never held at once.
  inline void writeWhenLarge(std::string& out)
  {
    if (out.size() <= (1u << 16)) return;
    std::cout << out;
    out.clear();
  }

  /// Prints a JSON document, indented; text from the file that is not UTF-8 is replaced, not
  /// an error.
  inline void writeJson(const nlohmann::json& doc)
  {
    std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }

  /// Runs the reading part of a subcommand, which returns its status; a failure is told in one
  /// line naming the file and ends it with FAILURE (the input could not be read).
  template <typename Read>
  int readOrFail(const std::string& file, Read&& read)
  {
    try
    {
      return read();
    }
    catch (const Failure& e)
    {
      message(e.what());
    }
    catch (const std::exception& e)
    {
      message(readFailure(file, e).what());
    }
    return FAILURE;
  }

  /// Flushes standard output; the status to end with.
  inline int finishOutput()
  {
    std::cout.flush();
    if (std::cout) return OK;
    message("cannot write to standard output");
    return FAILURE;
  }
}
