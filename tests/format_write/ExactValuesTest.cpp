// A rewrite gives back what the file held, bit for bit: numbers in their shortest exact text,
// integer arrays as wide as they were, no array labelled wider than it is held, dates with their
// zone, equal m/z rows in their order, and precursors and products with only the values the file
// gave. The fixture exact_values.mzML is made by tests/fixtures/exact/make_exact_values.py.

#include "WriterSupport.h"

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include <array>
#include <cstdio>
#include <functional>
#include <regex>
#include <unistd.h>

using namespace Varnel;
using namespace WriterTest;
namespace fs = std::filesystem;

namespace
{
  const std::string kFixture = std::string(VARNEL_TEST_FIXTURES_DIR) + "/exact/exact_values.mzML";

  // The fixture's values, as literals of the same text.
  constexpr double kTimes[] = {4932.123456789013, 1234.5678901234567, 600.0000000000001, 0.30000000000000004};
  constexpr double kSelectedMz = 445.1200312345679;
  constexpr double kTargetMz = 600.1234567890123;
  constexpr double kEnergy = 27.000000000000004;
  constexpr double kWindowLow = 350.1234567890123;

  /// The binaryDataArray element of `doc` that names the array `name_term`.
  std::string arrayElement(const std::string& spectrum, const std::string& name_term)
  {
    const std::size_t at = spectrum.find(name_term);
    if (at == std::string::npos) return std::string();
    const std::size_t begin = spectrum.rfind("<binaryDataArray ", at);
    const std::size_t end = spectrum.find("</binaryDataArray>", at);
    return spectrum.substr(begin, end - begin);
  }

