// varnel chromatogram: one stored chromatogram, the same as a full load gives.
#include "TsvSupport.h"

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/LogStream.h>

#include <nlohmann/json.hpp>

using namespace Varnel;
using namespace Varnel::CliTest;

namespace
{
  // The reference the command's output is compared with: the whole file loaded through the
  // library. The log is silenced for the load, and the sink that was set before is put back
  // afterwards.
  std::vector<MSChromatogram<>> chromatograms(const std::string& path)
  {
    auto previous = Log::setSink([](Log::Level, const std::string&) {});
    MzMLFile::MapType map;
    MzMLFile().load(path, map);
    Log::setSink(previous);
    return map.getChromatograms();
  }

  // Expects a header row and then one row per point. The numbers are compared exactly, so the
  // printed text must carry enough digits to read back as the same value. The size assertion comes
  // first because the loop indexes rows[i + 1].
  void expectSame(const std::string& out, const MSChromatogram<>& c)
  {
    const Rows rows = tsv(out);
    ASSERT_EQ(rows.size(), c.size() + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"rt", "intensity"}));
    for (std::size_t i = 0; i < c.size(); ++i)
    {
      EXPECT_EQ(std::stod(rows[i + 1][0]), c[i].getRT()) << i;
      EXPECT_EQ(std::stod(rows[i + 1][1]), c[i].getIntensity()) << i;
    }
  }
}

TEST(ChromatogramCommand, PrintsTheStoredChromatogramByIdOrIndex)
{
  Sandbox box;
  // A targeted run without spectra or index, and a run's own total ion chromatogram.
  const std::string srm = fixture("plot/srm.mzML");
  const auto transitions = chromatograms(srm);
  // Guards the use of transitions[0] below and fixes the count that the other test expects in its
  // messages.
  ASSERT_EQ(transitions.size(), 3u);
  for (std::size_t i = 0; i < transitions.size(); ++i)
  {
    SCOPED_TRACE(transitions[i].getNativeID());
    const Outcome by_id = box.run({"chromatogram", "-q", srm, "--id", transitions[i].getNativeID()});
    ASSERT_EQ(by_id.status, 0) << by_id.err;
    expectSame(by_id.out, transitions[i]);
    // The output by id has just been checked point by point, so equal text is enough to prove the
    // output by index.
    EXPECT_EQ(box.run({"chromatogram", "-q", srm, "--index", std::to_string(i)}).out, by_id.out);
  }
  const Outcome tic = box.run({"chromatogram", "-q", mzml("small.mzML"), "--id", "TIC"});
  ASSERT_EQ(tic.status, 0) << tic.err;
  // The total ion chromatogram asked for by id must be the first one that the full load finds.
  expectSame(tic.out, chromatograms(mzml("small.mzML")).at(0));

  const Outcome j = box.run({"chromatogram", "-q", srm, "--index", "0", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  // parse() throws on output that is not JSON, which fails the test.
  const auto doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc.at("native_id"), transitions[0].getNativeID());
  EXPECT_EQ(doc.at("type"), "selected reaction monitoring chromatogram");
  EXPECT_DOUBLE_EQ(doc.at("precursor_mz").get<double>(), 524.2652);
  EXPECT_DOUBLE_EQ(doc.at("product_mz").get<double>(), 785.4212);
  // The JSON holds parallel arrays; after the length check, one point in each is compared as a
  // sample.
  ASSERT_EQ(doc.at("rt").size(), transitions[0].size());
  EXPECT_EQ(doc["rt"][5].get<double>(), transitions[0][5].getRT());
  EXPECT_EQ(doc["intensity"][5].get<double>(), transitions[0][5].getIntensity());
}

// Tells two exit codes apart: 2 for a wrong request, whether bad options or a chromatogram the
// file does not have, and 3 for an input that cannot be read.
TEST(ChromatogramCommand, UnknownChromatogramsBadUsageAndUnreadableInputs)
{
  Sandbox box;
  const std::string srm = fixture("plot/srm.mzML");
  const Outcome unknown = box.run({"chromatogram", "-q", srm, "--id", "TIC"});
  EXPECT_EQ(unknown.status, 2);
  // The ids the file has, so that a mistyped one can be put right.
  EXPECT_TRUE(contains(unknown.err, "no chromatogram with id 'TIC'")) << unknown.err;
  EXPECT_TRUE(contains(unknown.err, "it has 3: 'SRM SIC Q1=524.2652 Q3=785.4212', ")) << unknown.err;
  // The first index past the end: three chromatograms are numbered 0 to 2.
  const Outcome beyond = box.run({"chromatogram", "-q", srm, "--index", "3"});
  EXPECT_EQ(beyond.status, 2);
  EXPECT_TRUE(contains(beyond.err, "it holds 3, numbered from 0")) << beyond.err;
  // In turn: no selection at all, both selections at once, an empty id, and a negative index.
  for (const auto& args : std::vector<std::vector<std::string>>{{"chromatogram", srm},
                                                                {"chromatogram", srm, "--id", "a", "--index", "0"},
                                                                {"chromatogram", srm, "--id", ""},
                                                                {"chromatogram", srm, "--index", "-1"}})
    EXPECT_EQ(box.run(args).status, 2) << args.back();
  // Nothing creates this file in the sandbox, and the message has to name it.
  const Outcome missing = box.run({"chromatogram", box.path("missing.mzML"), "--index", "0"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_TRUE(contains(missing.err, "missing.mzML")) << missing.err;
}
