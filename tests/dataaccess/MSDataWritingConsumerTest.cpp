/*
 * Drives a streaming mzML writer with small hand-made spectra and chromatograms and judges it by
 * the file it leaves behind. Settings such as expected sizes, options, processing steps and a
 * header experiment go in before the first item, because that item triggers the header. Destroying
 * the consumer finishes the document, so the tests put it in an inner scope and read the file
 * after that scope ends. The written text is then reduced to its structural tags, searched for
 * names, checked against a schema or loaded back. Failure cases go to a device that refuses bytes,
 * with the log redirected into a vector.
 */
#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include "DataAccessTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <regex>
#include <sstream>

using namespace Varnel;
using namespace Varnel::Test;
namespace fs = std::filesystem;

namespace
{
  // Builds an MS level 1 spectrum from (m/z, intensity) pairs in the order given; an empty list
  // gives a spectrum with an id and no peaks, which is still a valid item to write.
  MSSpectrum<Peak1D> spectrum(const std::string& id, std::initializer_list<std::pair<double, float>> peaks)
  {
    MSSpectrum<Peak1D> s;
    s.setNativeID(id);
    s.setMsLevel(1);
    for (auto [mz, intensity] : peaks)
    {
      Peak1D p;
      p.setMZ(mz);
      p.setIntensity(intensity);
      s.push_back(p);
    }
    return s;
  }

  // The single point at RT 10 with intensity 5 is the same for every id, so chromatograms in these
  // tests differ by native id alone.
  MSChromatogram<ChromatogramPeak> chromatogram(const std::string& id)
  {
    MSChromatogram<ChromatogramPeak> c;
    c.setNativeID(id);
    ChromatogramPeak p;
    p.setRT(10.0);
    p.setIntensity(5.0);
    c.push_back(p);
    return c;
  }

  // The structural lines of a written document, in order: list openings and closings and
  // the opening tags of spectra and chromatograms.
  std::vector<std::string> skeleton(const std::string& doc)
  {
    std::vector<std::string> out;
    // The blank after "spectrum" and "chromatogram" keeps those alternatives from matching the
    // list tags. The optional slash belongs to the first group only, so "</spectrum>" and
    // "</chromatogram>" are left out while "</spectrumList>" is kept.
    std::regex tag("<(/?(spectrumList|chromatogramList|mzML|indexedmzML)|spectrum |chromatogram )[^>]*>");
    // The iterator refers to both the text and the regex without owning them, so the regex has to
    // be a named object that outlives the loop.
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), tag); it != std::sregex_iterator(); ++it)
    {
      std::string t = it->str();
      std::smatch m;
      if (t.rfind("<spectrum ", 0) == 0 || t.rfind("<chromatogram ", 0) == 0)
      {
        std::regex_search(t, m, std::regex("index=\"(\\d+)\""));
        // For "<spectrum index="0" ...>" the first blank is at position 9, so substr(1, 8) gives
        // "spectrum" and the entry becomes "spectrum 0". If the attribute were absent, m[1] would
        // be empty and the comparison with the expected lines would fail.
        out.push_back(t.substr(1, t.find(' ') - 1) + " " + m[1].str());
      }
      else if (t.rfind("<spectrumList", 0) == 0 || t.rfind("<chromatogramList", 0) == 0)
      {
        std::regex_search(t, m, std::regex("count=\"(\\d+)\""));
        out.push_back(t.substr(1, t.find(' ') - 1) + " count " + m[1].str());
      }
      else if (t.rfind("<mzML", 0) == 0 || t.rfind("<indexedmzML", 0) == 0)
      {
        // Attributes such as namespaces are dropped, so only the element name is compared. An
        // indexed document would show up as an extra "indexedmzML" entry ahead of "mzML".
        out.push_back(t.substr(1, t.find(' ') - 1));
      }
      else
      {
        // What remains are closing tags, kept with their brackets so that "</mzML>" cannot be
        // confused with the opening entry "mzML".
        out.push_back(t);
      }
    }
    return out;
  }

  using Lines = std::vector<std::string>;
}

