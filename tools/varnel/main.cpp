// varnel: inspect, convert, validate, extract and plot mzML files.
#include "Common.h"
#include "Reference.h"
#include "Subcommands.h"

#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/VersionInfo.h>
#include <varnel/core/system/AtomicOutputFile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

  std::size_t editDistance(const std::string& a, const std::string& b)
  {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j)
      {
        const std::size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[b.size()];
  }

  // The first word is the subcommand: one that names none is told so, with the valid ones and
  // the closest of them, rather than as an argument "not expected".
  bool unknownSubcommand(const CLI::App& app, int argc, char** argv)
  {
    if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') return false;
    const std::string word = argv[1];
    std::string names, closest;
    std::size_t best = std::string::npos;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    {
      if (sub->get_name() == word) return false;
      if (sub->get_group().empty()) continue;
      names += (names.empty() ? "" : ", ") + sub->get_name();
      const std::size_t d = editDistance(word, sub->get_name());
      if (d < best)
      {
        best = d;
        closest = sub->get_name();
      }
    }
    std::string text = "'" + word + "' is not a varnel subcommand";
    // A guess only when it is near: half the word may be wrong, not more.
    if (!closest.empty() && best <= std::max<std::size_t>(2, word.size() / 2)) text += " (did you mean '" + closest + "'?)";
    message(text + "; the subcommands are: " + names);
    std::cerr << "Run 'varnel --help' for what each does." << std::endl;
    return true;
  }
}

int main(int argc, char** argv)
{
  CLI::App app{"Inspect, convert, validate, extract and plot mzML files.", "varnel"};
  app.set_version_flag("--version", "varnel " + std::string(VersionInfo::getVersion()));
  app.require_subcommand(1);
  app.footer("Run 'varnel SUBCOMMAND --help' for the options of a subcommand.\n"
             "Examples:\n"
             "  varnel info run.mzML\n"
             "  varnel convert --zlib runs/*.mzML -o converted/\n\n" +
             statusHelp() + "\n");

  const Subcommand subcommands[] = {addInfo(app), addConvert(app), addValidate(app), addSpectrum(app),
                                    addTable(app), addXic(app), addChromatogram(app), addIndex(app),
                                    addPlot(app, argc, argv)};
  // The manual page and the shell completion are made from the same tree of options.
  std::string reference_kind;
  app.add_subcommand("reference", "Print the manual page or the bash completion script")
    ->group("")
    ->add_option("KIND", reference_kind, "man or bash")
    ->check(CLI::IsMember({"man", "bash"}))
    ->required();

  if (unknownSubcommand(app, argc, argv)) return USAGE;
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
    return USAGE;
  }
  if (CLI::App* reference = app.get_subcommand("reference"); reference->parsed())
  {
    std::cout << (reference_kind == "man" ? manPage(app) : bashCompletion(app));
    return OK;
  }
  // An interrupted run leaves no temporary output behind.
  AtomicOutputFile::removeTemporariesOnSignals();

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
      // After a failure its reason stays the last line.
      if (repeated > 0 && status != FAILURE) message(std::to_string(repeated) + " repeated warnings not shown");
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
