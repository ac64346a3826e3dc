// Each subcommand adds itself to the command line and returns what runs it once parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace Varnel::Cli
{
  struct Subcommand
  {
    CLI::App* app = nullptr;
    std::function<int()> run;
  };

  Subcommand addInfo(CLI::App& parent);
  Subcommand addConvert(CLI::App& parent);
  Subcommand addValidate(CLI::App& parent);
  Subcommand addSpectrum(CLI::App& parent);
  Subcommand addTable(CLI::App& parent);
  Subcommand addXic(CLI::App& parent);
  Subcommand addChromatogram(CLI::App& parent);
  Subcommand addIndex(CLI::App& parent);
  /// `argv` and `argc` are the command's own: the drawing helper is given the same arguments.
  Subcommand addPlot(CLI::App& parent, int argc, char** argv);
}