// The state machine of the writing consumer, recorded as the structure of what it writes.
TEST(MSDataWritingConsumer, WritesHeaderListsAndEndAsItemsArrive)
{
  {
    SCOPED_TRACE("three spectra");
    Scratch file;
    {
      // The consumer lives in a scope inside that of the scratch file: its destructor writes the
      // closing tags, and the path must still be there when the file is read afterwards.
      PlainMSDataWritingConsumer c(file.path);
      c.setExpectedSize(3, 0);
      for (int i = 0; i < 3; ++i)
      {
        MSSpectrum<Peak1D> s = spectrum("scan=" + std::to_string(i + 1), {{100.0 + i, 1.5f}});
        c.consumeSpectrum(s);
      }
      EXPECT_EQ(c.getNrSpectraWritten(), 3u);
      EXPECT_EQ(c.getNrChromatogramsWritten(), 0u);
    }
    EXPECT_EQ(skeleton(slurp(file.path)), (Lines{"mzML", "spectrumList count 3", "spectrum 0", "spectrum 1",
                                                 "spectrum 2", "</spectrumList>", "</mzML>"}));
  }
  {
    // No sizes are announced here, yet the lists must still carry the true counts, 2 and 1. The
    // second spectrum has no peaks and counts all the same. The first chromatogram has to close
    // the spectrum list before opening its own.
    SCOPED_TRACE("spectra then a chromatogram, without setExpectedSize");
    Scratch file;
    {
      PlainMSDataWritingConsumer c(file.path);
      MSSpectrum<Peak1D> s1 = spectrum("scan=1", {{100.0, 1.0f}}), s2 = spectrum("scan=2", {});
      MSChromatogram<ChromatogramPeak> tic = chromatogram("TIC");
      c.consumeSpectrum(s1);
      c.consumeSpectrum(s2);
      c.consumeChromatogram(tic);
    }
    EXPECT_EQ(skeleton(slurp(file.path)),
              (Lines{"mzML", "spectrumList count 2", "spectrum 0", "spectrum 1", "</spectrumList>",
                     "chromatogramList count 1", "chromatogram 0", "</chromatogramList>", "</mzML>"}));
  }
  {
    SCOPED_TRACE("a chromatogram first, then a spectrum");
    Scratch file;
    {
      PlainMSDataWritingConsumer c(file.path);
      // One spectrum is announced but will be refused, so the expected skeleton holds no spectrum
      // list at all, not an empty one.
      c.setExpectedSize(1, 2);
      MSChromatogram<ChromatogramPeak> c1 = chromatogram("TIC"), c2 = chromatogram("BPC");
      MSSpectrum<Peak1D> s = spectrum("scan=1", {{100.0, 1.0f}});
      c.consumeChromatogram(c1);
      // Caught by hand instead of with EXPECT_THROW so that the message can be compared too;
      // ADD_FAILURE is reached only if the call returns normally.
      try
      {
        c.consumeSpectrum(s);
        ADD_FAILURE() << "no exception";
      }
      catch (const Exception::IllegalArgument& e)
      {
        EXPECT_STREQ(e.getMessage(), "Cannot write spectra after writing chromatograms.");
      }
      c.consumeChromatogram(c2); // still usable for chromatograms
      EXPECT_EQ(c.getNrSpectraWritten(), 0u);
      EXPECT_EQ(c.getNrChromatogramsWritten(), 2u);
    }
    EXPECT_EQ(skeleton(slurp(file.path)), (Lines{"mzML", "chromatogramList count 2", "chromatogram 0",
                                                 "chromatogram 1", "</chromatogramList>", "</mzML>"}));
  }
  {
    SCOPED_TRACE("destroyed through the consumer interface");
    Scratch file;
    {
      // Deleting through the interface pointer must still run the writer's own destructor;
      // otherwise the closing tags checked below would be missing.
      std::unique_ptr<Interfaces::IMSDataConsumer<>> c = std::make_unique<PlainMSDataWritingConsumer>(file.path);
      MSSpectrum<Peak1D> s = spectrum("scan=1", {{100.0, 1.0f}});
      c->consumeSpectrum(s);
    }
    EXPECT_EQ(skeleton(slurp(file.path)), (Lines{"mzML", "spectrumList count 1", "spectrum 0", "</spectrumList>", "</mzML>"}));
  }
}

