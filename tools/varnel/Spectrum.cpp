// varnel spectrum FILE (--index N | --id NATIVEID | --scan N): one spectrum, read on disc
// through the offset index, as tab-separated text.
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
    struct SpectrumOptions
    {
      std::string file;
      std::int64_t index = -1;
      std::string id;
      std::int64_t scan = -1;
      bool by_id = false;
      CommonOptions common;
    };

    // Shortest text that reads back as the same number.
    std::string num(double v)
    {
      char text[32];
      const auto r = std::to_chars(text, text + sizeof text, v);
      return std::string(text, r.ptr);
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

    std::string tsvCell(std::string text)
    {
      for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
      return text;
    }

    void print(const std::string& file, std::uint64_t index, const MSSpectrum<Peak1D>& s)
    {
      std::ostringstream out;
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
        if (p.getCharge() != 0) text += ", charge " + std::to_string(p.getCharge());
        if (p.getIntensity() != 0) text += ", intensity " + num(p.getIntensity());
        // The offsets are from the window's target, which need not be the selected ion's m/z
        // (DIA windows, ion mobility runs): the target and the range isolated say it plainly.
        if (p.hasIsolationWindowTargetMZ()) text += ", isolation window target " + num(p.getIsolationWindowTargetMZ());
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

      out << "mz\tintensity";
      for (const auto& a : s.getFloatArrays()) out << '\t' << tsvCell(a.getName());
      for (const auto& a : s.getIntegerArrays()) out << '\t' << tsvCell(a.getName());
      for (const auto& a : s.getStringArrays()) out << '\t' << tsvCell(a.getName());
      out << '\n';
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
        if (p.hasIsolationWindowTargetMZ()) q["isolation_window_target"] = p.getIsolationWindowTargetMZ();
        q["isolation_window_lower_offset"] = p.getIsolationWindowLowerOffset();
        q["isolation_window_upper_offset"] = p.getIsolationWindowUpperOffset();
        precursors.push_back(q);
      }
      j["precursors"] = precursors;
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
        intensity.push_back(p.getIntensity());
      }
      j["mz"] = mz;
      j["intensity"] = intensity;
      nlohmann::json arrays = nlohmann::json::object();
      for (const auto& a : s.getFloatArrays()) arrays[a.getName()] = std::vector<float>(a.begin(), a.end());
      for (const auto& a : s.getIntegerArrays()) arrays[a.getName()] = std::vector<int>(a.begin(), a.end());
      for (const auto& a : s.getStringArrays()) arrays[a.getName()] = std::vector<std::string>(a.begin(), a.end());
      j["arrays"] = arrays;
      return j;
    }

    int run(const SpectrumOptions& o)
    {
      const std::string path = readablePath(o.file);
      requireInput(path);
      OnDiscMSExperiment<> experiment;
      MSSpectrum<Peak1D> spectrum;
      std::uint64_t index = 0;
      try
      {
        // No metadata of the whole run: the spectrum is read whole from its own element.
        if (!experiment.openFile(path, true)) throw Failure("cannot read '" + o.file + "': not a readable mzML file");
        const IndexedMzMLFile& idx = experiment.getIndex();
        if (o.index >= 0)
        {
          if (static_cast<std::uint64_t>(o.index) >= experiment.getNrSpectra())
            throw Failure("no spectrum number " + std::to_string(o.index) + " in '" + o.file + "' (it holds " +
                          std::to_string(experiment.getNrSpectra()) + ", numbered from 0)");
          index = static_cast<std::uint64_t>(o.index);
          spectrum = experiment.readSpectrum(index);
        }
        else if (o.by_id)
        {
          const int found = idx.findSpectrumByNativeId(o.id);
          if (found < 0) throw Failure("no spectrum with native id '" + o.id + "' in '" + o.file + "'");
          index = static_cast<std::uint64_t>(found);
          spectrum = experiment.getSpectrumByNativeId(o.id);
        }
        else
        {
          const int found = idx.findSpectrumByScanNumber(static_cast<std::uint64_t>(o.scan));
          if (found < 0) throw Failure("no spectrum with scan number " + std::to_string(o.scan) + " in '" + o.file + "'");
          index = static_cast<std::uint64_t>(found);
          spectrum = experiment.getSpectrumByScanNumber(static_cast<std::uint64_t>(o.scan));
        }
      }
      catch (const Failure&)
      {
        throw;
      }
      catch (const std::exception& e)
      {
        throw readFailure(o.file, e);
      }
      if (o.common.json)
        std::cout << toJson(o.file, index, spectrum).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
      else print(o.file, index, spectrum);
      return OK;
    }
  }

  Subcommand addSpectrum(CLI::App& parent)
  {
    auto o = std::make_shared<SpectrumOptions>();
    CLI::App* app = parent.add_subcommand("spectrum", "Print one spectrum (metadata lines starting '# ', then the peaks "
                                                      "and extra arrays) as tab-separated text, read on disc.");
    app->add_option("FILE", o->file, "mzML file (- for standard input, kept in a temporary file while read)")->required();
    auto* index = app->add_option("--index", o->index, "position of the spectrum in the file, from 0")->check(atLeast(0));
    auto* id = app->add_option("--id", o->id, "native id of the spectrum, e.g. 'scan=19'");
    auto* scan = app->add_option("--scan", o->scan, "scan number (the 'scan=N' of the native id)")->check(atLeast(0));
    addCommonOptions(*app, o->common, "no warnings of the reader",
                     "print the spectrum as one JSON object (metadata, \"mz\", \"intensity\" and the extra arrays)");
    app->footer(helpFooter({"varnel spectrum run.mzML --scan 1234", "varnel spectrum run.mzML --index 0 --json"}));
    index->excludes(id)->excludes(scan);
    id->excludes(scan);
    app->callback([o, index, id, scan] {
      if (index->count() + id->count() + scan->count() != 1)
        throw CLI::ParseError("exactly one of --index, --id and --scan is needed", CLI::ExitCodes::RequiredError);
      // An empty id names no spectrum: a usage error, not a search for a scan number.
      if (id->count() != 0 && o->id.empty()) throw CLI::ValidationError("--id", "the native id is empty");
      o->by_id = id->count() != 0;
    });
    return {app, [o] { return run(*o); }};
  }
}
