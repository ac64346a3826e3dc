// varnel chromatogram FILE (--id ID | --index N): one chromatogram the file stores, read on
// disc through the offset index, as tab-separated text or JSON.
#include "Common.h"
#include "Subcommands.h"
#include "TextOutput.h"

#include <varnel/core/metadata/CVTermTables.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

namespace Varnel::Cli
{
  namespace
  {
    // Looks up a single chromatogram by position or native id and prints it. The command line is
    // parsed into a shared options object, whose checks leave exactly one of the two selectors
    // set, and the run relies on that. It turns either selector into a position within the file's
    // count, loads that chromatogram inside the guarded reading step, and starts printing only
    // once reading has succeeded. A selector that matches nothing ends with the usage status and a
    // message instead of output.
    struct ChromatogramOptions
    {
      std::string file;
      // -1 means the option was not given; its check refuses negative numbers, so a user cannot
      // enter this value, and run() takes 0 or more as the choice of --index.
      std::int64_t index = -1;
      std::string id;
      CommonOptions common;
    };

    // "it has 3: 'TIC', 'a', 'b'": the first few ids, so that a mistyped one can be put right.
    std::string someIds(const IndexedMzMLFile& index)
    {
      // The count is capped at five ids when listed, but the message still gives the full number:
      // seven chromatograms give "it has 7: " with five ids and then ", ...".
      const int count = static_cast<int>(index.getNrChromatograms());
      if (count == 0) return "it has none";
      std::string known;
      for (int i = 0; i < std::min(count, 5); ++i) known += (i ? ", '" : "'") + index.getChromatogramNativeId(i) + "'";
      if (count > 5) known += ", ...";
      return "it has " + std::to_string(count) + ": " + known;
    }

    void printTsv(const MSChromatogram<>& c)
    {
      std::string out = "rt\tintensity\n";
      for (const ChromatogramPeak& p : c) out += number(p.getRT()) + '\t' + number(p.getIntensity()) + '\n';
      std::cout << out;
    }

    void printJson(const std::string& file, std::uint64_t index, const MSChromatogram<>& c)
    {
      std::vector<double> rt, intensity;
      for (const ChromatogramPeak& p : c) rt.push_back(p.getRT()), intensity.push_back(p.getIntensity());
      // A type that has no row in the table is written as null, not left out, so the key is
      // present in the object either way.
      const CVTermRow* type = CVTermTables::chromatogramType().find(c.getChromatogramType());
      // An m/z that is not above 0 counts as unset and becomes null, so a reader of the JSON does
      // not take 0 for a measured value.
      const auto mz = [](const auto& item) { return item.getMZ() > 0 ? nlohmann::json(item.getMZ()) : nlohmann::json(); };
      const nlohmann::json doc = {{"file", file},
                                  {"index", index},
                                  {"native_id", c.getNativeID()},
                                  {"type", type ? nlohmann::json(type->name) : nlohmann::json()},
                                  {"precursor_mz", mz(c.getPrecursor())},
                                  {"product_mz", mz(c.getProduct())},
                                  {"rt", rt},
                                  {"intensity", intensity}};
      writeJson(doc);
    }

    int run(const ChromatogramOptions& o)
    {
      OnDiscMSExperiment<> experiment;
      std::uint64_t at = 0;
      MSChromatogram<> chromatogram;
      // The lambda only reads and selects; its status comes back here, so nothing has reached
      // standard output when reading fails.
      const int status = readOrFail(o.file, [&] {
        // Comes before openFile so that a missing or unreadable file is reported with the system's
        // reason rather than as a file that is not mzML.
        requireInput(o.file);
        if (!experiment.openFile(o.file)) throw Failure("cannot read '" + o.file + "': not a readable mzML file");
        const IndexedMzMLFile& index = experiment.getIndex();
        const std::uint64_t count = index.getNrChromatograms();
        if (o.index >= 0)
        {
          // The cast is sound because this branch has o.index at 0 or more. With 3 chromatograms,
          // 2 is the last position accepted and 3 is a usage error.
          if (static_cast<std::uint64_t>(o.index) >= count)
          {
            message("no chromatogram number " + std::to_string(o.index) + " in '" + o.file + "' (it holds " +
                    std::to_string(count) + ", numbered from 0)");
            return USAGE;
          }
          at = static_cast<std::uint64_t>(o.index);
        }
        else
        {
          // The count itself stands for "not found", being one past the last position. The loop
          // stops at the first match, so of several equal ids the first is taken, and a file with
          // none falls straight through to the message.
          at = count;
          for (std::uint64_t i = 0; i < count && at == count; ++i)
            if (index.getChromatogramNativeId(static_cast<int>(i)) == o.id) at = i;
          if (at == count)
          {
            message("no chromatogram with id '" + o.id + "' in '" + o.file + "' (" + someIds(index) + ")");
            return USAGE;
          }
        }
        chromatogram = experiment.getChromatogram(at);
        return OK;
      });
      if (status != OK) return status;
      if (o.common.json) printJson(o.file, at, chromatogram);
      else printTsv(chromatogram);
      return finishOutput();
    }
  }

  Subcommand addChromatogram(CLI::App& parent)
  {
    // The parser keeps references to these fields, and both lambdas below hold the pointer, so the
    // options outlive this function.
    auto o = std::make_shared<ChromatogramOptions>();
    CLI::App* app = parent.add_subcommand(
      "chromatogram", "Print one chromatogram the file stores (a TIC, an SRM transition, ...) as tab-separated "
                      "'rt intensity', retention times in seconds, read on disc.");
    app->add_option("FILE", o->file, "mzML file")->required();
    auto* id = app->add_option("--id", o->id, "native id of the chromatogram, e.g. 'TIC'");
    auto* index = app->add_option("--index", o->index, "position of the chromatogram in the file, from 0")
                    ->check(atLeast(0));
    addCommonOptions(*app, o->common, "no warnings of the reader",
                     "print {\"file\", \"index\", \"native_id\", \"type\", \"precursor_mz\", "
                     "\"product_mz\", \"rt\": [...], \"intensity\": [...]}");
    app->footer(helpFooter({"varnel chromatogram run.mzML --id TIC > tic.tsv"}));
    id->excludes(index);
    app->callback([o, id, index] {
      // Mainly catches the case where neither option is given, which excludes() lets pass.
      if (id->count() + index->count() != 1)
        throw CLI::ParseError("exactly one of --id and --index is needed", CLI::ExitCodes::RequiredError);
      if (id->count() != 0 && o->id.empty()) throw CLI::ValidationError("--id", "the native id is empty");
    });
    return {app, [o] { return run(*o); }};
  }
}
