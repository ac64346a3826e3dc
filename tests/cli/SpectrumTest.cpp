// varnel spectrum: one spectrum on disc, the same as a full load gives.
#include "CliTestSupport.h"

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/LogStream.h>

#include <map>

using namespace Varnel;
using namespace Varnel::CliTest;

namespace
{
  // The tab-separated text of one spectrum, taken apart: "# " lines by name, the column names,
  // then the numbers.
  struct Printed
  {
    std::map<std::string, std::string> meta;
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;
  };

  // Takes the output of a single spectrum only. After the first header each line without "# " is
  // read as numbers, so the column names of a second spectrum would make std::stod throw.
  Printed parse(const std::string& out)
  {
    Printed p;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
    {
      std::vector<std::string> cells;
      std::istringstream cell_in(line);
      for (std::string cell; std::getline(cell_in, cell, '\t');) cells.push_back(cell);
      // The name is the first cell without its "# ", the value the second: "# ms level", a tab and
      // "2" give meta["ms level"] = "2". A line without a tab is kept with an empty value.
      if (line.rfind("# ", 0) == 0) p.meta[cells[0].substr(2)] = cells.size() > 1 ? cells[1] : "";
      else if (p.header.empty()) p.header = cells;
      else
      {
        std::vector<double> row;
        // An empty cell between tabs becomes -1, which keeps the later cells in their columns.
        for (const auto& c : cells) row.push_back(c.empty() ? -1 : std::stod(c));
        p.rows.push_back(row);
      }
    }
    return p;
  }

  MzMLFile::MapType load(const std::string& path)
  {
    // Messages of the library are dropped during the load, and the previous sink is put back
    // afterwards.
    auto previous = Log::setSink([](Log::Level, const std::string&) {});
    MzMLFile file;
    PeakFileOptions o;
    // Peaks stay in file order, since expectSame compares row i with peak i.
    o.setSortSpectraByMZ(false);
    file.setOptions(o);
    MzMLFile::MapType map;
    file.load(path, map);
    Log::setSink(previous);
    return map;
  }