  /// What the fixture holds, on its load and on every reload of a rewrite.
  void expectFixtureValues(const Experiment& exp)
  {
    ASSERT_EQ(exp.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(exp[i].getRetentionTime(), kTimes[i]) << i;
    ASSERT_EQ(exp.getChromatograms().size(), 1u);
    const auto& tic = exp.getChromatograms()[0];
    ASSERT_EQ(tic.size(), 4u);
    const double ascending[] = {kTimes[3], kTimes[2], kTimes[1], kTimes[0]};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(tic[i].getRT(), ascending[i]) << i;

    // Sorted by m/z (100, 150, then the three rows at 200 in the file's order), arrays alongside.
    const auto& ms1 = exp[0];
    std::vector<float> intensities;
    for (const Peak1D& p : ms1) intensities.push_back(p.getIntensity());
    EXPECT_EQ(intensities, (std::vector<float>{2, 4, 1, 3, 5}));
    ASSERT_EQ(ms1.getIntegerArrays().size(), 2u);
    EXPECT_EQ(ms1.getIntegerArrays()[0].getName(), "frame");
    EXPECT_EQ(ms1.getIntegerArrays()[0].values(),
              (std::vector<std::int64_t>{-5000000000LL, 2, 5000000000LL, 1, (1LL << 53) + 1}));
    EXPECT_EQ(ms1.getIntegerArrays()[0].getBitWidth(), 64u);
    EXPECT_EQ(ms1.getIntegerArrays()[1].getName(), "charge array");
    EXPECT_EQ(ms1.getIntegerArrays()[1].values(), (std::vector<std::int64_t>{2, 1, 1, 3, 2}));
    EXPECT_EQ(ms1.getIntegerArrays()[1].getBitWidth(), 32u);
    ASSERT_EQ(ms1.getFloatArrays().size(), 1u);
    EXPECT_EQ(ms1.getFloatArrays()[0].values(), (std::vector<float>{0.8f, 0.7f, 0.9f, 1.1f, 1.3f}));
    ASSERT_EQ(ms1.getInstrumentSettings().getScanWindows().size(), 1u);
    EXPECT_EQ(ms1.getInstrumentSettings().getScanWindows()[0].getBegin(), kWindowLow);

    // Each precursor has just the m/z values its file gave.
    ASSERT_EQ(exp[1].getPrecursors().size(), 1u);
    const Precursor& by_ion = exp[1].getPrecursors()[0];
    EXPECT_TRUE(by_ion.hasMZ());
    EXPECT_FALSE(by_ion.hasIsolationWindowTargetMZ());
    EXPECT_EQ(by_ion.getMZ(), kSelectedMz);
    EXPECT_EQ(by_ion.getIntensity(), 123456.789);
    EXPECT_EQ(by_ion.getActivationEnergy(), kEnergy);
    ASSERT_EQ(exp[1].getProducts().size(), 1u);
    EXPECT_EQ(exp[1].getProducts()[0].getMZ(), 0.0);
    EXPECT_EQ(exp[1].getProducts()[0].getIsolationWindowLowerOffset(), 1.0);
    ASSERT_EQ(exp[2].getPrecursors().size(), 1u);
    const Precursor& by_target = exp[2].getPrecursors()[0];
    EXPECT_FALSE(by_target.hasMZ());
    EXPECT_EQ(by_target.getIsolationWindowTargetMZ(), kTargetMz);
    EXPECT_EQ(by_target.getCharge(), 2);
    ASSERT_EQ(exp[3].getPrecursors().size(), 1u);
    EXPECT_FALSE(exp[3].getPrecursors()[0].hasIsolationWindowTargetMZ());
    EXPECT_FALSE(exp[3].getPrecursors()[0].hasIsolationWindowLowerOffset());

    // Completion times: one with its zone, one in the short form of earlier versions.
    const auto& steps = exp[0].getDataProcessing();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]->getCompletionTime().getXsdDateTime(), "2018-02-22T21:18:26+01:00");
    EXPECT_EQ(steps[1]->getCompletionTime().getXsdDateTime(), "2018-02-22T21:18:00");
  }

  /// The rewrite's own text says the same.
  void expectWrittenText(const std::string& doc)
  {
    for (double t : kTimes)
    {
      EXPECT_NE(doc.find("name=\"scan start time\" value=\"" + String::number(t) + "\""), std::string::npos) << t;
    }
    EXPECT_NE(doc.find("value=\"4932.123456789013\""), std::string::npos);
    EXPECT_NE(doc.find("name=\"scan window lower limit\" value=\"350.1234567890123\""), std::string::npos);
    EXPECT_NE(doc.find("name=\"selected ion m/z\" value=\"445.1200312345679\""), std::string::npos);
    EXPECT_NE(doc.find("name=\"isolation window target m/z\" value=\"600.1234567890123\""), std::string::npos);
    EXPECT_NE(doc.find("name=\"activation energy\" value=\"27.000000000000004\""), std::string::npos);
    EXPECT_NE(doc.find("name=\"peak intensity\" value=\"123456.789\""), std::string::npos); // held as read
    EXPECT_NE(doc.find("name=\"completion time\" value=\"2018-02-22T21:18:26+01:00\""), std::string::npos);
    EXPECT_NE(doc.find("name=\"completion time\" value=\"2018-02-22T21:18:00\""), std::string::npos);

    const std::string ms1 = element(doc, "<spectrum id=\"scan=1\"", "</spectrum>");
    EXPECT_NE(arrayElement(ms1, "value=\"frame\"").find("\"64-bit integer\""), std::string::npos) << ms1;
    EXPECT_NE(arrayElement(ms1, "\"charge array\"").find("\"32-bit integer\""), std::string::npos) << ms1;
    EXPECT_NE(arrayElement(ms1, "\"mean ion mobility drift time array\"").find("\"32-bit float\""), std::string::npos)
      << ms1;

    const std::string by_ion = element(doc, "<spectrum id=\"scan=2\"", "</spectrum>");
    EXPECT_EQ(by_ion.find("isolation window target m/z"), std::string::npos) << by_ion;
    EXPECT_NE(by_ion.find("isolation window lower offset\" value=\"0.5\""), std::string::npos) << by_ion;
    const std::string product = element(by_ion, "<product>", "</product>");
    EXPECT_NE(product.find("isolation window upper offset\" value=\"1\""), std::string::npos) << by_ion;
    const std::string by_target = element(doc, "<spectrum id=\"scan=3\"", "</spectrum>");
    EXPECT_EQ(by_target.find("selected ion m/z"), std::string::npos) << by_target;
    EXPECT_NE(by_target.find("name=\"charge state\" value=\"2\""), std::string::npos) << by_target;
    const std::string alone = element(doc, "<spectrum id=\"scan=4\"", "</spectrum>");
    EXPECT_EQ(alone.find("<isolationWindow>"), std::string::npos) << alone;
  }

}

TEST(ExactValues, FileLoadsWithWideIntegersZonesAndRowOrder)
{
  expectFixtureValues(load(kFixture));
}

