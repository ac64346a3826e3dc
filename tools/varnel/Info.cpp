// varnel info FILE...: one summary per file, read from the bytes without a full load.
#include "Common.h"
#include "MzMLScan.h"
#include "Subcommands.h"

#include <varnel/core/concept/LogStream.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

namespace Varnel::Cli
{
  namespace
  {
    // Scans each named file with scanMzML and prints the resulting Summary, either as indented
    // text or as one element of a JSON array. run() drives the loop: text goes out file by file,
    // while JSON is gathered and written once after the last file. A file that fails is reported,
    // sets the exit status and does not stop the files after it. addInfo() binds the options to
    // the command line and returns run() as the action to call once they are parsed.
    struct InfoOptions
    {
      std::vector<std::string> files;
      CommonOptions common;
    };

    // Six significant digits for the text report: 1234.5678 becomes 1234.57, and 1234567 becomes
    // 1.23457e+06. The JSON report keeps the doubles themselves.
    std::string number(double v)
    {
      char text[64];
      std::snprintf(text, sizeof text, "%.6g", v);
      return text;
    }

    // The scan resets the level to 0 at each spectrum, so 0 stands for a spectrum without an MS
    // level term.
    std::string levelName(int level) { return level == 0 ? "no level" : "MS" + std::to_string(level); }

    // The other fields mean something only when `indexed` is set, as judgeIndex returns early
    // otherwise. Offsets and checksum are judged apart, so one can be right while the other is
    // wrong.
    std::string indexText(const IndexCheck& c)
    {
      if (!c.indexed) return "not indexed";
      std::string text = c.index_ok ? "indexed, offsets right" : "indexed, offsets WRONG";
      if (!c.has_checksum) text += ", no checksum";
      else text += c.checksum_ok ? ", SHA-1 checksum right" : ", SHA-1 checksum WRONG";
      return text;
    }

    // The report is built in memory first, because names and versions come from the document and
    // have to pass through escapeControls before they are printed.
    void printText(const std::string& file, const Summary& s)
    {
      std::ostringstream out;
      out << file << "\n";
      // A prefix test: 1.1.0 and 1.1.1 pass, 1.0.0 gets the note. The scan uses the same test
      // before it decodes m/z arrays.
      out << "  format:         " << (s.index.indexed ? "indexed mzML " : "mzML ") << s.version
          << (s.version.compare(0, 3, "1.1") == 0 ? "" : " (before 1.1.0: not read by this library)") << "\n";
      out << "  spectra:        " << s.spectra;
      if (!s.spectra_per_level.empty())
      {
        out << " (";
        // The separator goes before every entry but the first: 10 spectra of level 1 and 40 of
        // level 2 give " (MS1: 10, MS2: 40)".
        bool first = true;
        for (const auto& [level, n] : s.spectra_per_level)
        {
          out << (first ? "" : ", ") << levelName(level) << ": " << n;
          first = false;
        }
        out << ")";
      }
      out << "\n";
      out << "  chromatograms:  " << s.chromatograms;
      if (!s.chromatogram_types.empty())
      {
        out << " (";
        bool first = true;
        for (const auto& [type, n] : s.chromatogram_types)
        {
          out << (first ? "" : ", ") << type << ": " << n;
          first = false;
        }
        out << ")";
      }
      out << "\n";
      // The flag decides, not the values, since 0 is a valid time. The scan has already turned
      // minutes into seconds.
      out << "  retention time: " << (s.has_rt ? number(s.rt_min) + " - " + number(s.rt_max) + " s" : "not given") << "\n";
      out << "  m/z:            " << (s.has_mz ? number(s.mz_min) + " - " + number(s.mz_max) : "not given") << "\n";
      // The sum of the spectra's defaultArrayLength attributes; chromatogram points are not
      // counted.
      out << "  peaks:          " << s.peaks << "\n";
      out << "  instrument:     ";
      for (std::size_t i = 0; i < s.instrument_models.size(); ++i) out << (i ? ", " : "") << s.instrument_models[i];
      if (s.instrument_models.empty()) out << "not given";
      out << "\n";
      for (const std::string& line : s.software) out << "  software:       " << line << "\n";
      for (const std::string& line : s.processing) out << "  processing:     " << line << "\n";
      // Owner, name and encoding together form the key, so the same array stored in two encodings
      // gives two lines.
      for (const auto& [kind, n] : s.arrays)
        out << "  array:          " << kind.owner << " " << kind.name << ": " << kind.encoding << " (" << n << ")\n";
      out << "  index:          " << indexText(s.index) << "\n";
      std::cout << Log::escapeControls(out.str());
    }

