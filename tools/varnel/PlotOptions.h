// The options of `varnel plot`, shared by the command (help and checking) and the drawing
// helper varnel-plot (the only program that links Qt's painting classes).
#pragma once

#include "Common.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace Varnel::Cli
{
  /// A closed range whose ends may be left open ("A:B", "A:", ":B").
  struct PlotRange
  {
    // An unset end is no bound at all, so a default PlotRange{} contains every value. That is how
    // "no range given" is carried after parsing.
    std::optional<double> lo, hi;
    bool given() const { return lo || hi; }
    // Both ends are inclusive: 400:900 contains 400 and 900 themselves.
    bool contains(double v) const { return (!lo || v >= *lo) && (!hi || v <= *hi); }
  };

  /// The range `text` gives, or an explanation of why it is none (in `error`).
  inline PlotRange parsePlotRange(const std::string& text, std::string& error)
  {
    // `error` is written only on failure, so the caller passes an empty string and tests it
    // afterwards. The returned range alone doesn't show a failure: "5:x" comes back with lo = 5
    // already set.
    PlotRange r;
    const std::size_t colon = text.find(':');
    // Exactly one colon is accepted, so both "400" and "1:2:3" stop here.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
    {
      error = "'" + text + "' is not a range: give it as MIN:MAX (either end may be left out)";
      return r;
    }
    // std::from_chars: the locale never changes what a number means.
    auto number = [&](const std::string& part, std::optional<double>& out) {
      // An empty part counts as success and leaves the end unset, which is how "400:" becomes an
      // open range.
      if (part.empty()) return true;
      double v = 0;
      const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
      // from_chars stops at the first character it cannot use, so the test on `end` is what
      // refuses "400x". It also reads "inf" and "nan", hence the test for a finite value.
      if (ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v)) return false;
      out = v;
      return true;
    };
    // For "400:900" the colon is at 3, giving "400" and "900". For "400:" the second substr starts
    // at the very end of the text and yields an empty string. The later branches rely on both
    // parts having been read: ":" reaches the second, and "5:5" the last, since equal ends are
    // refused too.
    if (!number(text.substr(0, colon), r.lo) || !number(text.substr(colon + 1), r.hi))
      error = "'" + text + "' is not a range of two numbers MIN:MAX";
    else if (!r.given())
      error = "'" + text + "' leaves both ends open";
    else if (r.lo && r.hi && !(*r.lo < *r.hi))
      error = "'" + text + "' is empty: MIN must be below MAX";
    return r;
  }

  struct PlotOptions
  {
    std::string file;
    // -1 lies below what the option's check accepts from the command line, so it marks a position
    // that was not given; `scan` works the same way.
    std::int64_t index = -1;
    std::string id;
    std::int64_t scan = -1;
    std::string chromatogram;
    bool tic = false;
    bool bpc = false;
    std::string output;
    int width = 1200;
    int height = 700;
    // The ranges as typed. The callback in addPlotOptions turns them into `mz` and `rt`, which
    // stay open until it has run.
    std::string mz_text, rt_text;
    PlotRange mz, rt;
    std::string rt_unit = "auto";
    bool relative = false;
    CommonOptions common;

    // Decided by exclusion: it is also true when nothing was chosen, so it tells something only
    // once the callback has made sure that one selector was given.
    bool isSpectrum() const { return !(tic || bpc || !chromatogram.empty()); }
  };

  // The app keeps references to the members of `o`, and the callback captures `o` by reference, so
  // `o` must outlive the parsing of `app`.
  inline void addPlotOptions(CLI::App& app, PlotOptions& o)
  {
    // CLI11 takes an empty string from a check as success and any other as the message to show.
    // The range parsed here is dropped; only its error matters.
    auto range = [](const std::string& text) {
      std::string error;
      parsePlotRange(text, error);
      return error;
    };
    app.add_option("FILE", o.file, "mzML file")->required();
    auto* index = app.add_option("--index", o.index, "draw the spectrum at this position (from 0)")->check(atLeast(0));
    auto* id = app.add_option("--id", o.id, "draw the spectrum with this native id");
    auto* scan = app.add_option("--scan", o.scan, "draw the spectrum with this scan number (\"scan=N\" in its native id)")
                   ->check(atLeast(0));
    auto* tic = app.add_flag("--tic", o.tic, "draw the total ion chromatogram (the file's own, else summed from the MS1 spectra)");
    auto* bpc = app.add_flag("--bpc", o.bpc, "draw the base peak chromatogram (the file's own, else from the MS1 spectra)");
    auto* chromatogram = app.add_option("--chromatogram", o.chromatogram, "draw the stored chromatogram with this id (e.g. an SRM transition)");
    app.add_option("-o,--output", o.output, "image to write: .png, .svg or .pdf")->required();
    // The defaults in these help texts are written by hand and must be changed together with the
    // initial values in PlotOptions.
    app.add_option("--width", o.width, "width in pixels, in points for a PDF (default 1200)")->check(CLI::Range(200, 10000).description("200 to 10000"));
    app.add_option("--height", o.height, "height in pixels, in points for a PDF (default 700)")->check(CLI::Range(150, 10000).description("150 to 10000"));
    auto* mz = app.add_option("--mz", o.mz_text, "spectra: show only m/z MIN:MAX (default: all peaks)")->check(range);
    auto* rt = app.add_option("--rt", o.rt_text, "chromatograms: show only retention times MIN:MAX, in seconds unless "
                                                 "--rt-unit is min (default: the whole run)")->check(range);
    app.add_option("--rt-unit", o.rt_unit, "retention time in s or min; auto: minutes when the run is longer than "
                                           "5 minutes (default auto)")
      ->check(CLI::IsMember({"auto", "s", "min"}));
    app.add_flag("--relative", o.relative, "intensity in percent of the highest shown (default: as stored)");
    addCommonOptions(app, o.common, "no progress, no warnings and no closing message",
                     "print what was drawn as a JSON object (file, output, title)");
    app.footer(helpFooter({"varnel plot run.mzML --scan 1234 --mz 400:900 -o scan1234.png",
                           "varnel plot run.mzML --tic --rt-unit min --rt 10:25 --relative -o tic.pdf",
                           "varnel plot srm.mzML --chromatogram 'SRM SIC Q1=524.27 Q3=785.42' -o transition.svg"}));
    app.callback([index, id, scan, tic, bpc, chromatogram, mz, rt, &o] {
      // Counts what was given rather than looking at values: no selector gives 0, `--index 3
      // --tic` gives 2, and both are refused.
      if (index->count() + id->count() + scan->count() + tic->count() + bpc->count() + chromatogram->count() != 1)
        throw CLI::ParseError("exactly one of --index, --id, --scan, --tic, --bpc and --chromatogram is needed",
                              CLI::ExitCodes::RequiredError);
      auto ends = [&o](const char* suffix) {
        const std::string s(suffix);
        // The size must exceed the suffix, which keeps the subtraction from wrapping and refuses a
        // bare ".png". For "a.png" the comparison starts at 5 - 4 = 1. Case matters, so "a.PNG"
        // does not match.
        return o.output.size() > s.size() && o.output.compare(o.output.size() - s.size(), s.size(), s) == 0;
      };
      if (!ends(".png") && !ends(".svg") && !ends(".pdf"))
        throw CLI::ValidationError("--output", "the image name must end in .png, .svg or .pdf");
      if (mz->count() && !o.isSpectrum())
        throw CLI::ValidationError("--mz", "zooms into a spectrum; a chromatogram is zoomed with --rt");
      if (rt->count() && o.isSpectrum())
        throw CLI::ValidationError("--rt", "zooms into a chromatogram; a spectrum is zoomed with --mz");
      std::string error;
      // The text has already passed the `range` check when it was given, so `error` is not read
      // again. An absent option leaves its text empty and gets the fully open range.
      o.mz = o.mz_text.empty() ? PlotRange{} : parsePlotRange(o.mz_text, error);
      o.rt = o.rt_text.empty() ? PlotRange{} : parsePlotRange(o.rt_text, error);
    });
  }
}
