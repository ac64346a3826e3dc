// varnel index FILE.mzML.gz...: saves the restart points of a gzip file beside it, so that later
// opens read any spectrum without inflating the file from its start.
#include "Common.h"
#include "Subcommands.h"

#include <varnel/core/system/GzipRandomAccess.h>
#include <varnel/core/system/GzipReader.h>

#include <iostream>
#include <memory>

namespace Varnel::Cli
{
  namespace
  {
    struct IndexOptions
    {
      std::vector<std::string> files;
      CommonOptions common;
    };

    /// What was done for `file`, for the line that says so.
    std::string indexFile(const std::string& file)
    {
      requireInput(file);
      if (!GzipReader::isGzip(file)) throw Failure("cannot index '" + file + "': it is not gzip-compressed");
      GzipRandomAccess gzip(file);
      // Files written here carry their table of pieces; they need nothing beside them.
      if (gzip.hasTable()) return "'" + file + "' carries its own table of pieces; nothing written";
      const std::string sidecar = GzipRandomAccess::sidecarName(file);
      gzip.saveRestartPoints();
      return "wrote '" + sidecar + "': " + std::to_string(gzip.restartPoints()) + " restart points for " +
             humanBytes(gzip.size()) + " of text";
    }

    int run(const IndexOptions& o)
    {
      int status = OK;
      for (const std::string& file : o.files)
      {
        try
        {
          const std::string done = indexFile(file);
          if (!o.common.quiet) message(done);
        }
        catch (const Failure& e)
        {
          message(e.what());
          status = FAILURE;
        }
        catch (const std::exception& e)
        {
          message(readFailure(file, e).what());
          status = FAILURE;
        }
      }
      return status;
    }
  }

  Subcommand addIndex(CLI::App& parent)
  {
    auto o = std::make_shared<IndexOptions>();
    CLI::App* app = parent.add_subcommand("index", "Save the restart points of gzip-compressed mzML files beside "
                                                   "them (FILE.gz.gzi), so that later opens read any spectrum at "
                                                   "once instead of inflating the file from its start.");
    app->add_option("FILE", o->files, "gzip-compressed files (.mzML.gz)")->required();
    addCommonOptions(*app, o->common, "no line for each file written", "no effect: the command prints nothing on standard output");
    app->footer(helpFooter({"varnel index run.mzML.gz", "varnel index runs/*.mzML.gz"}));
    return {app, [o] { return run(*o); }};
  }
}
