// varnel spectrum FILE (--index LIST | --id NATIVEID... | --scan LIST): spectra read on disc
// through the offset index, as tab-separated text or JSON.
#include "Common.h"
#include "Subcommands.h"

#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>
#include <memory>
#include <sstream>

namespace Varnel::Cli
{
  namespace
  {
    // Prints chosen spectra of an mzML file. The options are bound while the command line is
    // parsed, and a callback then turns the typed number lists into ranges. Later run() opens the
    // file, has positions() turn the request into indexes from 0, and reads each of those spectra
    // into memory. Only when all are read does it write them, through print() as tab-separated
    // text or toJson() as JSON, so a missing spectrum fails the command before anything reaches
    // standard output.
    struct SpectrumOptions
    {
      std::string file;
      // The lists as typed. The parse callback fills `indexes` and `scans` from them, so run() and
      // one() must not be called before parsing ends.
      std::string index_text, scan_text;
      std::vector<std::string> ids;
      NumberList indexes, scans;
      CommonOptions common;

      /// One spectrum asked for by one number or id: printed alone (a JSON object, not an array).
      bool one() const { return indexes.single() || scans.single() || ids.size() == 1; }
    };

    // Shortest text that reads back as the same number; a float (intensities, extra float arrays)
    // as the float it is, not as the double it widens to (0.8, not 0.800000011920929).
    std::string num(double v)
    {
      // The shortest form of a double needs at most 24 characters (-2.2250738585072014e-308), so
      // 32 hold any value. to_chars writes no terminating zero, which is why the string is built
      // up to r.ptr.
      char text[32];
      const auto r = std::to_chars(text, text + sizeof text, v);
      return std::string(text, r.ptr);
    }
    // Chosen by the argument's type alone: a float stored in a double before the call takes the
    // other overload and prints the long form.
    std::string num(float v)
    {
      char text[32];
      const auto r = std::to_chars(text, text + sizeof text, v);
      return std::string(text, r.ptr);
    }

    // The double whose shortest text is the float's: JSON numbers are doubles.
    double asWritten(float v)
    {
      // For 0.8f the text is "0.8", which reads back as the double 0.8; a plain conversion would
      // give 0.800000011920929 in the JSON.
      double d = 0;
      const std::string text = num(v);
      std::from_chars(text.data(), text.data() + text.size(), d);
      return d;
    }

    const char* typeName(SpectrumSettings::SpectrumType t)
    {
      switch (t)
      {
        case SpectrumSettings::CENTROID: return "centroid";
        case SpectrumSettings::PROFILE: return "profile";
        default: return "unknown";
      }
    }

    const char* polarityName(IonSource::Polarity p)
    {
      switch (p)
      {
        case IonSource::POSITIVE: return "positive";
        case IonSource::NEGATIVE: return "negative";
        default: return "unknown";
      }
    }

    // Keeps a cell on its row but leaves other control characters alone: print() escapes them
    // once, over its whole text.
    std::string tsvCell(std::string text)
    {
      for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
      return text;
    }

