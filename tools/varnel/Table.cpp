// varnel table FILE: one row per spectrum (native id, index, level, retention time, precursor,
// total ion current, base peak, peaks), as tab-separated text or JSON.
#include "Common.h"
#include "Subcommands.h"
#include "TextOutput.h"

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/RunTable.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>
#include <memory>

namespace Varnel::Cli
{
  namespace
  {
    // Reads an mzML file in one pass and prints a row per spectrum. MzMLFile hands each spectrum
    // to ProgressTableConsumer, which moves the progress line and lets its base class add to the
    // RunTable. Once reading has succeeded, run() prints the table as tab-separated text or JSON,
    // so a failed read leaves no partial table.
    struct TableOptions
    {
      std::string file;
      CommonOptions common;
    };

    // The table's consumer, drawing the progress line as the spectra come.
    class ProgressTableConsumer : public RunTableConsumer
    {
    public:
      ProgressTableConsumer(RunTable& table, Progress& progress) : RunTableConsumer(table), progress_(progress) {}
      void consumeSpectrum(SpectrumType& spectrum) override
      {
        progress_.update();
        RunTableConsumer::consumeSpectrum(spectrum);
      }

    private:
      // Not owned: the Progress must outlive the consumer, so run() declares it first.
      Progress& progress_;
    };

    // The header order, which the cells in printTsv() must follow. printJson() spells the same
    // names itself, so a renamed column has to change in both places.
    const char* const kColumns[] = {"native_id", "index", "ms_level", "rt", "precursor_mz", "charge",
                                    "tic", "base_peak_mz", "base_peak_intensity", "peaks"};

    void printTsv(const RunTable& t)
    {
      std::string out;
      // The text is empty only before the first name, so every later name gets a tab in front.
      for (const char* column : kColumns) out += std::string(out.empty() ? "" : "\t") + column;
      out += '\n';
      // Unknown values are empty cells (a missing precursor or base peak, an unknown charge).
      for (std::size_t i = 0; i < t.size(); ++i)
      {
        out += tsvCell(t.native_id[i]) + '\t' + std::to_string(t.index[i]) + '\t' + std::to_string(t.ms_level[i]) + '\t' +
               number(t.rt[i]) + '\t' + number(t.precursor_mz[i]) + '\t' + (t.charge[i] ? std::to_string(t.charge[i]) : "") +
               '\t' + number(t.tic[i]) + '\t' + number(t.base_peak_mz[i]) + '\t' + number(t.base_peak_intensity[i]) + '\t' +
               std::to_string(t.peaks[i]) + '\n';
        // Writes out and clears the text once it passes 65536 bytes; what remains after the last
        // row is written below the loop.
        writeWhenLarge(out);
      }
      std::cout << out;
    }

    // JSON has no NaN, the table's mark for an unknown value.
    nlohmann::json orNull(double v) { return std::isnan(v) ? nlohmann::json() : nlohmann::json(v); }

    void printJson(const std::string& file, const RunTable& t)
    {
      // Unlike the text form, all rows are held in memory until the document is written.
      nlohmann::json rows = nlohmann::json::array();
      for (std::size_t i = 0; i < t.size(); ++i)
      {
        rows.push_back({{"native_id", t.native_id[i]},
                        {"index", t.index[i]},
                        {"ms_level", t.ms_level[i]},
                        {"rt", t.rt[i]},
                        {"precursor_mz", orNull(t.precursor_mz[i])},
                        {"charge", t.charge[i] ? nlohmann::json(t.charge[i]) : nlohmann::json()},
                        {"tic", t.tic[i]},
                        {"base_peak_mz", orNull(t.base_peak_mz[i])},
                        {"base_peak_intensity", orNull(t.base_peak_intensity[i])},
                        {"peaks", t.peaks[i]}});
      }
      const nlohmann::json doc = {{"file", file}, {"spectra", std::move(rows)}};
      writeJson(doc);
    }

    int run(const TableOptions& o)
    {
      // Declared outside the reading step because it is printed after that step ends.
      RunTable table;
      const int status = readOrFail(o.file, [&] {
        requireInput(o.file);
        Progress progress("reading", o.file, o.common.quiet);
        ProgressTableConsumer consumer(table, progress);
        MzMLFile file;
        file.transform(o.file, &consumer, false, true);
        progress.finish();
        return OK;
      });
      // readOrFail has already printed the message, and the table may be half filled, so nothing
      // more is written.
      if (status != OK) return status;
      if (o.common.json) printJson(o.file, table);
      else printTsv(table);
      // Flushes, so a failed write, such as to a full disk, ends in FAILURE rather than OK.
      return finishOutput();
    }
  }

  Subcommand addTable(CLI::App& parent)
  {
    auto o = std::make_shared<TableOptions>();
    CLI::App* app = parent.add_subcommand(
      "table", "Print one row per spectrum: native_id, index, ms_level, rt (seconds), precursor_mz, charge, tic, "
               "base_peak_mz, base_peak_intensity, peaks; tab-separated, unknown values as empty cells.");
    app->add_option("FILE", o->file, "mzML file")->required();
    addCommonOptions(*app, o->common, "no warnings of the reader",
                     "print {\"file\", \"spectra\": [one object per spectrum]}, unknown values as null");
    app->footer(helpFooter({"varnel table run.mzML > run.tsv"}));
    return {app, [o] { return run(*o); }};
  }
}