// Runs without spectra, or without anything, are complete documents that the schema accepts.
TEST(MSDataWritingConsumer, EmptyAndChromatogramOnlyRunsAreValidDocuments)
{
  // Runs xmllint through the shell and accepts only exit status 0. Its messages are discarded, and
  // a machine without xmllint yields a non-zero status, so the expectations fail there instead of
  // passing unnoticed.
  const auto schemaValid = [](const std::string& path, bool indexed) {
    const std::string schema =
      std::string(VARNEL_TEST_DATA_DIR) + (indexed ? "/schema/mzML1.1.0_idx.xsd" : "/schema/mzML1.1.0.xsd");
    return std::system(("xmllint --noout --schema '" + schema + "' '" + path + "' 2>/dev/null").c_str()) == 0;
  };
  for (const bool indexed : {false, true})
  {
    SCOPED_TRACE(indexed ? "index asked for" : "plain");
    PeakFileOptions options;
    options.setWriteIndex(indexed);
    {
      SCOPED_TRACE("nothing consumed");
      Scratch file;
      {
        PlainMSDataWritingConsumer c(file.path);
        c.setOptions(options);
        EXPECT_TRUE(c.good());
      }
      // Nothing to index: a plain empty run.
      EXPECT_EQ(skeleton(slurp(file.path)), (Lines{"mzML", "</mzML>"}));
      // The plain schema is used in both rounds, because even with an index asked for an empty run
      // is written without the index wrapper.
      EXPECT_TRUE(schemaValid(file.path, false));
      MSExperiment<> exp;
      // Starts with one spectrum in the experiment so that the emptiness check proves load()
      // replaced the old content; an experiment empty from the start would pass even if nothing
      // were cleared.
      exp.addSpectrum(MSSpectrum<Peak1D>());
      MzMLFile().load(file.path, exp);
      EXPECT_TRUE(exp.empty());
      EXPECT_TRUE(exp.getChromatograms().empty());
    }
    {
      SCOPED_TRACE("chromatograms only");
      Scratch file;
      {
        PlainMSDataWritingConsumer c(file.path);
        c.setOptions(options);
        c.setExpectedSize(0, 1);
        MSChromatogram<ChromatogramPeak> tic = chromatogram("TIC");
        c.consumeChromatogram(tic);
      }
      const std::string doc = slurp(file.path);
      // With no spectra written, an index must not contain an empty section for them. The schema
      // check that follows uses the indexed schema when an index was asked for.
      EXPECT_EQ(doc.find("<index name=\"spectrum\">"), std::string::npos);
      EXPECT_TRUE(schemaValid(file.path, indexed));
      MSExperiment<> exp;
      MzMLFile().load(file.path, exp);
      EXPECT_EQ(exp.getChromatograms().size(), 1u);
    }
  }
}

// Two steps are added before the only spectrum. The second replaces the first instead of joining
// it, so the first tool's name must appear nowhere in the document, header included.
TEST(MSDataWritingConsumer, AddDataProcessingAppliesTheLatestToLaterItemsOnly)
{
  Scratch file;
  MSSpectrum<Peak1D> s = spectrum("scan=1", {{100.0, 1.0f}});
  {
    PlainMSDataWritingConsumer c(file.path);
    DataProcessing first, second;
    Software a, b;
    a.setName("FirstTool");
    b.setName("SecondTool");
    first.setSoftware(a);
    second.setSoftware(b);
    c.addDataProcessing(first);
    c.addDataProcessing(second);
    c.consumeSpectrum(s);
  }
  // The caller's spectrum keeps its own (empty) processing.
  EXPECT_TRUE(s.getDataProcessing().empty());
  const std::string doc = slurp(file.path);
  EXPECT_NE(doc.find("SecondTool"), std::string::npos);
  EXPECT_EQ(doc.find("FirstTool"), std::string::npos);
}

