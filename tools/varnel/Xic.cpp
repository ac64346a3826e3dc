// varnel xic FILE --mz MZ [--mz MZ...] [--ppm P] [--rt A:B]: extracted-ion chromatograms from
// the MS1 spectra (the intensities within each m/z window summed per spectrum), as
// tab-separated text or JSON.
#include "Common.h"
#include "PlotOptions.h"
#include "Subcommands.h"
#include "TextOutput.h"

#include <varnel/FORMAT/MzMLFile.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

namespace Varnel::Cli
{
  namespace
  {
    // Filled while the command line is parsed. The text of --rt is kept apart from the range,
    // which the subcommand's callback derives from it; without --rt the range keeps its default.
    struct XicOptions
    {
      std::string file;
      std::vector<double> mz;
      double ppm = 10;
      std::string rt_text;
      PlotRange rt;
      CommonOptions common;
    };

    // Both bounds belong to the window, so a peak exactly on lo or hi is counted.
    struct Window
    {
      double mz, lo, hi;
    };

    // Sums each window over every MS1 spectrum of the retention time range.
    class XicConsumer : public MzMLFile::Consumer
    {
    public:
      // Windows and progress are held by reference and must outlive the consumer. In the
      // initializers `rt` is the parameter, the range to keep, and not the member of the same name
      // that collects times.
      XicConsumer(const std::vector<Window>& windows, const PlotRange& rt, Progress& progress) :
        windows_(windows), rt_range_(rt), progress_(progress), intensity(windows.size())
      {
      }
      void consumeSpectrum(SpectrumType& s) override
      {
        // Counted before the filter, so spectra that add nothing to the traces still move the
        // progress.
        progress_.update();
        if (s.getMsLevel() != 1 || !rt_range_.contains(s.getRetentionTime())) return;
        rt.push_back(s.getRetentionTime());
        for (std::size_t w = 0; w < windows_.size(); ++w)
        {
          double sum = 0;
          // Each peak is tested against each window, so peaks need no particular order, and
          // overlapping windows each count a shared peak.
          for (const Peak1D& p : s)
            if (p.getMZ() >= windows_[w].lo && p.getMZ() <= windows_[w].hi) sum += p.getIntensity();
          // Pushed even when no peak fell in the window, as 0. That keeps each trace as long as
          // `rt`, which the printers rely on when they index both with the same position.
          intensity[w].push_back(sum);
        }
      }
      void consumeChromatogram(ChromatogramType&) override {}
      void setExpectedSize(std::uint64_t, std::uint64_t) override {}
      void setExperimentalSettings(const ExperimentalSettings&) override {}

    private:
      const std::vector<Window>& windows_;
      PlotRange rt_range_;
      Progress& progress_;

    public:
      // Public because the printers read the results once the file has been read: rt[i] belongs to
      // intensity[w][i] for each window w.
      std::vector<double> rt;
      std::vector<std::vector<double>> intensity; ///< one trace per window
    };

    void printTsv(const std::vector<Window>& windows, const XicConsumer& xic)
    {
      std::string out = "rt";
      // One window: "rt intensity"; several: a column named by each m/z.
      for (const Window& w : windows) out += windows.size() == 1 ? "\tintensity" : "\tintensity_" + number(w.mz);
      out += '\n';
      // One row per kept spectrum, in the order the consumer received them. With none kept, only
      // the header line is printed.
      for (std::size_t i = 0; i < xic.rt.size(); ++i)
      {
        out += number(xic.rt[i]);
        for (const auto& trace : xic.intensity) out += '\t' + number(trace[i]);
        out += '\n';
        writeWhenLarge(out);
      }
      std::cout << out;
    }

