// varnel table: one row per spectrum, the same figures an independent reader gives.
#include "TsvSupport.h"

#include <nlohmann/json.hpp>

using namespace Varnel::CliTest;

TEST(TableCommand, RowsAreThoseAnIndependentReaderGives)
{
  if (!havePymzml()) GTEST_SKIP() << "python3-pymzml is not installed";
  Sandbox box;
  // Summary terms and computed figures, MS2 with and without charge, DIA windows without a
  // selected ion.
  for (const std::string& file : {mzml("small.mzML"), mzml("three_test_scans.mzML"), fixture("plot/dia.mzML")})
  {
    SCOPED_TRACE(file);
    const Outcome r = box.run({"table", "-q", file});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSameTable(tsv(r.out), pymzmlFigures(box, {"table", file}));
  }
}

// pymzml cannot read this one; the figures are those of the file's text.
TEST(TableCommand, UnknownValuesAreEmptyCellsOrNull)
{
  Sandbox box;
  const Outcome r = box.run({"table", "-q", mzml("tiny.pwiz.1.1.mzML")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Rows expected = {
    {"native_id", "index", "ms_level", "rt", "precursor_mz", "charge", "tic", "base_peak_mz", "base_peak_intensity", "peaks"},
    {"scan=19", "0", "1", "353.43", "", "", "16675500", "445.347", "120053", "15"},
    {"scan=20", "1", "2", "359.43", "445.34", "2", "16675500", "456.347", "23433", "10"},
    // No retention time and no peaks.
    {"scan=21", "2", "1", "", "", "", "0", "", "", "0"},
    {"sample=1 period=1 cycle=22 experiment=1", "3", "1", "42.05", "", "", "4200", "422.42", "42", "15"}};
  expectSameTable(tsv(r.out), expected);

  const Outcome j = box.run({"table", "-q", "--json", mzml("tiny.pwiz.1.1.mzML")});
  ASSERT_EQ(j.status, 0) << j.err;
  const auto doc = nlohmann::json::parse(j.out);
  const auto& rows = doc.at("spectra");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].at("native_id"), "scan=20");
  EXPECT_EQ(rows[1].at("charge"), 2);
  EXPECT_DOUBLE_EQ(rows[1].at("precursor_mz").get<double>(), 445.34);
  for (const char* unknown : {"rt", "precursor_mz", "charge", "base_peak_mz", "base_peak_intensity"})
    EXPECT_TRUE(rows[2].at(unknown).is_null()) << unknown;
  EXPECT_EQ(rows[2].at("peaks"), 0);
  EXPECT_EQ(rows[2].at("tic"), 0);
}

TEST(TableCommand, UnreadableInputsEndWithStatusThree)
{
  Sandbox box;
  const std::string full = slurp(mzml("small.mzML"));
  spit(box.path("cut.mzML"), full.substr(0, full.size() / 2));
  for (const std::string& file : {box.path("missing.mzML"), box.path("cut.mzML")})
  {
    SCOPED_TRACE(file);
    const Outcome r = box.run({"table", "-q", file});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, file)) << r.err;
  }
  EXPECT_EQ(box.run({"table"}).status, 2);
}
