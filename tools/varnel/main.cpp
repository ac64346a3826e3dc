// varnel: inspect, convert, validate, extract and plot mzML files.
#include "Common.h"
#include "Subcommands.h"

#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/VersionInfo.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>

using namespace Varnel;
using namespace Varnel::Cli;

namespace
{
  // The usage line of the innermost subcommand given (or of the command itself).
  std::string usageLine(const CLI::App& app)
  {
    const CLI::App* at = &app;
    std::string name = "varnel";
    while (true)
    {
      auto chosen = at->get_subcommands();
      if (chosen.empty()) break;
      at = chosen.front();
      name += " " + at->get_name();
    }
    std::string usage = CLI::Formatter().make_usage(at, name);
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    return usage;
  }
}

int main(int argc, char** argv)
{
  CLI::App app{"Inspect, convert, validate, extract and plot mzML files.", "varnel"};
  app.set_version_flag("--version", "varnel " + std::string(VersionInfo::getVersion()));
  app.require_subcommand(1);
  app.footer("Run 'varnel SUBCOMMAND --help' for the options of a subcommand.");

  const Subcommand subcommands[] = {addInfo(app), addConvert(app), addValidate(app), addSpectrum(app),
                                    addTable(app), addXic(app), addChromatogram(app),
                                    addPlot(app, argc, argv)};

  try
  {
    app.parse(argc, argv);
  }
  catch (const CLI::CallForHelp& e)
  {
    return app.exit(e);
  }
  catch (const CLI::CallForAllHelp& e)
  {
    return app.exit(e);
  }
  catch (const CLI::CallForVersion& e)
  {
    return app.exit(e);
  }
  catch (const CLI::ParseError& e)
  {
    message(e.what());
    std::cerr << usageLine(app) << "\nRun with --help for more information." << std::endl;
    return FAILURE;
  }

  // Library warnings are messages like ours; the reader repeats some for every spectrum, and
  // each is shown once.
  static std::set<std::string> seen;
  static std::uint64_t repeated = 0;
  Log::setSink([](Log::Level level, const std::string& text) {
    if (level == Log::Level::Warning && quiet()) return;
    const std::string line = (level == Log::Level::Warning ? "warning: " : "error: ") + text;
    if (seen.insert(line).second) message(line);
    else ++repeated;
  });

  // The vocabularies and everything else loaded are not torn down one by one at the end:
  // the output is flushed and the process leaves.
  auto leave = [](int status) {
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  };
  for (const Subcommand& s : subcommands)
  {
    if (!s.app->parsed()) continue;
    try
    {
      const int status = s.run();
      if (repeated > 0) message(std::to_string(repeated) + " repeated warnings not shown");
      leave(status);
    }
    catch (const Failure& e)
    {
      message(e.what());
    }
    catch (const std::exception& e)
    {
      message(reason(e));
    }
    leave(FAILURE);
  }
  return FAILURE;
}
