// Pools decoded on several threads give what the plain loop gives: the same peaks, the same
// hand-over order, the same warnings in the same order and the same first failure.

#include "format_read/ReadTestSupport.h"

#include <varnel/FORMAT/Base64.h>
#include <varnel/core/concept/WorkerPool.h>

#include <gmock/gmock.h>

using namespace Varnel;
using namespace ReadTest;
using ::testing::HasSubstr;

namespace
{
  struct ThreadCount
  {
    explicit ThreadCount(unsigned n) { WorkerPool::setThreadCount(n); }
    ~ThreadCount() { WorkerPool::setThreadCount(0); }
  };

  template <typename T>
  std::string encoded(std::size_t count, double first, double step)
  {
    std::vector<T> values;
    for (std::size_t i = 0; i < count; ++i) values.push_back(static_cast<T>(first + step * double(i)));
    String out;
    Base64().encode(values, Base64::BYTEORDER_LITTLEENDIAN, out);
    return out;
  }

  /// A spectrum with `mz` 64-bit m/z values and `intensity` 32-bit intensities.
  std::string bigSpectrum(const std::string& id, std::size_t length, std::size_t mz, std::size_t intensity)
  {
    return spectrum(id, int(length), 1,
                    arrays({array("m/z array", encoded<double>(mz, 100.0, 0.01)),
                            array("intensity array", encoded<float>(intensity, 1.0, 1.0), false)}));
  }

  /// A chromatogram with `time` 64-bit times, 64-bit intensities and an extra float array.
  std::string bigChromatogram(const std::string& id, std::size_t length, std::size_t time)
  {
    return chromatogram(id, int(length),
                        cv("MS:1000235", "total ion current chromatogram") +
                          arrays({array("time array", encoded<double>(time, 0.5, 0.5)),
                                  array("intensity array", encoded<double>(length, 10.0, 2.0)),
                                  array("noise", encoded<double>(length, 0.25, 0.0))}));
  }

  /// What one read gave: every log line, the error text (empty without error), the hand-over
  /// calls of the consumer and the loaded experiment.
  struct Outcome
  {
    std::vector<std::string> log;
    std::string error;
    std::vector<std::string> calls;
    Experiment experiment;
  };

  Outcome read(unsigned threads, const std::string& path, const PeakFileOptions& options = PeakFileOptions())
  {
    ThreadCount count(threads);
    Outcome out;
    LogRecorder recorder;
    try
    {
      MzMLFile file;
      file.setOptions(options);
      file.load(path, out.experiment);
      RecordingConsumer consumer;
      file.transform(path, &consumer);
      out.calls = consumer.calls;
    }
    catch (const Exception::BaseException& e)
    {
      out.error = e.what();
    }
    out.log = recorder.lines;
    return out;
  }

  void expectSameAsSequential(const std::string& path, const PeakFileOptions& options = PeakFileOptions())
  {
    const Outcome sequential = read(1, path, options);
    const std::uint64_t shared_before = WorkerPool::instance().sharedLoops();
    for (int round = 0; round < 5; ++round)
    {
      SCOPED_TRACE("round " + std::to_string(round));
      const Outcome shared = read(4, path, options);
      EXPECT_EQ(shared.error, sequential.error);
      EXPECT_EQ(shared.log, sequential.log);
      EXPECT_EQ(shared.calls, sequential.calls);
      EXPECT_TRUE(shared.experiment == sequential.experiment);
    }
    EXPECT_GT(WorkerPool::instance().sharedLoops(), shared_before) << "no pool was handed to the workers";
  }
}

TEST(SharedDecoding, RealFileAsSequential)
{
  expectSameAsSequential(sharedFile("small.mzML"));

  PeakFileOptions filtered;
  filtered.setMZRange(DInterval<1>(DPosition<1>(300.0), DPosition<1>(1000.0)));
  filtered.setIntensityRange(DInterval<1>(DPosition<1>(100.0), DPosition<1>(1e9)));
  filtered.setMaxDataPoolSize(7);
  expectSameAsSequential(sharedFile("small.mzML"), filtered);
}

TEST(SharedDecoding, WarningsInRecordOrderForSpectraAndChromatograms)
{
  std::vector<std::string> spectra, chromatograms;
  for (int i = 0; i < 40; ++i)
  {
    const bool faulty = i % 7 == 3; // wrong defaultArrayLength: size warnings and a repair
    spectra.push_back(bigSpectrum("s" + std::to_string(i), faulty ? 599 : 600, 600, 600));
    chromatograms.push_back(bigChromatogram("c" + std::to_string(i), 500, faulty ? 480 : 500));
  }
  TempFile f(document(spectra, chromatograms));
  expectSameAsSequential(f.path);

  const std::uint64_t shared_before = WorkerPool::instance().sharedLoops();
  const Outcome outcome = read(4, f.path);
  // Both lists of the load and of the transform were handed to the workers (read in pieces, or
  // their pools decoded there); the file's encoding is checked on them too.
  EXPECT_GE(WorkerPool::instance().sharedLoops() - shared_before, 4u);
  EXPECT_EQ(outcome.error, "");
  ASSERT_EQ(outcome.experiment.size(), 40u);
  ASSERT_EQ(outcome.experiment.getChromatograms().size(), 40u);
  EXPECT_EQ(outcome.experiment[3].size(), 600u);
  EXPECT_EQ(outcome.experiment.getChromatograms()[3].size(), 480u);
  EXPECT_EQ(outcome.experiment.getChromatograms()[3].getFloatArrays().at(0).size(), 480u);
  // Per read: three lines for each of 6 faulty spectra, one for each of 6 faulty chromatograms.
  ASSERT_EQ(outcome.log.size(), 2u * 24u);
  EXPECT_THAT(outcome.log[0], HasSubstr("spectrum 's3'"));
  EXPECT_THAT(outcome.log[3], HasSubstr("spectrum 's10'"));
  EXPECT_THAT(outcome.log[18], HasSubstr("chromatogram 'c3'"));
  EXPECT_THAT(outcome.log[23], HasSubstr("chromatogram 'c38'"));
}