    void print(const std::string& file, std::uint64_t index, const MSSpectrum<Peak1D>& s)
    {
      std::ostringstream out;
      // Key and value both go through tsvCell, so a line break inside either cannot start a line
      // without the leading '#' that marks metadata.
      auto meta = [&out](const std::string& key, const std::string& value) {
        out << "# " << tsvCell(key) << '\t' << tsvCell(value) << '\n';
      };
      meta("file", file);
      meta("index", std::to_string(index));
      meta("native id", s.getNativeID());
      meta("ms level", std::to_string(s.getMsLevel()));
      meta("retention time (s)", num(s.getRetentionTime()));
      meta("spectrum type", typeName(s.getType()));
      meta("polarity", polarityName(s.getInstrumentSettings().getPolarity()));
      for (const ScanWindow& w : s.getInstrumentSettings().getScanWindows())
        meta("scan window", num(w.getBegin()) + " - " + num(w.getEnd()));
      for (const Precursor& p : s.getPrecursors())
      {
        std::string text = "m/z " + num(p.getMZ());
        // A charge or intensity of 0 stands for unknown and is left out here; toJson() writes null
        // for the same case.
        if (p.getCharge() != 0) text += ", charge " + std::to_string(p.getCharge());
        if (p.getIntensity() != 0) text += ", intensity " + num(p.getIntensity());
        // The offsets are from the window's target, which need not be the selected ion's m/z
        // (DIA windows, ion mobility runs): the target and the range isolated say it plainly.
        if (p.hasIsolationWindowTargetMZ()) text += ", isolation window target " + num(p.getIsolationWindowTargetMZ());
        // With target 500 and offsets 1 and 1.5 this adds "isolation window -1 +1.5 (m/z 499 -
        // 501.5)". One offset other than 0 is enough to print both.
        if (p.getIsolationWindowLowerOffset() != 0 || p.getIsolationWindowUpperOffset() != 0)
        {
          const double target = p.getIsolationWindowTargetMZ();
          text += ", isolation window -" + num(p.getIsolationWindowLowerOffset()) + " +" + num(p.getIsolationWindowUpperOffset()) +
                  " (m/z " + num(target - p.getIsolationWindowLowerOffset()) + " - " +
                  num(target + p.getIsolationWindowUpperOffset()) + ")";
        }
        if (p.getActivationEnergy() != 0) text += ", activation energy " + num(p.getActivationEnergy());
        meta("precursor", text);
      }
      std::vector<String> keys;
      s.getKeys(keys);
      for (const String& key : keys) meta(key, s.getMetaValue(key).toString());
      meta("peaks", std::to_string(s.size()));

      // Columns come as floats, then integers, then strings. The row loop below must keep this
      // order, or values end up under the wrong names.
      out << "mz\tintensity";
      for (const auto& a : s.getFloatArrays()) out << '\t' << tsvCell(a.getName());
      for (const auto& a : s.getIntegerArrays()) out << '\t' << tsvCell(a.getName());
      for (const auto& a : s.getStringArrays()) out << '\t' << tsvCell(a.getName());
      out << '\n';
      // Rows follow the peaks: values of an extra array beyond the last peak are not printed, and
      // a spectrum without peaks ends after the header line. The JSON form keeps such arrays
      // whole.
      for (std::size_t i = 0; i < s.size(); ++i)
      {
        out << num(s[i].getMZ()) << '\t' << num(s[i].getIntensity());
        // Extra arrays are as long as the peaks in sound files; a shorter one leaves cells empty.
        for (const auto& a : s.getFloatArrays()) out << '\t' << (i < a.size() ? num(a[i]) : "");
        for (const auto& a : s.getIntegerArrays()) out << '\t' << (i < a.size() ? std::to_string(a[i]) : "");
        for (const auto& a : s.getStringArrays()) out << '\t' << (i < a.size() ? tsvCell(a[i]) : "");
        out << '\n';
      }
      // Ids, names and meta values come from the file: nothing in them may act on the terminal.
      std::cout << Log::escapeControls(out.str());
    }