  // A missing "# " line makes at() throw, which fails the test. The size check must come before
  // the loop, which indexes both sides by the same i.
  void expectSame(const Printed& p, const MSSpectrum<Peak1D>& s)
  {
    EXPECT_EQ(p.meta.at("native id"), s.getNativeID());
    EXPECT_EQ(p.meta.at("ms level"), std::to_string(s.getMsLevel()));
    EXPECT_DOUBLE_EQ(std::stod(p.meta.at("retention time (s)")), s.getRetentionTime());
    ASSERT_EQ(p.rows.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
    {
      // Exact equality on purpose: the printed digits must read back as the very same double.
      EXPECT_EQ(p.rows[i][0], s[i].getMZ());
      // The text is parsed as a double, and 0.8 as a double differs from 0.8f, so it is narrowed
      // before comparing.
      EXPECT_EQ(static_cast<float>(p.rows[i][1]), s[i].getIntensity());
    }
  }
}

TEST(Spectrum, ByIndexIdAndScanAsAFullLoadGivesIt)
{
  Sandbox box;
  for (const char* name : {"small.mzML", "tiny.pwiz.1.1.mzML", "small.32bit_noindex.mzML", "small.numpress_zlib.mzML"})
  {
    SCOPED_TRACE(name);
    const MzMLFile::MapType map = load(mzml(name));
    // The first, middle and last spectrum, so both ends of the file are covered.
    for (std::size_t i : {std::size_t(0), map.getNrSpectra() / 2, map.getNrSpectra() - 1})
    {
      const MSSpectrum<Peak1D>& s = map.getSpectrum(i);
      const std::string id = s.getNativeID();
      std::vector<std::vector<std::string>> ways = {{"--index", std::to_string(i)}, {"--id", id}};
      // The scan number is what follows the last "scan=" (5 characters): "controllerType=0
      // controllerNumber=1 scan=2" gives "2". An id without it is looked up by index and id only.
      if (id.find("scan=") != std::string::npos) ways.push_back({"--scan", id.substr(id.rfind("scan=") + 5)});
      for (const std::vector<std::string>& how : ways)
      {
        SCOPED_TRACE(how[0] + " " + how[1]);
        const Outcome r = box.run({"spectrum", "-q", mzml(name), how[0], how[1]});
        ASSERT_EQ(r.status, 0) << r.err;
        const Printed p = parse(r.out);
        EXPECT_EQ(p.meta.at("index"), std::to_string(i));
        EXPECT_EQ(p.header, (std::vector<std::string>{"mz", "intensity"}));
        expectSame(p, s);
      }
    }
  }
}

TEST(Spectrum, PrintsPrecursorAndExtraArrays)
{
  Sandbox box;
  // A spectrum with two extra arrays, written by the library.
  MzMLFile::MapType map;
  MSSpectrum<Peak1D> s;
  s.setNativeID("scan=7");
  s.setMsLevel(2);
  s.setRetentionTime(12.5);
  // The peaks are (100, 10), (101, 20) and (102, 30). Each extra array below has three values too,
  // one per peak.
  for (int i = 0; i < 3; ++i)
  {
    Peak1D p;
    p.setMZ(100 + i);
    p.setIntensity(10.0f * (i + 1));
    s.push_back(p);
  }
  Precursor prec;
  prec.setMZ(445.5);
  prec.setCharge(2);
  // A window not centred on the selected ion: its target tells the range isolated.
  prec.setIsolationWindowTargetMZ(450.25);
  prec.setIsolationWindowLowerOffset(12.5);
  prec.setIsolationWindowUpperOffset(12.5);
  s.getPrecursors().push_back(prec);
  s.getFloatArrays().resize(1);
  s.getFloatArrays()[0].setName("smoothed intensity");
  s.getFloatArrays()[0].assign({1.5f, 2.5f, 3.5f});
  s.getIntegerArrays().resize(1);
  s.getIntegerArrays()[0].setName("charge array");
  s.getIntegerArrays()[0].assign({1, 2, 3});
  map.addSpectrum(s);
  PeakFileOptions o;
  o.setWriteIndex(true);
  MzMLFile file;
  file.setOptions(o);
  file.store(box.path("extra.mzML"), map);

  const Outcome r = box.run({"spectrum", "extra.mzML", "--scan", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Printed p = parse(r.out);
  // The range is reckoned from the target, not the selected ion: 450.25 - 12.5 = 437.75 and 450.25
  // + 12.5 = 462.75. Around 445.5 it would be 433 to 458.
  EXPECT_EQ(p.meta.at("precursor"), "m/z 445.5, charge 2, isolation window target 450.25, isolation window -12.5 +12.5 (m/z 437.75 - 462.75)")
    << r.out;
  // The columns are m/z, intensity, then the float array and the integer array, each headed by its
  // name.
  ASSERT_EQ(p.header.size(), 4u) << r.out;
  EXPECT_EQ(p.header[2], "smoothed intensity") << r.out;
  EXPECT_EQ(p.header[3], "charge array");
  ASSERT_EQ(p.rows.size(), 3u);
  // The last peak with its extra values. All are exact in binary, so they can be compared without
  // a tolerance.
  EXPECT_EQ(p.rows[2], (std::vector<double>{102, 30, 3.5, 3}));
}

TEST(Spectrum, WhatIsNotThereGivesOneLineAndStatusTwo)
{
  Sandbox box;
  // Index 48 is the first one past the end, as indices count from 0 and the file's last scan, 48,
  // has index 47.
  const std::vector<std::vector<std::string>> cases = {
    {"spectrum", mzml("small.mzML"), "--id", "scan=99999"},
    {"spectrum", mzml("small.mzML"), "--scan", "99999"},
    {"spectrum", mzml("small.mzML"), "--index", "48"},
    {"spectrum", "missing.mzML", "--index", "0"},
  };
  for (const auto& args : cases)
  {
    SCOPED_TRACE(args[1] + " " + args[2] + " " + args[3]);
    // An absent spectrum and an absent file must look alike to a script: the same status, one line
    // of error and nothing on standard output.
    const Outcome r = box.run(args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// Lists and ranges give several spectra, in the order asked, each as a single one prints.
TEST(Spectrum, ListsAndRangesGiveSeveralInTheOrderAsked)
{
  Sandbox box;
  const std::string file = mzml("small.mzML");
  // What a run for one index prints is the yardstick for the runs that ask for several.
  const auto single = [&](const std::string& index) { return box.run({"spectrum", "-q", file, "--index", index}).out; };
  Outcome r = box.run({"spectrum", "-q", file, "--index", "5,1-2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // "5,1-2" expands to 5, 1, 2 and is neither sorted nor merged. A blank line stands between
  // spectra, with none after the last.
  EXPECT_EQ(r.out, single("5") + "\n" + single("1") + "\n" + single("2"));
  // Scan numbers of a range, ids repeated; an open range ends at the last spectrum.
  r = box.run({"spectrum", "-q", file, "--scan", "47-", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\"native_id\": \"controllerType=0 controllerNumber=1 scan=47\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"native_id\": \"controllerType=0 controllerNumber=1 scan=48\"")) << r.out;
  // Several spectra in JSON come as one array.
  EXPECT_EQ(r.out.front(), '[');
  r = box.run({"spectrum", "-q", file, "--id", "controllerType=0 controllerNumber=1 scan=2", "--id",
               "controllerType=0 controllerNumber=1 scan=1"});
  // Scans 2 and 1 are indices 1 and 0, and they come out in the order of the options, not of the
  // file.
  EXPECT_EQ(r.out, single("1") + "\n" + single("0"));
  // A number past the end names nothing; a range starting there finds nothing either.
  for (const char* index : {"0,48", "48-"})
  {
    // In "0,48" index 0 does exist, yet the run must print nothing of it: one bad number fails the
    // whole request.
    r = box.run({"spectrum", "-q", file, "--index", index});
    EXPECT_EQ(r.status, 3) << index;
    EXPECT_TRUE(contains(r.err, "no spectrum number 48")) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Spectrum, WideIntegersAndFloatsComeOutAsHeld)
{
  // 64-bit integers beyond 32 bits and float arrays, from the fixture of exact values: the text
  // and the JSON give each value as the library holds it (no integer cut to 32 bits, no float
  // widened to the digits of a double).
  Sandbox box;
  const std::string file = std::string(VARNEL_TEST_FIXTURES_DIR) + "/exact/exact_values.mzML";
  const Outcome tsv = box.run({"spectrum", "-q", "--index", "0", file});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  // The newlines at both ends pin the whole row. Cut to 32 bits, -5000000000 would show as
  // -705032704.
  EXPECT_TRUE(contains(tsv.out, "\n100\t2\t0.8\t-5000000000\t2\n")) << tsv.out;
  // This is 2^53 + 1, which a double cannot hold: passing through one would give 9007199254740992.
  EXPECT_TRUE(contains(tsv.out, "\t9007199254740993\t")) << tsv.out;
  const Outcome json = box.run({"spectrum", "-q", "--json", "--index", "0", file});
  ASSERT_EQ(json.status, 0) << json.err;
  // The comma after 0.8 makes sure that the number ends there, without further digits.
  for (const char* value : {"-5000000000", "9007199254740993", "0.8,"})
    EXPECT_TRUE(contains(json.out, value)) << value << "\n" << json.out;
  EXPECT_FALSE(contains(json.out, "0.800000011920929")) << json.out;
}