TEST(ExactValues, EveryWriterGivesThemBack)
{
  const Experiment original = load(kFixture);
  struct Way
  {
    const char* name;
    bool indexed;
    std::function<void(const std::string&)> write;
  };
  const std::vector<Way> ways = {
    {"store", false, [&](const std::string& out) { MzMLFile().store(out, original); }},
    {"indexed store", true,
     [&](const std::string& out) {
       MzMLFile file;
       file.getOptions().setWriteIndex(true);
       file.store(out, original);
     }},
    {"writing consumer", true,
     [&](const std::string& out) {
       PlainMSDataWritingConsumer consumer(out);
       PeakFileOptions options;
       options.setWriteIndex(true);
       consumer.setOptions(options);
       MzMLFile().transform(kFixture, &consumer);
       consumer.close();
     }},
  };
  for (const Way& way : ways)
  {
    SCOPED_TRACE(way.name);
    ScratchDir scratch("way");
    const fs::path out = scratch.path / "out.mzML";
    way.write(out.string());
    expectSchemaValid(out, way.indexed);
    expectWrittenText(readFile(out));

    const Experiment back = load(out.string());
    expectFixtureValues(back);
    for (std::size_t i = 0; i < std::min(back.size(), original.size()); ++i)
    {
      EXPECT_EQ(back[i].getPrecursors(), original[i].getPrecursors()) << i;
      EXPECT_EQ(back[i].getProducts(), original[i].getProducts()) << i;
      EXPECT_EQ(back[i].getFloatArrays(), original[i].getFloatArrays()) << i;
      EXPECT_EQ(back[i].getIntegerArrays(), original[i].getIntegerArrays()) << i;
    }
  }
}

TEST(ExactValues, MsconvertReadsTheRewrite)
{
  // The msconvert here reads no integer arrays at all: it gets a copy without them.
  Experiment exp = load(kFixture);
  exp[0].getIntegerArrays().clear();
  ScratchDir scratch("msconvert");
  const fs::path ours = scratch.path / "ours.mzML";
  MzMLFile file;
  file.getOptions().setWriteIndex(true);
  file.store(ours.string(), exp);
  const Result converted =
    run("timeout 300 msconvert '" + ours.string() + "' --mzML -o '" + scratch.path.string() + "' --outfile theirs.mzML");
  const std::string& output = converted.output;
  ASSERT_EQ(converted.status, 0) << output;
  const std::string theirs = readFile(scratch.path / "theirs.mzML");
  EXPECT_NE(theirs.find("<spectrumList count=\"4\""), std::string::npos) << output;
  // What msconvert wrote of our numbers reads back as the same values.
  const Experiment back = load((scratch.path / "theirs.mzML").string());
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[1].getPrecursors()[0].getMZ(), kSelectedMz);
  EXPECT_EQ(back[2].getPrecursors()[0].getIsolationWindowTargetMZ(), kTargetMz);
}

TEST(ExactValues, RawRecordsRefuseAnIntegerTheirDoublesWouldChange)
{
  // Raw records hold doubles: 5000000000 fits one exactly, 2^53 + 1 does not, and a record
  // holding it would give another number; the error names the file, the spectrum and the value.
  std::vector<std::string> warnings;
  const Log::Sink previous = Log::setSink([&](Log::Level, const std::string& line) { warnings.push_back(line); });
  IndexedMzMLFile file;
  file.openFile(kFixture); // not indexed: the index is rebuilt, with a warning
  Log::setSink(previous);
  ASSERT_TRUE(file.getParsingSuccess());
  try
  {
    file.getSpectrumById(0);
    ADD_FAILURE() << "no error";
  }
  catch (const Exception::ParseError& e)
  {
    const std::string message = e.what();
    EXPECT_NE(message.find("exact_values.mzML"), std::string::npos) << message;
    EXPECT_NE(message.find("'scan=1'"), std::string::npos) << message;
    EXPECT_NE(message.find("64-bit integer array value 9007199254740993"), std::string::npos) << message;
  }
  const IndexedMzMLFile::RawRecordPtr second = file.getSpectrumById(1);
  ASSERT_EQ(second->arrays.size(), 2u);
  EXPECT_EQ(second->arrays[0]->size(), 5u);

  // Counting the values (as validation does) takes such an array as it is.
  const std::string text = "AQAAAAAAIAA="; // 2^53 + 1 as one 64-bit little-endian integer
  Internal::BinaryArrayEncoding::Encoding integers;
  integers.bits = 64;
  integers.integer = true;
  EXPECT_EQ(Internal::BinaryArrayEncoding::decode(text, integers, 1).size(), 1u);
  EXPECT_THROW(Internal::BinaryArrayEncoding::decode(text, integers, 1, true), Exception::ConversionError);
}