    // Holds the same facts as print(), but text goes in as it is: dump() escapes control
    // characters and, as run() calls it, replaces bytes that are not UTF-8.
    nlohmann::json toJson(const std::string& file, std::uint64_t index, const MSSpectrum<Peak1D>& s)
    {
      nlohmann::json j;
      j["file"] = file;
      j["index"] = index;
      j["native_id"] = s.getNativeID();
      j["ms_level"] = s.getMsLevel();
      j["retention_time_seconds"] = s.getRetentionTime();
      j["spectrum_type"] = typeName(s.getType());
      j["polarity"] = polarityName(s.getInstrumentSettings().getPolarity());
      nlohmann::json precursors = nlohmann::json::array();
      for (const Precursor& p : s.getPrecursors())
      {
        nlohmann::json q;
        q["mz"] = p.getMZ();
        // Unknown values are null, not 0.
        q["charge"] = p.getCharge() != 0 ? nlohmann::json(p.getCharge()) : nlohmann::json();
        q["intensity"] = p.getIntensity() != 0 ? nlohmann::json(p.getIntensity()) : nlohmann::json();
        // The key is left out when no target was given, while both offsets are written even when
        // 0.
        if (p.hasIsolationWindowTargetMZ()) q["isolation_window_target"] = p.getIsolationWindowTargetMZ();
        q["isolation_window_lower_offset"] = p.getIsolationWindowLowerOffset();
        q["isolation_window_upper_offset"] = p.getIsolationWindowUpperOffset();
        precursors.push_back(q);
      }
      j["precursors"] = precursors;
      // Made an object at once so that a spectrum without meta values gives {} and not null.
      // Values are stored as text, numbers included.
      nlohmann::json meta = nlohmann::json::object();
      std::vector<String> keys;
      s.getKeys(keys);
      for (const String& key : keys) meta[key] = s.getMetaValue(key).toString();
      j["meta_values"] = meta;
      std::vector<double> mz, intensity;
      mz.reserve(s.size());
      intensity.reserve(s.size());
      for (const Peak1D& p : s)
      {
        mz.push_back(p.getMZ());
        intensity.push_back(asWritten(p.getIntensity()));
      }
      j["mz"] = mz;
      j["intensity"] = intensity;
      // Kept in an object of their own, so an extra array named "mz" or "intensity" cannot
      // overwrite the peaks.
      nlohmann::json arrays = nlohmann::json::object();
      for (const auto& a : s.getFloatArrays())
      {
        std::vector<double> values;
        values.reserve(a.size());
        for (const float v : a) values.push_back(asWritten(v));
        arrays[a.getName()] = values;
      }
      for (const auto& a : s.getIntegerArrays()) arrays[a.getName()] = std::vector<std::int64_t>(a.begin(), a.end());
      for (const auto& a : s.getStringArrays()) arrays[a.getName()] = std::vector<std::string>(a.begin(), a.end());
      j["arrays"] = arrays;
      return j;
    }

    // The positions of the spectra asked for, in the order asked. A number that names no
    // spectrum is a failure; a range takes what it finds.
    std::vector<std::uint64_t> positions(const SpectrumOptions& o, const IndexedMzMLFile& idx, std::uint64_t count)
    {
      // Filled from indexes, then scans, then ids; the options exclude each other, so one of the
      // three loops has work. Repeats are not removed: the same id given twice is read and printed
      // twice.
      std::vector<std::uint64_t> found;
      for (const NumberList::Range& r : o.indexes.ranges)
      {
        // Applies to ranges too: with 100 spectra, 98-200 gives 98 and 99, but 100-200 fails. It
        // also stops every request on an empty file, so `count - 1` below cannot wrap around.
        if (r.lo >= count)
          throw Failure("no spectrum number " + std::to_string(r.lo) + " in '" + o.file + "' (it holds " +
                        std::to_string(count) + ", numbered from 0)");
        for (std::uint64_t i = r.lo; i <= std::min(r.hi, count - 1); ++i) found.push_back(i);
      }
      for (const NumberList::Range& r : o.scans.ranges)
      {
        // A single number is looked up and must exist. A range goes on to the loop below, where
        // finding nothing is no failure.
        if (r.single())
        {
          const int at = idx.findSpectrumByScanNumber(r.lo);
          if (at < 0) throw Failure("no spectrum with scan number " + std::to_string(r.lo) + " in '" + o.file + "'");
          // The cast is right only after the check for a negative result, which means not found.
          found.push_back(std::uint64_t(at));
          continue;
        }
        // Goes through the native ids of the whole file once per range, so matches come in file
        // order, not by scan number.
        for (std::uint64_t i = 0; i < count; ++i)
        {
          // A negative result means the id has no usable scan number. It must be ruled out before
          // the cast, since -1 would become the largest 64-bit value and pass the lower bound.
          const long long scan = IndexedMzMLFile::scanNumberOf(idx.getSpectrumNativeId(int(i)));
          if (scan >= 0 && std::uint64_t(scan) >= r.lo && std::uint64_t(scan) <= r.hi) found.push_back(i);
        }
      }
      for (const std::string& id : o.ids)
      {
        const int at = idx.findSpectrumByNativeId(id);
        if (at < 0) throw Failure("no spectrum with native id '" + id + "' in '" + o.file + "'");
        found.push_back(std::uint64_t(at));
      }
      return found;
    }