    nlohmann::json toJson(const std::string& file, const Summary& s)
    {
      nlohmann::json j;
      j["file"] = file;
      j["version"] = s.version;
      j["indexed"] = s.index.indexed;
      j["spectra"] = s.spectra;
      nlohmann::json levels = nlohmann::json::object();
      // JSON keys must be strings: level 2 becomes "2", level 0 "none".
      for (const auto& [level, n] : s.spectra_per_level) levels[level == 0 ? "none" : std::to_string(level)] = n;
      j["spectra_per_ms_level"] = levels;
      j["chromatograms"] = s.chromatograms;
      j["chromatogram_types"] = s.chromatogram_types;
      // A missing range is null, so the key is present either way and cannot be mistaken for a
      // range of 0 to 0.
      j["retention_time_seconds"] = s.has_rt ? nlohmann::json{{"min", s.rt_min}, {"max", s.rt_max}} : nlohmann::json();
      j["mz"] = s.has_mz ? nlohmann::json{{"min", s.mz_min}, {"max", s.mz_max}} : nlohmann::json();
      j["peaks"] = s.peaks;
      j["instrument_models"] = s.instrument_models;
      j["software"] = s.software;
      j["processing"] = s.processing;
      j["file_content"] = s.file_content;
      nlohmann::json arrays = nlohmann::json::array();
      for (const auto& [kind, n] : s.arrays)
        arrays.push_back({{"owner", kind.owner}, {"name", kind.name}, {"encoding", kind.encoding}, {"count", n}});
      j["arrays"] = arrays;
      nlohmann::json index;
      index["indexed"] = s.index.indexed;
      if (s.index.indexed)
      {
        index["offsets_right"] = s.index.index_ok;
        // Three outcomes: true, false, or null when the document has no checksum.
        index["checksum"] = s.index.has_checksum ? nlohmann::json(s.index.checksum_ok) : nlohmann::json();
        nlohmann::json problems = nlohmann::json::array();
        // Offset problems are capped by judgeIndex: 25 of them arrive as 20 entries and one saying
        // "... and 5 more index problems".
        for (const IndexProblem& p : s.index.problems) problems.push_back(p.text);
        index["problems"] = problems;
      }
      j["index"] = index;
      return j;
    }

    int run(const InfoOptions& o)
    {
      // Fetched before the loop, outside the try: a vocabulary that fails to load ends the command
      // instead of being reported against each file.
      const ControlledVocabulary& cv = vocabulary();
      int status = OK;
      nlohmann::json all = nlohmann::json::array();
      bool first = true;
      for (const std::string& file : o.files)
      {
        Summary s;
        try
        {
          const std::string path = readablePath(file);
          requireInput(path);
          s = scanMzML(path, cv);
          // The scan accepts other documents without complaint; root stays empty when it met
          // neither an mzML nor an indexedmzML element.
          if (s.root.empty()) throw Failure("cannot read '" + file + "': not an mzML document");
        }
        catch (const Failure& e)
        {
          message(e.what());
          status = FAILURE;
          // A report for machines names the files it could not read too, with the reason.
          if (o.common.json) all.push_back({{"file", file}, {"error", e.what()}});
          continue;
        }
        catch (const std::exception& e)
        {
          // Other exceptions, such as the scan's runtime_error for externally stored arrays, get
          // the file name through readFailure.
          const Failure failure = readFailure(file, e);
          message(failure.what());
          status = FAILURE;
          if (o.common.json) all.push_back({{"file", file}, {"error", failure.what()}});
          continue;
        }
        if (o.common.json) all.push_back(toJson(file, s));
        else
        {
          if (!first) std::cout << "\n";
          printText(file, s);
        }
        // Reached only by files that were read, so a failed first file leaves no blank line at the
        // top.
        first = false;
      }
      // Bytes that are not UTF-8 (a document mislabelled) become U+FFFD rather than end the report.
      if (o.common.json) std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
      return status;
    }
  }

  Subcommand addInfo(CLI::App& parent)
  {
    // Shared with the returned lambda, because parsing fills the options after this function has
    // returned.
    auto o = std::make_shared<InfoOptions>();
    CLI::App* app = parent.add_subcommand("info", "Summarise mzML files: version, spectra per MS level, ranges, "
                                                  "instrument, software, array encodings, index and checksum.");
    app->add_option("FILE", o->files, "mzML files (.mzML or .mzML.gz; - for standard input)")->required();
    addCommonOptions(*app, o->common, "no warnings of the reader",
                     "print the summaries as one JSON array; a file that cannot be read is an object with "
                     "\"file\" and \"error\"");
    app->footer(helpFooter({"varnel info run.mzML", "varnel info --json runs/*.mzML > summary.json",
                            "gunzip -c run.mzML.gz | varnel info -"}));
    return {app, [o] { return run(*o); }};
  }
}
