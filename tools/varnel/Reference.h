// The manual page and the bash completion script, made from the command's own option tree so
// that they always say what the command takes.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace Varnel::Cli
{
  /// varnel(1) in man(7) markup.
  std::string manPage(const CLI::App& app);

  /// A bash completion script: subcommands, then each subcommand's options, files otherwise.
  std::string bashCompletion(const CLI::App& app);
}