    int run(const SpectrumOptions& o)
    {
      // The path is what gets opened; messages and output keep o.file, the name the user typed.
      const std::string path = readablePath(o.file);
      requireInput(path);
      OnDiscMSExperiment<> experiment;
      // Each spectrum is kept with its index, because the index is printed too. Memory grows with
      // the number asked for, the price of writing nothing until all are read.
      std::vector<std::pair<std::uint64_t, MSSpectrum<Peak1D>>> spectra;
      try
      {
        // No metadata of the whole run: each spectrum is read whole from its own element.
        if (!experiment.openFile(path, true)) throw Failure("cannot read '" + o.file + "': not a readable mzML file");
        for (const std::uint64_t index : positions(o, experiment.getIndex(), experiment.getNrSpectra()))
          spectra.emplace_back(index, experiment.readSpectrum(index));
      }
      catch (const Failure&)
      {
        // A Failure already has its message for the user, so it passes unchanged; other exceptions
        // are worded by readFailure below.
        throw;
      }
      catch (const std::exception& e)
      {
        throw readFailure(o.file, e);
      }
      if (o.common.json)
      {
        nlohmann::json all = nlohmann::json::array();
        for (const auto& [index, spectrum] : spectra) all.push_back(toJson(o.file, index, spectrum));
        // The shape depends on the request, not on what was found: a scan range that matches one
        // spectrum still gives an array. at(0) has an element whenever one() holds, since a single
        // number or id that finds nothing has already thrown.
        std::cout << (o.one() ? all.at(0) : all).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
        return OK;
      }
      // A scan range without a match prints nothing and still returns OK; the JSON form prints an
      // empty array.
      for (std::size_t i = 0; i < spectra.size(); ++i)
      {
        if (i != 0) std::cout << '\n';
        print(o.file, spectra[i].first, spectra[i].second);
      }
      return OK;
    }
  }

  Subcommand addSpectrum(CLI::App& parent)
  {
    // CLI11 keeps references to these fields, and they are read again after parsing. The callback
    // and the returned function share ownership, so the options outlive this call.
    auto o = std::make_shared<SpectrumOptions>();
    CLI::App* app = parent.add_subcommand("spectrum", "Print one spectrum (metadata lines starting '# ', then the peaks "
                                                      "and extra arrays) as tab-separated text, read on disc.");
    app->add_option("FILE", o->file, "mzML file (- for standard input, kept in a temporary file while read)")->required();
    auto* index = app->add_option("--index", o->index_text, "positions of the spectra in the file, from 0: a number, "
                                                            "or a list of numbers and ranges, e.g. 0-9,20");
    // Each --id takes exactly one value, so in "--id scan=19 run.mzML" the file name is not taken
    // as a second id. TakeAll then gathers the values of repeated --id options.
    auto* id = app->add_option("--id", o->ids, "native id of the spectrum, e.g. 'scan=19'; may be repeated")
                 ->expected(1)
                 ->allow_extra_args(false)
                 ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* scan = app->add_option("--scan", o->scan_text, "scan numbers (the 'scan=N' of the native id): a number, or a "
                                                         "list as for --index");
    addCommonOptions(*app, o->common, "no warnings of the reader",
                     "print the spectrum as one JSON object (metadata, \"mz\", \"intensity\" and the extra "
                     "arrays); several as an array of them");
    app->footer(helpFooter({"varnel spectrum run.mzML --scan 1234", "varnel spectrum run.mzML --index 0-4 --json"}));
    // Together with the next line this covers all three pairs. The callback adds the other half of
    // the rule, that one of them must be given.
    index->excludes(id)->excludes(scan);
    id->excludes(scan);
    app->callback([o, index, id, scan] {
      if (index->count() + id->count() + scan->count() == 0)
        throw CLI::ParseError("exactly one of --index, --id and --scan is needed", CLI::ExitCodes::RequiredError);
      // An empty id names no spectrum: a usage error, not a search for a scan number.
      for (const std::string& text : o->ids)
        if (text.empty()) throw CLI::ValidationError("--id", "the native id is empty");
      // Only the list that was given is parsed. The other stays empty, and positions() then skips
      // its loop.
      if (index->count() != 0) o->indexes = parseNumberList(o->index_text, "--index");
      if (scan->count() != 0) o->scans = parseNumberList(o->scan_text, "--scan");
    });
    return {app, [o] { return run(*o); }};
  }
}