TEST(SharedDecoding, FirstFailureInPoolOrderAndOnlyTheWarningsBeforeIt)
{
  std::vector<std::string> spectra;
  for (int i = 0; i < 60; ++i)
  {
    const std::string id = "s" + std::to_string(i);
    if (i == 30) // fails late: long arrays of different lengths
      spectra.push_back(bigSpectrum(id, 20000, 20000, 19999));
    else if (i == 45) // fails at once: not base64
      spectra.push_back(spectrum(id, 5, 1, arrays({array("m/z array", "@@@@"), array("intensity array", b64::int5, false)})));
    else
      spectra.push_back(bigSpectrum(id, (i == 5 || i == 29 || i == 50) ? 401 : 400, 400, 400));
  }
  TempFile f(document(spectra));
  expectSameAsSequential(f.path);

  const Outcome outcome = read(4, f.path);
  EXPECT_THAT(outcome.error, HasSubstr("Error during parsing of binary data. First failure: spectrum 's30'"));
  EXPECT_THAT(outcome.error, HasSubstr("differ (mz-size: 20000, int-size: 19999"));
  ASSERT_EQ(outcome.log.size(), 6u);
  EXPECT_THAT(outcome.log[0], HasSubstr("spectrum 's5'"));
  EXPECT_THAT(outcome.log[3], HasSubstr("spectrum 's29'"));
  EXPECT_TRUE(outcome.experiment.empty());
}

namespace
{
  /// What streaming a file gave, also when it ends in an error: the consumer's calls up to it.
  struct Streamed
  {
    std::vector<std::string> log;
    std::string error;
    std::vector<std::string> calls;
  };

  Streamed stream(unsigned threads, const std::string& path, std::size_t pool)
  {
    ThreadCount count(threads);
    Streamed out;
    LogRecorder recorder;
    RecordingConsumer consumer;
    try
    {
      MzMLFile file;
      file.getOptions().setMaxDataPoolSize(pool);
      file.transform(path, &consumer, false, true);
    }
    catch (const Exception::BaseException& e)
    {
      out.error = e.what();
    }
    out.calls = consumer.calls;
    out.log = recorder.lines;
    return out;
  }
}

// Full pools are decoded while reading goes on and handed on at the next flush; what comes out
// (calls, log lines in order, the error) must be what decoding each pool where it filled up
// gives: reading warnings between the pools, a pool that fails, and reading that fails later.
TEST(SharedDecoding, PoolsDecodedWhileReadingGoOnLookSequential)
{
  const std::string unhandled = cv("MS:1000002", "sample name", "x"); // a warning while reading
  auto make = [&](int i, bool read_warning, bool size_warning) {
    const std::string id = "s" + std::to_string(i);
    const std::string s = bigSpectrum(id, size_warning ? 6001 : 6000, 6000, 6000);
    if (!read_warning) return s;
    const std::size_t body = s.find('>') + 1;
    return s.substr(0, body) + unhandled + s.substr(body);
  };
  std::vector<std::string> spectra;
  for (int i = 0; i < 24; ++i) spectra.push_back(make(i, i % 5 == 1, i % 7 == 2));
  const std::string plain = document(spectra, {chromatogram4("tic")});

  // A pool that fails to decode, with reading warnings after it.
  std::vector<std::string> failing = spectra;
  failing[9] = bigSpectrum("s9", 6000, 6000, 5999);
  // Reading fails late: malformed XML, and an attribute the reader refuses.
  std::string malformed = plain;
  malformed.insert(malformed.find("<spectrum index=\"0\" id=\"s21\""), "<oops></wrong>");
  std::vector<std::string> refused = spectra;
  refused[21] = bigSpectrum("s21", -1, 6000, 6000);

  const std::pair<const char*, std::string> cases[] = {
    {"plain", plain},
    {"failing pool", document(failing)},
    {"malformed late", malformed},
    {"refused attribute late", document(refused)},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.first);
    TempFile f(c.second);
    const Streamed sequential = stream(1, f.path, 4);
    EXPECT_GT(sequential.log.size(), 3u);
    if (std::string(c.first) != "plain") { EXPECT_NE(sequential.error, ""); }
    for (int round = 0; round < 3; ++round)
    {
      const Streamed shared = stream(4, f.path, 4);
      EXPECT_EQ(shared.error, sequential.error);
      EXPECT_EQ(shared.log, sequential.log);
      EXPECT_EQ(shared.calls, sequential.calls);
    }
  }
}
