// varnel plot: checks the arguments here and hands them to the drawing helper varnel-plot, so
// that this program does not load Qt's painting libraries.
#include "Common.h"
#include "PlotOptions.h"
#include "Subcommands.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <climits>
#include <unistd.h>

namespace Varnel::Cli
{
  namespace
  {
    std::string ownDirectory()
    {
      char path[PATH_MAX];
      const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
      if (n <= 0) return ".";
      std::string p(path, static_cast<std::size_t>(n));
      const std::size_t slash = p.rfind('/');
      return slash == std::string::npos ? "." : p.substr(0, slash);
    }

    // Beside this program (build tree), or in the installed libexec directory.
    std::string helperPath()
    {
      const std::string dir = ownDirectory();
      for (const std::string& candidate : {dir + "/varnel-plot", dir + "/../libexec/varnel/varnel-plot"})
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      throw Failure("cannot plot: the drawing helper varnel-plot is not installed beside " + dir);
    }

    int run(int argc, char** argv)
    {
      // The helper takes the subcommand's own arguments: everything after "plot".
      int first = 1;
      while (first < argc && std::strcmp(argv[first], "plot") != 0) ++first;
      const std::string helper = helperPath();
      std::vector<char*> args;
      args.push_back(const_cast<char*>("varnel plot"));
      for (int i = first + 1; i < argc; ++i) args.push_back(argv[i]);
      args.push_back(nullptr);
      ::execv(helper.c_str(), args.data());
      throw Failure("cannot plot: cannot start '" + helper + "': " + std::strerror(errno));
    }
  }

  Subcommand addPlot(CLI::App& parent, int argc, char** argv)
  {
    auto o = std::make_shared<PlotOptions>();
    CLI::App* app = parent.add_subcommand("plot", "Draw one spectrum (--index, --id or --scan) as a stick plot, or a "
                                                  "chromatogram (--tic, --bpc or --chromatogram ID), into a PNG, SVG or "
                                                  "PDF image.");
    addPlotOptions(*app, *o);
    return {app, [o, argc, argv] { return run(argc, argv); }};
  }
}