TEST(MSDataWritingConsumer, AProcessingStepAddedAfterTheHeaderIsRefused)
{
  // The header, written with the first spectrum, cannot list a step added later: the later
  // spectra would be credited with a processing that is not theirs. The caller is told.
  Scratch file;
  std::vector<std::string> warnings;
  // The sink captures the local vector by reference, so the previous sink has to be put back
  // before the vector goes away.
  auto previous = Log::setSink([&](Log::Level, const std::string& line) { warnings.push_back(line); });
  {
    PlainMSDataWritingConsumer c(file.path);
    DataProcessing early, late;
    early.setSoftware(Software("EarlyTool", "1"));
    late.setSoftware(Software("LateTool", "1"));
    c.addDataProcessing(early);
    MSSpectrum<Peak1D> first = spectrum("scan=1", {{100.0, 1.0f}}), second = spectrum("scan=2", {{200.0, 2.0f}});
    c.consumeSpectrum(first);
    c.addDataProcessing(late);
    c.consumeSpectrum(second);
  }
  // Restored after the consumer is gone, so warnings from its destructor would be counted as well,
  // and before the first ASSERT, which could leave the test early.
  Log::setSink(previous);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("A processing step added after the first item"), std::string::npos) << warnings[0];
  const std::string doc = slurp(file.path);
  EXPECT_EQ(doc.find("LateTool"), std::string::npos);
  MSExperiment<> exp;
  MzMLFile().load(file.path, exp);
  ASSERT_EQ(exp.size(), 2u);
  for (const auto& s : exp.getSpectra())
  {
    // Both spectra must name the early tool, including the one written after the late step was
    // added. ASSERT protects the [0] access on the next line.
    ASSERT_EQ(s.getDataProcessing().size(), 1u) << s.getNativeID();
    EXPECT_EQ(s.getDataProcessing()[0]->getSoftware().getName(), "EarlyTool");
  }
}

