#include "Common.h"
#include "Subcommands.h"

namespace Varnel::Cli
{
  Subcommand addValidate(CLI::App& parent)
  {
    CLI::App* app = parent.add_subcommand("validate", "Check mzML files.");
    return {app, [] { return OK; }};
  }
}