    void printJson(const XicOptions& o, const std::vector<Window>& windows, const XicConsumer& xic)
    {
      nlohmann::json traces = nlohmann::json::array();
      for (std::size_t w = 0; w < windows.size(); ++w)
        traces.push_back({{"mz", windows[w].mz}, {"mz_min", windows[w].lo}, {"mz_max", windows[w].hi}, {"intensity", xic.intensity[w]}});
      // An end of the range that was left out becomes null. With no range at all, "rt_range"
      // itself is null rather than an object with two nulls.
      const auto end = [](const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
      const nlohmann::json doc = {{"file", o.file},
                                  {"ppm", o.ppm},
                                  {"rt_range", o.rt.given() ? nlohmann::json{{"min", end(o.rt.lo)}, {"max", end(o.rt.hi)}} : nlohmann::json()},
                                  {"rt", xic.rt},
                                  {"traces", std::move(traces)}};
      writeJson(doc);
    }

    int run(const XicOptions& o)
    {
      std::vector<Window> windows;
      // The half width scales with the m/z: 500 at 10 ppm gives 500 * 10 * 1e-6 = 0.005, so the
      // window runs from 499.995 to 500.005.
      for (const double mz : o.mz) windows.push_back({mz, mz - mz * o.ppm * 1e-6, mz + mz * o.ppm * 1e-6});
      // The input is checked first, so an unusable file ends the run before the progress display
      // is created.
      if (const int status = readOrFail(o.file, [&] { requireInput(o.file); return OK; }); status != OK) return status;
      Progress progress("reading", o.file, o.common.quiet);
      XicConsumer xic(windows, o.rt, progress);
      const int status = readOrFail(o.file, [&] {
        MzMLFile file;
        // Only the MS1 spectra are decoded.
        file.getOptions().setMSLevels({1});
        file.transform(o.file, &xic, false, true);
        progress.finish();
        return OK;
      });
      // Nothing has been printed yet, so a read that fails midway leaves no partial traces on the
      // output.
      if (status != OK) return status;
      // An empty result is a warning and not a failure: the output is still written, with empty
      // traces.
      if (xic.rt.empty() && !o.common.quiet)
        message("warning: '" + o.file + "' has no MS1 spectra" + (o.rt.given() ? " in the retention time range given" : ""));
      if (o.common.json) printJson(o, windows, xic);
      else printTsv(windows, xic);
      return finishOutput();
    }

    // A finite number above 0 (CLI11's own check lets NaN and infinity through).
    std::string positive(const std::string& text)
    {
      double v = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // The end must be reached as well, so "10ppm" is refused although it starts with a number.
      // from_chars also skips no blanks and takes no plus sign, so " 10" and "+10" are refused.
      if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v <= 0)
        return "'" + text + "' is not a number above 0";
      // For CLI11 an empty string means the value passed; other text is the error shown to the
      // user.
      return {};
    }
  }

  Subcommand addXic(CLI::App& parent)
  {
    // Shared because the option bindings and the lambdas below use it after this function has
    // returned; the copies they capture keep it alive.
    auto o = std::make_shared<XicOptions>();
    CLI::App* app = parent.add_subcommand(
      "xic", "Print an extracted-ion chromatogram: for every MS1 spectrum its retention time (seconds) and the sum of "
             "the intensities within MZ +/- PPM; tab-separated 'rt intensity' (one intensity column per --mz).");
    app->add_option("FILE", o->file, "mzML file")->required();
    // One value for each --mz, so that the file may follow it.
    app->add_option("--mz", o->mz, "m/z to extract; may be given several times")->required()->allow_extra_args(false)->check(positive);
    app->add_option("--ppm", o->ppm, "half width of the window, in parts per million of the m/z (default 10)")->check(positive);
    app->add_option("--rt", o->rt_text, "only retention times MIN:MAX, in seconds (either end may be left out)")
      ->check([](const std::string& text) {
        std::string error;
        // Run only for its error text here; the parsed range is dropped, and the callback parses
        // the text again to keep it.
        parsePlotRange(text, error);
        return error;
      });
    addCommonOptions(*app, o->common, "no warnings",
                     "print {\"file\", \"ppm\", \"rt_range\", \"rt\": [...], \"traces\": [{\"mz\", "
                     "\"mz_min\", \"mz_max\", \"intensity\": [...]}]}");
    app->footer(helpFooter({"varnel xic run.mzML --mz 524.26 --ppm 10 --rt 600:900 > xic.tsv"}));
    app->callback([o] {
      std::string error;
      // The error can be ignored, since the check on --rt has already refused text that does not
      // parse.
      if (!o->rt_text.empty()) o->rt = parsePlotRange(o->rt_text, error);
    });
    // Parsing only fills the options. The work starts when main calls this function for the
    // subcommand that was given.
    return {app, [o] { return run(*o); }};
  }
}
