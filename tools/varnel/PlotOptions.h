// The options of `varnel plot`, shared by the command (help and checking) and the drawing
// helper varnel-plot (the only program that links Qt's painting classes).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace Varnel::Cli
{
  // Holds the parsed arguments of one plot, bound to the command line by addPlotOptions(). An
  // index of -1 means not given; after a successful parse exactly one of index, id, tic and bpc
  // has been chosen.
  struct PlotOptions
  {
    std::string file;
    std::int64_t index = -1;
    std::string id;
    bool tic = false;
    bool bpc = false;
    std::string output;
    int width = 1200;
    int height = 700;
    bool quiet = false;
  };

  // The options and the callback keep references to o, so it must outlive every parse of app.
  inline void addPlotOptions(CLI::App& app, PlotOptions& o)
  {
    app.add_option("FILE", o.file, "mzML file")->required();
    auto* index = app.add_option("--index", o.index, "draw the spectrum at this position (from 0)")->check(CLI::NonNegativeNumber);
    auto* id = app.add_option("--id", o.id, "draw the spectrum with this native id");
    auto* tic = app.add_flag("--tic", o.tic, "draw the total ion chromatogram");
    auto* bpc = app.add_flag("--bpc", o.bpc, "draw the base peak chromatogram");
    app.add_option("-o,--output", o.output, "image to write: .png or .svg")->required();
    app.add_option("--width", o.width, "width in pixels")->check(CLI::Range(200, 10000));
    // The lower limits exceed the margins used in painting, which leaves a plot area of at least
    // 80 x 20 pixels.
    app.add_option("--height", o.height, "height in pixels")->check(CLI::Range(150, 10000));
    app.add_flag("-q,--quiet", o.quiet, "no progress and no closing message");
    // Runs during parsing. "--index 3 --tic" counts 2 and is refused, as is a call without a
    // selector. Endings are compared with case, so "a.PNG" is refused too.
    app.callback([index, id, tic, bpc, &o] {
      if (index->count() + id->count() + tic->count() + bpc->count() != 1)
        throw CLI::ParseError("exactly one of --index, --id, --tic and --bpc is needed", CLI::ExitCodes::RequiredError);
      auto ends = [&o](const char* suffix) {
        const std::string s(suffix);
        return o.output.size() > s.size() && o.output.compare(o.output.size() - s.size(), s.size(), s) == 0;
      };
      if (!ends(".png") && !ends(".svg")) throw CLI::ValidationError("--output", "the image name must end in .png or .svg");
    });
  }
}