// A header written from a stand-in for the run is checked against the items written after it:
// each kind of fact the header takes from the items, wrong in the stand-in, is told.
TEST(MSDataWritingConsumer, TellsWhetherTheHeaderNamesWhatTheItemsHold)
{
  using Spectrum = MSSpectrum<Peak1D>;
  using Change = std::function<void(Spectrum&)>;
  // Each call makes a new shared object, so two lists for the same tool are equal in content but
  // differ in address. The "equal processing in other objects" case relies on this to show that
  // the comparison goes by value.
  auto processing = [](const char* tool) {
    DataProcessing dp;
    Software software;
    software.setName(tool);
    dp.setSoftware(software);
    return ProcessingList{std::make_shared<const DataProcessing>(dp)};
  };
  const ProcessingList usual = processing("Usual");
  const Change none = [](Spectrum&) {};
  // Only the scan mode changes; the MS level stays 1, so a mismatch can come from nothing but the
  // scan mode.
  const Change msn = [](Spectrum& s) { s.getInstrumentSettings().setScanMode(InstrumentSettings::MSNSPECTRUM); };
  const Change other_processing = [&](Spectrum& s) { s.setDataProcessing(processing("Other")); };
  const Change same_processing_copied = [&](Spectrum& s) { s.setDataProcessing(processing("Usual")); };
  const Change own_source_file = [](Spectrum& s) {
    SourceFile file;
    file.setNameOfFile("other.raw");
    s.setSourceFile(file);
  };
  // The array carries the same processing as the spectrum itself, yet its presence alone must
  // count as something the header was not told about.
  const Change processed_array = [&](Spectrum& s) {
    Spectrum::FloatDataArray array;
    array.setName("signal to noise");
    array.push_back(1.0f);
    array.setDataProcessing(usual);
    s.getFloatArrays().push_back(array);
  };
  struct Case
  {
    const char* what;
    Change stand_in;   // the run's second spectrum as the header was told
    Change second;     // the second spectrum written
    bool matches;
  };
  // The check works in both directions: an item may not hold something the header lacks, and the
  // header may not name something that no item has, as in the msn/none row.
  const std::vector<Case> cases = {
    {"the guess held", msn, msn, true},
    {"equal processing in other objects", none, same_processing_copied, true},
    {"a scan mode the header lacks", none, msn, false},
    {"a scan mode no item has", msn, none, false},
    {"other processing", none, other_processing, false},
    {"a source file of its own", none, own_source_file, false},
    {"a processed extra array", none, processed_array, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Scratch file;
    Spectrum first = spectrum("scan=1", {{100.0, 1.0f}}), second = spectrum("scan=2", {{200.0, 2.0f}});
    first.setDataProcessing(usual);
    second.setDataProcessing(usual);
    auto run = std::make_shared<MSExperiment<Peak1D, ChromatogramPeak>>();
    run->addSpectrum(first);
    // Copied before either change is applied, so the version shown to the header and the version
    // written can be altered independently. The first spectrum is identical in both.
    Spectrum told = second;
    c.stand_in(told);
    run->addSpectrum(told);
    c.second(second);

    PlainMSDataWritingConsumer consumer(file.path);
    EXPECT_TRUE(consumer.headerMatchesItems());
    // Has to come before the first consumeSpectrum, which writes the header from this experiment.
    // Until then there is nothing to contradict, so headerMatchesItems() starts out true.
    consumer.setHeaderExperiment(run);
    consumer.consumeSpectrum(first);
    consumer.consumeSpectrum(second);
    EXPECT_EQ(consumer.headerMatchesItems(), c.matches);
    consumer.discard();
  }
}

TEST(MSDataWritingConsumer, OutputFailuresAreReported)
{
  // A file that cannot be created raises at once.
  EXPECT_THROW(PlainMSDataWritingConsumer("/nonexistent-dir/out.mzML"), Exception::UnableToCreateFile);

  // A device that takes no bytes: the failure surfaces at the latest when the document is closed.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<std::string> errors;
  Log::Sink previous = Log::setSink([&](Log::Level, const std::string& m) { errors.push_back(m); });
  {
    PlainMSDataWritingConsumer c("/dev/full");
    MSSpectrum<Peak1D> s = spectrum("scan=1", {{100.0, 1.0f}});
    // A small spectrum may sit in a buffer, so the error can come from either call. The test
    // accepts both and fails only if neither throws.
    try
    {
      c.consumeSpectrum(s);
      c.close();
      ADD_FAILURE() << "no exception";
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      EXPECT_EQ(e.getFilename(), "/dev/full");
    }
    EXPECT_FALSE(c.good());
  }
  EXPECT_TRUE(errors.empty()); // reported once, by the exception
  {
    // A spectrum too large for the buffer fails as it is written; the destructor then says nothing more.
    PlainMSDataWritingConsumer c("/dev/full");
    MSSpectrum<Peak1D> s = spectrum("scan=1", {});
    // The 200000 peaks, m/z 100 to 200099, force bytes out to the device during the call itself,
    // so the exception must come from consumeSpectrum and not from closing.
    for (int i = 0; i < 200000; ++i) s.push_back(Peak1D(100.0 + i, 1.0f));
    EXPECT_THROW(c.consumeSpectrum(s), Exception::UnableToCreateFile);
  }
  EXPECT_TRUE(errors.empty());
  {
    // Without close() the destructor reports it on the error log.
    PlainMSDataWritingConsumer c("/dev/full");
    MSSpectrum<Peak1D> s = spectrum("scan=1", {{100.0, 1.0f}});
    try
    {
      c.consumeSpectrum(s);
    }
    catch (const Exception::UnableToCreateFile&)
    {
    }
  }
  Log::setSink(previous);
  // The vector was still empty after the two blocks above, so this single entry belongs to the
  // last consumer, which was destroyed without close(). It must name the output path.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("/dev/full"), std::string::npos);
}
