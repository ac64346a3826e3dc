// Files written by MzMLFile::store, checked by independent software: the PSI schema through
// xmllint, msconvert reading them back, and our own reader for the peaks and metadata.

#include "WriterSupport.h"

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/IndexedMzMLFileLoader.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>

#include "common/Sha1Sum.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <regex>
#include <set>
#include <unistd.h>

using namespace Varnel;
using namespace WriterTest;
namespace fs = std::filesystem;

namespace
{
  // Counts matches that do not overlap, since the search goes on behind the whole needle: "aa" is
  // found twice in "aaaa", not three times. The needle must not be empty, or the position would
  // stop advancing and the loop would not end.
  std::size_t countOf(const std::string& text, const std::string& needle)
  {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
  }

  // Keeps the last 1500 characters, where a tool usually says why it stopped: of 2000 characters
  // the text from 500 on is left. The size test comes first because the subtraction is unsigned
  // and would wrap for a shorter text, and substr throws on a start beyond the end.
  std::string tailOf(const std::string& text) { return text.size() > 1500 ? text.substr(text.size() - 1500) : text; }

  // The single quotes keep a path with spaces one argument of the command text. Nothing is escaped
  // inside them, so the path itself must hold no single quote.
  std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

  // The output name is fixed, so two conversions that must stay apart need two directories:
  // RoundTrip reads its input into "msconvert_input" and the rewrite into "msconvert". The time
  // limit ends a hanging conversion after 300 seconds instead of blocking the test run.
  Result msconvert(const fs::path& file, const fs::path& out_dir)
  {
    fs::create_directories(out_dir);
    return run("timeout 300 msconvert " + quoted(file) + " --mzML -o " + quoted(out_dir) + " --outfile check.mzML");
  }

  /// Spectrum and chromatogram counts as msconvert sees them after reading the file.
  std::pair<long, long> msconvertCounts(const fs::path& file, const fs::path& scratch)
  {
    // Callers that loop over several files pass the same scratch directory, so an earlier
    // check.mzML may still lie here. The status check below is what tells a failed conversion from
    // one that wrote new output.
    const fs::path out_dir = scratch / "msconvert";
    const Result r = msconvert(file, out_dir);
    EXPECT_EQ(r.status, 0) << tailOf(r.output);
    const std::string converted = readFile(out_dir / "check.mzML");
    EXPECT_FALSE(converted.empty()) << tailOf(r.output);
    std::smatch m;
    // The numbers are taken from the count attributes of the two lists, not by counting elements.
    // A list that is missing leaves its number at 0, which is what the test of the empty
    // experiment expects for spectra.
    long spectra = 0, chromatograms = 0;
    if (std::regex_search(converted, m, std::regex("<spectrumList count=\"(\\d+)\"")))
    {
      spectra = std::stol(m[1]);
    }
    if (std::regex_search(converted, m, std::regex("<chromatogramList count=\"(\\d+)\"")))
    {
      chromatograms = std::stol(m[1]);
    }
    return {spectra, chromatograms};
  }

  /// Every index entry points at its element, indexListOffset at the index, and the checksum
  /// is the SHA-1 of everything before it.
  void expectIndexSound(const std::string& doc)
  {
    // Kept in a named variable because the iterators below refer to the expression and do not copy
    // it. The first group is the id, used for the failure message, and the second the byte offset.
    const std::regex offset_re("<offset idRef=\"([^\"]*)\">(\\d+)</offset>");
    std::size_t entries = 0;
    // Entries behind this position belong to chromatograms, those before it to spectra, so the
    // spectrum index has to come first in the file. Without a chromatogram index the position is
    // npos, no match lies behind it, and all entries are checked as spectra.
    const std::size_t chromatogram_index = doc.find("<index name=\"chromatogram\">");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), offset_re); it != std::sregex_iterator(); ++it)
    {
      const std::size_t pos = std::stoull((*it)[2]);
      const bool chromatogram = static_cast<std::size_t>(it->position(0)) > chromatogram_index;
      const std::string tag = chromatogram ? "<chromatogram " : "<spectrum ";
      // Has to stop the function before the comparison: compare throws when the start lies beyond
      // the end of the text, and the test would end with an exception instead of a message with
      // the offset.
      ASSERT_LT(pos, doc.size());
      EXPECT_EQ(doc.compare(pos, tag.size(), tag), 0) << "offset " << pos << " of " << (*it)[1];
      ++entries;
    }
    // A document without any entry would pass the loop above unchecked, so at least one is
    // demanded. Callers therefore use this check just for indexed files that hold a spectrum or
    // chromatogram.
    EXPECT_GT(entries, 0u);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("<indexListOffset>(\\d+)</indexListOffset>")));
    EXPECT_EQ(doc.compare(std::stoull(m[1]), 10, "<indexList"), 0);

    const std::string open = "<fileChecksum>";
    const std::size_t at = doc.find(open);
    ASSERT_NE(at, std::string::npos);
    // The hashed text includes the opening tag itself. That tag has 14 characters, so when it
    // starts at byte 1000 the sum covers bytes 0 to 1013 and the value begins at 1014.
    const std::size_t value_at = at + open.size();
    const std::size_t value_end = doc.find("</fileChecksum>", value_at);
    ASSERT_NE(value_end, std::string::npos);
    EXPECT_EQ(doc.substr(value_at, value_end - value_at), Testing::sha1sum(doc.substr(0, value_at)));
  }

  // One set of writer options for the round trip. The entries of kVariants are filled by position,
  // so a new or moved field means changing each row there; the four flags are plain bools and the
  // compiler would not notice a swap.
  struct Variant
  {
    const char* name;
    bool index;
    bool zlib;
    bool mz32;
    bool numpress;
  };

  // GoogleTest finds this function through the namespace of Variant and prints the name in its
  // messages instead of the raw bytes. It has to stay in the same namespace as the type.
  void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

  // The names become part of the test names and must differ from one another. No row sets both
  // mz32 and numpress; close() looks at numpress first and would then apply its tolerance to such
  // a row.
  const Variant kVariants[] = {
    {"plain", false, false, false, false},
    {"indexed", true, false, false, false},
    {"indexed_zlib", true, true, false, false},
    {"zlib_32bit", false, true, true, false},
    {"indexed_numpress_zlib", true, true, false, true},
  };

  // Options that are not set here keep their defaults, among them the 32-bit intensities that
  // expectSameContent allows for in chromatograms. With numpress, m/z and time arrays get the
  // linear coder and intensities the slof coder, both with a fixed point estimated by the coder;
  // close() has one tolerance for each of the two.
  PeakFileOptions optionsOf(const Variant& v)
  {
    PeakFileOptions options;
    options.setWriteIndex(v.index);
    options.setCompression(v.zlib);
    options.setMz32Bit(v.mz32);
    if (v.numpress)
    {
      MSNumpressCoder::NumpressConfig linear;
      linear.np_compression = MSNumpressCoder::LINEAR;
      linear.estimate_fixed_point = true;
      options.setNumpressConfigurationMassTime(linear);
      MSNumpressCoder::NumpressConfig slof;
      slof.np_compression = MSNumpressCoder::SLOF;
      slof.estimate_fixed_point = true;
      options.setNumpressConfigurationIntensity(slof);
    }
    return options;
  }

  // Compares an original value a with the value b read back, as exactly as the variant permits.
  // The numpress tolerance is relative to a but does not shrink below that for 1.0: an m/z of 500
  // may be off by 0.005, an intensity of 0.2 by 0.0005. Without numpress or 32-bit m/z the two
  // must be equal. A NaN on either side counts as different.
  bool close(double a, double b, const Variant& v, bool intensity)
  {
    if (v.numpress)
    {
      // Linear prediction keeps m/z to a few ppm; slof keeps intensities to about 2e-4.
      return std::abs(a - b) <= (intensity ? 5e-4 : 1e-5) * std::max(1.0, std::abs(a));
    }
    if (v.mz32 && !intensity)
    {
      // Rounding both sides gives equality exactly when the file kept the nearest 32-bit value.
      // Near m/z 445 neighbouring floats are about 0.00003 apart, so comparing the doubles
      // directly would fail for most values although the file is as good as the format allows.
      return static_cast<float>(a) == static_cast<float>(b);
    }
    return a == b;
  }

  // The asserted sizes guard the indexing that follows them. A failed assertion leaves this
  // function but not the test that called it, so the caller's later checks still run.
  void expectSameContent(const Experiment& original, const Experiment& reread, const Variant& v)
  {
    ASSERT_EQ(reread.size(), original.size());
    ASSERT_EQ(reread.getChromatograms().size(), original.getChromatograms().size());
    for (std::size_t s = 0; s < original.size(); ++s)
    {
      const Spectrum& a = original[s];
      const Spectrum& b = reread[s];
      EXPECT_EQ(b.getNativeID(), a.getNativeID()) << s;
      EXPECT_EQ(b.getMsLevel(), a.getMsLevel()) << s;
      // The tolerance grows with the time, 0.000005 for a time of 5000, and stays at 1e-9 for
      // times below 1, where a purely relative one would shrink to nothing at 0.
      EXPECT_NEAR(b.getRetentionTime(), a.getRetentionTime(), 1e-9 * std::max(1.0, std::abs(a.getRetentionTime())));
      EXPECT_EQ(b.getType(), a.getType()) << s;
      ASSERT_EQ(b.getPrecursors().size(), a.getPrecursors().size()) << s;
      for (std::size_t p = 0; p < a.getPrecursors().size(); ++p)
      {
        // Unlike the retention time this tolerance has no lower bound: a precursor whose m/z is 0
        // has to come back as exactly 0.
        EXPECT_NEAR(b.getPrecursors()[p].getMZ(), a.getPrecursors()[p].getMZ(), 1e-9 * a.getPrecursors()[p].getMZ());
        EXPECT_EQ(b.getPrecursors()[p].getCharge(), a.getPrecursors()[p].getCharge());
      }
      ASSERT_EQ(b.size(), a.size()) << s;
      for (std::size_t i = 0; i < a.size(); ++i)
      {
        // Stops at the first peak that differs, so a wrongly decoded array gives one message for
        // its spectrum and not one for each of its peaks. The loop then goes on with the next
        // spectrum.
        if (!close(a[i].getMZ(), b[i].getMZ(), v, false) || !close(a[i].getIntensity(), b[i].getIntensity(), v, true))
        {
          ADD_FAILURE() << "spectrum " << s << " peak " << i << ": " << a[i].getMZ() << "/" << a[i].getIntensity()
                        << " read back as " << b[i].getMZ() << "/" << b[i].getIntensity();
          break;
        }
      }
    }
    for (std::size_t c = 0; c < original.getChromatograms().size(); ++c)
    {
      const Chromatogram& a = original.getChromatograms()[c];
      const Chromatogram& b = reread.getChromatograms()[c];
      EXPECT_EQ(b.getNativeID(), a.getNativeID());
      EXPECT_EQ(b.getChromatogramType(), a.getChromatogramType());
      ASSERT_EQ(b.size(), a.size()) << c;
      for (std::size_t i = 0; i < a.size(); ++i)
      {
        // Chromatogram intensities are doubles: the default 32-bit intensity option rounds them.
        const bool intensity_ok = v.numpress ? close(a[i].getIntensity(), b[i].getIntensity(), v, true)
                                             : static_cast<float>(a[i].getIntensity()) ==
                                                 static_cast<float>(b[i].getIntensity());
        // Times go through close() as if they were m/z values, so they get the same leeway:
        // rounding to float in the 32-bit variant and the linear tolerance under numpress. For
        // intensities, 16777217 and 16777216 count as the same outside numpress, because both give
        // the same float.
        if (!close(a[i].getRT(), b[i].getRT(), v, false) || !intensity_ok)
        {
          ADD_FAILURE() << "chromatogram " << c << " peak " << i << " differs";
          break;
        }
      }
    }
  }

  // Gives bare file names; callers put the directory in front. A file added to the directory joins
  // the round trip in all variants and the three-way test without a change here. The extension
  // must be exactly ".mzML", so a compressed copy ending in ".mzML.gz" is passed over.
  std::vector<std::string> sharedFiles()
  {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(VARNEL_TEST_DATA_DIR) / "mzml"))
    {
      // 1min.mzML is an mzML 0.99 file, which the reader refuses.
      if (entry.path().extension() == ".mzML" && entry.path().filename() != "1min.mzML")
      {
        files.push_back(entry.path().filename().string());
      }
    }
    // A directory is listed in no defined order. Sorting gives the parameterised tests the same
    // order on each machine.
    std::sort(files.begin(), files.end());
    return files;
  }

  // The parameter holds the file name first and the variant second, in the order Combine produces
  // them; the test body and the name generator take them apart by that position.
  class RoundTrip : public ::testing::TestWithParam<std::tuple<std::string, Variant>>
  {
  };
}

// Loads a source file, stores it with the variant's options and then judges the result in four
// ways: by the schema, by msconvert, by the index and checksum where there is one, and by reading
// it back. The msconvert step depends on how msconvert took the source, since a rewrite cannot be
// asked to read better than its input.
TEST_P(RoundTrip, SchemaValidReadByMsconvertAndByUs)
{
  const std::string& file = std::get<0>(GetParam());
  const Variant& variant = std::get<1>(GetParam());
  ScratchDir scratch(fs::path(file).stem().string() + "_" + variant.name);

  const std::string source = std::string(VARNEL_TEST_DATA_DIR) + "/mzml/" + file;
  // The two msconvert rewrites of small.mzML end after their spectra; they load with a warning
  // and their spectra must survive the round trip like any other file's.
  MzMLFile mzml;
  Experiment original;
  mzml.load(source, original);

  const fs::path out = scratch.path / "out.mzML";
  // Set after the load, so the source is read with default options and the variant acts on the
  // writing alone.
  mzml.setOptions(optionsOf(variant));
  mzml.store(out.string(), original);

  expectSchemaValid(out, variant.index);
  // A file using terms newer than msconvert's vocabulary (three_test_scans.mzML names the
  // ms_deisotope software) is refused as its input was, for the same reason.
  const Result input_read = msconvert(source, scratch.path / "msconvert_input");
  // When msconvert reads the source, the rewrite has to show the same numbers of spectra and
  // chromatograms as our own reader found.
  if (input_read.status == 0)
  {
    const auto counts = msconvertCounts(out, scratch.path);
    EXPECT_EQ(counts.first, static_cast<long>(original.size()));
    EXPECT_EQ(counts.second, static_cast<long>(original.getChromatograms().size()));
  }
  else
  {
    // The message about the source is kept with its accession and must turn up again for the
    // rewrite. Comparing just the exit status would also accept a rewrite that is refused for a
    // new reason.
    std::smatch reason;
    ASSERT_TRUE(std::regex_search(input_read.output, reason, std::regex("Invalid cvParam accession \"\\d+\"")))
      << tailOf(input_read.output);
    const Result output_read = msconvert(out, scratch.path / "msconvert");
    EXPECT_NE(output_read.status, 0);
    EXPECT_NE(output_read.output.find(reason.str()), std::string::npos) << tailOf(output_read.output);
  }
  if (variant.index)
  {
    expectIndexSound(readFile(out));
  }

  // A new reader with default options, so the result does not lean on the options or state left in
  // the object that wrote the file.
  MzMLFile reader;
  Experiment reread;
  reader.load(out.string(), reread);
  expectSameContent(original, reread, variant);
  // The metadata as an independent reader sees it, input against output: nothing lost, moved
  // to another unit, or added.
  expectSameCVFacts(source, out.string());
  expectSameFacts(source, out.string(), {}, writerAdditions());
}

// Combines each file with each of the five variants, so one more file means five more tests.
INSTANTIATE_TEST_SUITE_P(SharedData, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(sharedFiles()), ::testing::ValuesIn(kVariants)),
                         [](const ::testing::TestParamInfo<RoundTrip::ParamType>& info) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // refuses duplicates. small.mzML with "indexed_zlib" becomes
                           // "small_indexed_zlib". Two files named a-b.mzML and a.b.mzML would
                           // both give "a_b" and clash.
                           std::string name = fs::path(std::get<0>(info.param)).stem().string() + "_" +
                                              std::get<1>(info.param).name;
                           for (char& c : name)
                           {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can have for bytes outside ASCII.
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                             {
                               c = '_';
                             }
                           }
                           return name;
                         });

namespace
{
  /// The three ways a document is written again: loaded and stored, streamed from the file into
  /// the writing consumer, and stored from the on-disc experiment.
  void writeThreeWays(const std::string& source, const fs::path& dir)
  {
    // The three file names written here are repeated in the loops of the callers, so a name has to
    // be changed in both places. If the on-disc open fails, the assertion leaves this helper
    // without the third file and the caller goes on to report that too.
    MzMLFile mzml;
    Experiment loaded;
    mzml.load(source, loaded);
    mzml.store((dir / "stored.mzML").string(), loaded);

    PlainMSDataWritingConsumer consumer((dir / "streamed.mzML").string());
    MzMLFile().transform(source, &consumer, false, false);
    // Ends the document now, since the callers read the file as soon as this function returns.
    consumer.close();

    OnDiscMSExperiment<> on_disc;
    ASSERT_TRUE(on_disc.openFile(source));
    IndexedMzMLFileLoader().store((dir / "on_disc.mzML").string(), on_disc);
  }

  std::string dataFile(const std::string& name) { return std::string(VARNEL_TEST_DATA_DIR) + "/mzml/" + name; }
}

// Runs over all shared files within one test; the trace names the file a failure belongs to. Each
// rewrite is compared with the source and not with the other rewrites, so a loss common to all
// three ways still shows.
TEST(StoreInterop, StreamedAndOnDiscKeepWhatWasRead)
{
  for (const std::string& file : sharedFiles())
  {
    SCOPED_TRACE(file);
    ScratchDir scratch("three_ways_" + fs::path(file).stem().string());
    writeThreeWays(dataFile(file), scratch.path);
    for (const char* written : {"stored.mzML", "streamed.mzML", "on_disc.mzML"})
    {
      expectSameFacts(dataFile(file), (scratch.path / written).string(), {}, writerAdditions());
    }
    expectSchemaValid(scratch.path / "streamed.mzML", false);
    expectSchemaValid(scratch.path / "on_disc.mzML", true);
  }
}

TEST(StoreInterop, HybridRunKeepsItsProvenance)
{
  // Two instrument configurations with scans of both, three source files, references between
  // spectra, a processing history of three steps, scan terms and user parameters with units.
  const std::string fixture = std::string(VARNEL_TEST_FIXTURES_DIR) + "/provenance/hybrid.mzML";
  ScratchDir scratch("hybrid");
  writeThreeWays(fixture, scratch.path);
  // Each program is written once, as it was listed; the run names no sample: none is added.
  // Terms without a field of their own stay in the isolation window and selected ion.
  const std::vector<std::string>& additions = writerAdditions();
  for (const char* written : {"stored.mzML", "streamed.mzML", "on_disc.mzML"})
  {
    SCOPED_TRACE(written);
    const fs::path out = scratch.path / written;
    expectSameFacts(fixture, out.string(), {}, additions);
    expectSchemaValid(out, std::string(written) != "stored.mzML");
    const auto counts = msconvertCounts(out, scratch.path);
    EXPECT_EQ(counts.first, 3);
  }

  // Without the MS1 spectrum a spectrumRef to it would dangle: it becomes an external reference
  // into the run's source file; the one between the two MS2 spectra stays.
  {
    // The filter belongs to this reader alone. The store below uses a new MzMLFile, so what is
    // missing from the output is missing because it was not loaded: two of the three spectra
    // remain.
    MzMLFile filtered;
    filtered.getOptions().addMSLevel(2);
    Experiment ms2;
    filtered.load(fixture, ms2);
    ASSERT_EQ(ms2.size(), 2u);
    const fs::path out = scratch.path / "ms2.mzML";
    MzMLFile().store(out.string(), ms2);
    expectSchemaValid(out, false);
    const std::string text = readFile(out);
    // The same scan number is looked for in two forms. As a local spectrumRef scan=1 must be gone,
    // since no element with that id is written; further down it must appear as an external id with
    // its source file. The reference to scan=2 stays local because that spectrum is in the output.
    EXPECT_EQ(text.find("spectrumRef=\"controllerType=0 controllerNumber=1 scan=1\""), std::string::npos);
    EXPECT_NE(text.find("spectrumRef=\"controllerType=0 controllerNumber=1 scan=2\""), std::string::npos);
    EXPECT_NE(text.find("sourceFileRef=\"sf_ru_0\" externalSpectrumID=\"controllerType=0 controllerNumber=1 scan=1\""),
              std::string::npos);
  }

  // The model as the reader left it.
  Experiment exp;
  MzMLFile().load(fixture, exp);
  // The file has two configurations but this list holds one: the first is in getInstrument(), and
  // the list has just the additional ones. Code that wants all of them must look in both places.
  ASSERT_EQ(exp.getInstrumentConfigurations().size(), 1u);
  EXPECT_EQ(exp.getInstrument().getIdentifier(), "IC_FT");
  EXPECT_EQ(exp.getInstrumentConfigurations()[0].getIdentifier(), "IC_IT");
  EXPECT_EQ(exp[1].getAcquisitionInfo()[0].getInstrumentConfigurationRef(), "IC_IT");
  ASSERT_EQ(exp.getSourceFiles().size(), 3u);
  EXPECT_EQ(exp[1].getSourceFile().getNameOfFile(), "other.wiff");
  EXPECT_EQ(exp[1].getPrecursors()[0].getSpectrumRef(), "controllerType=0 controllerNumber=1 scan=1");
  EXPECT_EQ(exp[2].getAcquisitionInfo()[1].getSpectrumRef(), "controllerType=0 controllerNumber=1 scan=1");
  // The same term lives at two levels. Here it is on the second acquisition of the third spectrum,
  // where it must not be mixed up with the spectrum's own terms; in the next check it is on the
  // first spectrum itself.
  EXPECT_EQ(exp[2].getAcquisitionInfo()[1].getMetaValue("filter string").toString(), "FTMS + p ESI Full ms [200.00-2000.00]");
  EXPECT_EQ(exp[0].getMetaValue("filter string").toString(), "FTMS + p ESI Full ms [200.00-2000.00]");
  EXPECT_EQ(exp[0].getDataProcessing().size(), 3u);
  EXPECT_EQ(exp.getRunIdentifier(), "hybrid_run_1");
  EXPECT_EQ(exp.getDateTimeText(), "2021-03-04T05:06:07Z");
  EXPECT_EQ(exp.getCVVersions().at("MS"), "4.1.30");
}

TEST(StoreInterop, ReferencesStayWhole)
{
  // A scan and a precursor from a spectrum of an earlier file (source file and external id), a
  // scan naming a spectrum that is not in the file, references between the spectra, a
  // dataProcessing nothing refers to, and no document accession.
  const std::string fixture = std::string(VARNEL_TEST_FIXTURES_DIR) + "/provenance/references.mzML";
  ScratchDir scratch("references");
  writeThreeWays(fixture, scratch.path);
  for (const char* written : {"stored.mzML", "streamed.mzML", "on_disc.mzML"})
  {
    SCOPED_TRACE(written);
    const fs::path out = scratch.path / written;
    // The reference to the absent spectrum becomes an external one of the run's source file.
    expectSameFacts(fixture, out.string(), {}, writerAdditions());
    expectSchemaValid(out, std::string(written) != "stored.mzML");
    // msconvert refuses an external reference without its source file.
    EXPECT_EQ(msconvertCounts(out, scratch.path).first, 3);
    const std::string text = readFile(out);
    // A missing accession must leave the attribute out. Writing it empty would state something the
    // input does not.
    EXPECT_EQ(text.find("accession=\"\""), std::string::npos);
    EXPECT_NE(text.find("<scan sourceFileRef=\"sf_ru_0\" externalSpectrumID=\"controllerType=0 controllerNumber=1 scan=7\""),
              std::string::npos);
  }

  // Without source files, a reference to a spectrum that is not written cannot stay: one warning
  // for each kind (the MS1 spectrum both MS2 spectra name is filtered out).
  MzMLFile filtered;
  filtered.getOptions().addMSLevel(2);
  Experiment ms2;
  filtered.load(fixture, ms2);
  // Takes away what the hybrid test relies on: with a source file a reference to an unwritten
  // spectrum can turn into an external one, without it there is nothing to point to.
  ms2.getSourceFiles().clear();
  std::vector<std::string> warnings;
  auto previous = Log::setSink([&](Log::Level, const std::string& line) { warnings.push_back(line); });
  const fs::path out = scratch.path / "no_source_files.mzML";
  MzMLFile().store(out.string(), ms2);
  // The temporary sink writes into the local vector, so the previous sink has to be back before
  // the vector goes out of scope.
  Log::setSink(previous);
  expectSchemaValid(out, false);
  std::size_t left_out = 0;
  // Adds one for each line that holds the text. The total is 2 for two kinds of reference,
  // although both MS2 spectra name the missing MS1 spectrum: repeats of a kind do not add lines.
  for (const std::string& line : warnings) left_out += line.find("is left out (no source file holds it)") != std::string::npos;
  EXPECT_EQ(left_out, 2u) << ::testing::PrintToString(warnings);
}

TEST(StoreInterop, SrmTransitionsAndTheSampleKeepWhatWasGiven)
{
  // SRM chromatograms named by their isolation windows, with one offset or none, one with a
  // selected ion and user parameters in each part of its precursor; a run-wide chromatogram;
  // a sample with its name as a term.
  const std::string fixture = std::string(VARNEL_TEST_FIXTURES_DIR) + "/provenance/srm.mzML";
  ScratchDir scratch("srm");
  writeThreeWays(fixture, scratch.path);
  const std::vector<std::string>& additions = writerAdditions();
  for (const char* written : {"stored.mzML", "streamed.mzML", "on_disc.mzML"})
  {
    SCOPED_TRACE(written);
    const fs::path out = scratch.path / written;
    expectSameFacts(fixture, out.string(), {}, additions);
    expectSchemaValid(out, std::string(written) != "stored.mzML");
    // Here the second number matters, the chromatograms: the run-wide one and the two transitions.
    EXPECT_EQ(msconvertCounts(out, scratch.path).second, 3);
  }

  // A transition given by its window alone reports the window's centre as its m/z.
  Experiment exp;
  MzMLFile().load(fixture, exp);
  ASSERT_EQ(exp.getChromatograms().size(), 3u);
  const Precursor& window_only = exp.getChromatograms()[1].getPrecursor();
  // getMZ() falls back to the window's target when no selected ion was given, so its value alone
  // does not tell where it came from; hasMZ() does. This keeps a writer from adding a selected ion
  // the input did not have.
  EXPECT_FALSE(window_only.hasMZ());
  EXPECT_DOUBLE_EQ(window_only.getMZ(), 456.7);
  EXPECT_TRUE(window_only.hasIsolationWindowLowerOffset());
  EXPECT_FALSE(window_only.hasIsolationWindowUpperOffset());
  EXPECT_FALSE(exp.getChromatograms()[1].getProduct().hasIsolationWindowLowerOffset());
  const Precursor& with_ion = exp.getChromatograms()[2].getPrecursor();
  EXPECT_TRUE(with_ion.hasMZ());
  EXPECT_EQ(with_ion.getMetaValue("ion label").toString(), "y7");
  // The place records which part of the precursor a user parameter was read from. Without it the
  // three parameters could not be written back into the parts they came from.
  EXPECT_EQ(with_ion.getMetaValuePlace("ion label"), Precursor::ParamPlace::SELECTED_ION);
  EXPECT_EQ(with_ion.getMetaValuePlace("window scheme"), Precursor::ParamPlace::ISOLATION_WINDOW);
  EXPECT_EQ(with_ion.getMetaValuePlace("collision cell"), Precursor::ParamPlace::ACTIVATION);
  // The name attribute and the term "sample name" carry different texts here, "plasma 7" and
  // "plasma pool 7". Both have to survive, so neither may overwrite the other.
  EXPECT_EQ(exp.getSample().getName(), "plasma 7");
  EXPECT_EQ(exp.getSample().getMetaValue("sample name").toString(), "plasma pool 7");
}

TEST(StoreInterop, NothingTheInputLacksIsAdded)
{
  // A source file without checksum, a contact without terms and one with an e-mail only, extra
  // arrays naming a processing of the document (two the same one, one the spectra's default).
  const std::string fixture = std::string(VARNEL_TEST_FIXTURES_DIR) + "/provenance/bare.mzML";
  ScratchDir scratch("bare");
  writeThreeWays(fixture, scratch.path);
  for (const char* written : {"stored.mzML", "streamed.mzML", "on_disc.mzML"})
  {
    SCOPED_TRACE(written);
    const fs::path out = scratch.path / written;
    expectSameFacts(fixture, out.string(), {}, writerAdditions());
    expectSchemaValid(out, std::string(written) != "stored.mzML");
    EXPECT_EQ(msconvertCounts(out, scratch.path).first, 3);
    // The needle ends in the id attribute, which keeps the enclosing list and the references out
    // of the count. Two arrays naming the same processing must share one element, so a third would
    // mean a copy was written.
    EXPECT_EQ(countOf(readFile(out), "<dataProcessing id="), 2u);
  }
}

TEST(StoreInterop, FactsWithoutATermAreLeftOut)
{
  // Built from the fields: what has no term (a format, an id format, a checksum of no known
  // kind) or no value (an empty contact) gets no line; the document stays valid.
  Experiment exp;
  SourceFile file;
  file.setNameOfFile("run.d");
  file.setPathToFile("file:///data");
  file.setFileType("vendor folder");
  file.setNativeIDType("vendor ids");
  // The checksum has a value but no known kind, so there is no term under which the value could be
  // written.
  file.setChecksum("abc", SourceFile::UNKNOWN_CHECKSUM);
  exp.getSourceFiles().push_back(file);
  exp.getContacts().push_back(ContactPerson());
  Spectrum sp;
  sp.setNativeID("scan=1");
  sp.setMsLevel(1);
  sp.push_back(Peak1D(100.0, 1.0f));
  exp.addSpectrum(sp);

  ScratchDir scratch("without_terms");
  const fs::path out = scratch.path / "out.mzML";
  MzMLFile().store(out.string(), exp);
  const std::string doc = readFile(out);
  // The text is matched down to its tabs and line ends, with the closing tag directly behind the
  // opening one. A single parameter line written between them makes this fail, whatever its term.
  EXPECT_NE(doc.find("\t\t\t<sourceFile id=\"sf_ru_0\" name=\"run.d\" location=\"file:///data\">\n\t\t\t</sourceFile>\n"),
            std::string::npos)
    << doc;
  EXPECT_NE(doc.find("\t\t<contact>\n\t\t</contact>\n"), std::string::npos) << doc;
  // These accessions would state a kind that the fields above do not give. They are looked for in
  // the whole document, so one written in another element is found too.
  for (const char* invented : {"MS:1000569", "MS:1000564", "MS:1000777", "MS:1000586", "MS:1000590"})
  {
    EXPECT_EQ(doc.find(invented), std::string::npos) << invented;
  }
  expectSchemaValid(out, false);
  EXPECT_EQ(msconvertCounts(out, scratch.path).first, 1);
}

TEST(StoreInterop, WritingConsumerListsTheStepItAdds)
{
  // The step the consumer appends to every item is in the header's processing list, whether
  // the header comes from the first item or from the whole run read beforehand; every
  // reference names a written element.
  const std::string source = std::string(VARNEL_TEST_FIXTURES_DIR) + "/provenance/hybrid.mzML";
  DataProcessing added;
  added.setSoftware(Software("my filter", "0.1"));
  added.setProcessingActions({DataProcessing::SMOOTHING});
  auto run = std::make_shared<Experiment>();
  // Held by a shared pointer because the same run serves as the source of the items and, in the
  // second pass, as the header's experiment.
  MzMLFile().load(source, *run);
  ScratchDir scratch("consumer_step");
  for (const bool whole_run : {false, true})
  {
    SCOPED_TRACE(whole_run ? "header from the run" : "header from the first item");
    const fs::path out = scratch.path / "out.mzML";
    {
      PlainMSDataWritingConsumer consumer(out.string());
      // The step, the header experiment, the expected size and the settings are all given before
      // the first spectrum. The header can be made from the first item, so it has to have them by
      // then.
      consumer.addDataProcessing(added);
      if (whole_run) consumer.setHeaderExperiment(run);
      consumer.setExpectedSize(run->size(), 0);
      consumer.setExperimentalSettings(run->getExperimentalSettings());
      // Takes each spectrum by value, so whatever the consumer does to its item leaves the run as
      // it was loaded. The comparison of processing steps further down depends on that.
      for (Spectrum sp : run->getSpectra()) consumer.consumeSpectrum(sp);
      // The first item alone cannot name the other spectra's own source files.
      if (whole_run)
      {
        EXPECT_TRUE(consumer.headerMatchesItems());
      }
      consumer.close();
    }
    const std::string doc = readFile(out);
    // Gathers the ids of all written processings and programs first; afterwards each reference is
    // looked up. In a set the count is 1 for a known id and 0 for a dangling one, and the failure
    // message shows the reference.
    std::set<std::string> ids;
    const std::regex id_re("<(dataProcessing|software) id=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), id_re); it != std::sregex_iterator(); ++it)
    {
      ids.insert((*it)[2]);
    }
    const std::regex ref_re("(dataProcessingRef|softwareRef)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), ref_re); it != std::sregex_iterator(); ++it)
    {
      EXPECT_EQ(ids.count((*it)[2]), 1u) << (*it)[0];
    }
    EXPECT_NE(doc.find("value=\"my filter\""), std::string::npos);
    Experiment reread;
    MzMLFile().load(out.string(), reread);
    ASSERT_EQ(reread.size(), run->size());
    for (std::size_t s = 0; s < reread.size(); ++s)
    {
      // One step more than the source had, and at the end of the list: the first spectrum of the
      // fixture has three steps, so four are expected. A step listed just in the header, or
      // appended twice, fails here.
      ASSERT_EQ(reread[s].getDataProcessing().size(), run->getSpectra()[s].getDataProcessing().size() + 1) << s;
      EXPECT_EQ(reread[s].getDataProcessing().back()->getSoftware().getName(), "my filter");
    }
    expectSchemaValid(out, false);
  }
}

TEST(StoreInterop, AwkwardContentStaysValid)
{
  // Everything that tends to break a writer, in one document that msconvert can read too.
  Experiment exp;
  exp.setIdentifier("id <1> & \"2\"");
  // The two escaped bytes are one accented letter in UTF-8; with the markup characters behind it
  // the name tests encoding and escaping together.
  exp.getSample().setName("caf\xc3\xa9 <&>");
  exp.getSample().setComment("c'omment");
  exp.getSample().setMetaValue("brenda source tissue", DataValue("liver"));
  DataValue unknown_unit(1.5);
  unknown_unit.setUnit("UO:0000033"); // "day": a real unit, but not in our vocabulary
  exp.getSample().setMetaValue("sample mass", unknown_unit);
  exp.getSample().setMetaValue("weird <name> & 'more'", DataValue("v<&\"'>"));
  ContactPerson contact;
  contact.setContactInfo("info");
  contact.setMetaValue("contact email", DataValue("a@b"));
  exp.getContacts().push_back(contact);
  // Three detectors with nothing set, so the writer has to produce valid elements from defaults
  // alone.
  exp.getInstrument().getIonDetectors().resize(3);

  Spectrum no_peaks;
  no_peaks.setNativeID("no peaks & arrays");
  // An extra array without name or values on a spectrum without peaks. The other spectrum has one
  // value for its one peak, so the named array there matches the peak count.
  no_peaks.getFloatArrays().resize(1);
  exp.addSpectrum(no_peaks);
  Spectrum with_array;
  with_array.setNativeID("scan=2");
  Peak1D p;
  p.setMZ(400.0);
  p.setIntensity(1.0f);
  with_array.push_back(p);
  with_array.getFloatArrays().resize(1);
  with_array.getFloatArrays()[0].push_back(1.0f);
  with_array.getFloatArrays()[0].setName("weird <array>");
  exp.addSpectrum(with_array);
  Chromatogram chrom;
  chrom.setNativeID("empty <chromatogram>");
  exp.addChromatogram(chrom);

  for (const bool indexed : {false, true})
  {
    ScratchDir scratch(std::string("awkward_") + (indexed ? "indexed" : "plain"));
    const fs::path out = scratch.path / "awkward.mzML";
    MzMLFile mzml;
    mzml.getOptions().setWriteIndex(indexed);
    mzml.getOptions().setCompression(true);
    mzml.store(out.string(), exp);
    expectSchemaValid(out, indexed);
    const auto counts = msconvertCounts(out, scratch.path);
    // The spectrum without peaks counts like the other one, and so does the chromatogram without
    // points: empty items are written, not dropped.
    EXPECT_EQ(counts.first, 2);
    EXPECT_EQ(counts.second, 1);
    if (indexed)
    {
      // The ids here contain characters that grow when escaped, an ampersand from one byte to
      // five. Offsets have to be counted in the bytes written, or the entries behind such an id
      // would miss their elements.
      expectIndexSound(readFile(out));
    }
  }

  // The empty experiment as well.
  ScratchDir scratch("empty");
  const fs::path out = scratch.path / "empty.mzML";
  MzMLFile().store(out.string(), Experiment());
  expectSchemaValid(out, false);
  const auto counts = msconvertCounts(out, scratch.path);
  EXPECT_EQ(counts.first, 0);
}

TEST(StoreInterop, ReferencesAndExtraArraysReadBack)
{
  // Character references and integer and string arrays are valid mzML, but the msconvert
  // build here reads neither; the schema and our reader check them.
  Experiment exp;
  // The bytes are the euro sign, followed by a tab. An XML parser turns a literal tab in an
  // attribute into a space, so the tab survives only if it is written as a character reference.
  exp.getSample().setName("5 \xe2\x82\xac\tnet");
  Spectrum sp;
  sp.setNativeID("scan=1");
  Peak1D p;
  p.setMZ(400.0);
  sp.push_back(p);
  sp.getIntegerArrays().resize(1);
  // A negative value shows that the sign survives the encoding. The string below holds an
  // ampersand, which must come back as a plain character from the array.
  sp.getIntegerArrays()[0].push_back(-7);
  sp.getIntegerArrays()[0].setName("charge array");
  sp.getStringArrays().resize(1);
  sp.getStringArrays()[0].push_back("label & more");
  sp.getStringArrays()[0].setName("labels");
  exp.addSpectrum(sp);

  ScratchDir scratch("references");
  const fs::path out = scratch.path / "refs.mzML";
  MzMLFile mzml;
  mzml.getOptions().setCompression(true);
  mzml.store(out.string(), exp);
  expectSchemaValid(out, false);

  Experiment back;
  MzMLFile().load(out.string(), back);
  EXPECT_EQ(back.getSample().getName(), exp.getSample().getName());
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(back[0].getIntegerArrays().size(), 1u);
  EXPECT_EQ(back[0].getIntegerArrays()[0].values(), std::vector<std::int64_t>{-7});
  ASSERT_EQ(back[0].getStringArrays().size(), 1u);
  EXPECT_EQ(back[0].getStringArrays()[0].values(), std::vector<String>{"label & more"});
  EXPECT_EQ(back[0].getStringArrays()[0].getName(), "labels");
}

TEST(StoreInterop, UnwritablePathNamesTheFile)
{
  // The directory does not exist, so opening fails for a privileged user too, which a read-only
  // directory would not ensure. Any other type of exception passes the handler and fails the test.
  const std::string path = "/nonexistent-dir/sub/out.mzML";
  try
  {
    MzMLFile().store(path, Experiment());
    FAIL() << "no exception";
  }
  catch (const Exception::UnableToCreateFile& e)
  {
    EXPECT_EQ(e.getFilename(), path);
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
  }
}

TEST(StoreInterop, FailedWriteIsReported)
{
  // /dev/full accepts the open and fails every write.
  if (!fs::exists("/dev/full"))
  {
    GTEST_SKIP() << "no /dev/full";
  }
  // Output can sit in a buffer until it is flushed, so a document this small may meet its first
  // write error at the very end. The store must therefore check the stream after writing as well
  // as on opening, and it reports both with the same exception.
  EXPECT_THROW(MzMLFile().store("/dev/full", Experiment()), Exception::UnableToCreateFile);
}

TEST(StoreInterop, MetadataReadBackByOurReader)
{
  // The numbers chosen in this test, such as 61.25, 445.125 and 2.5, are exact in binary. They can
  // be compared for equality after the round trip, and a difference means a lost or altered value,
  // not rounding.
  Experiment exp;
  exp.setFractionIdentifier("fraction 3");
  exp.getSample().setName("sample & co");
  exp.getSample().setNumber("42");
  exp.getSample().setMass(1.5);
  exp.getSample().setState(Sample::LIQUID);
  ContactPerson contact;
  contact.setFirstName("Ada");
  contact.setLastName("Lovelace");
  contact.setInstitution("Lab");
  contact.setEmail("ada@example.org");
  exp.getContacts().push_back(contact);
  SourceFile source;
  source.setNameOfFile("run.raw");
  source.setPathToFile("file:///data");
  source.setFileType("Thermo RAW format");
  source.setNativeIDType("Thermo nativeID format");
  source.setChecksum("da39a3ee5e6b4b0d3255bfef95601890afd80709", SourceFile::SHA1);
  exp.getSourceFiles().push_back(source);
  IonSource ion_source;
  // Source, analyzer and detector get the orders 1, 2 and 3, their sequence along the instrument.
  ion_source.setOrder(1);
  ion_source.setIonizationMethod(IonSource::ESI);
  exp.getInstrument().getIonSources().push_back(ion_source);
  MassAnalyzer analyzer;
  analyzer.setOrder(2);
  analyzer.setType(MassAnalyzer::ORBITRAP);
  exp.getInstrument().getMassAnalyzers().push_back(analyzer);
  IonDetector detector;
  detector.setOrder(3);
  detector.setType(IonDetector::ELECTRONMULTIPLIER);
  exp.getInstrument().getIonDetectors().push_back(detector);

  Spectrum sp;
  sp.setNativeID("scan=5");
  sp.setMsLevel(2);
  sp.setRetentionTime(61.25);
  sp.setType(SpectrumSettings::CENTROID);
  sp.getInstrumentSettings().setPolarity(IonSource::NEGATIVE);
  sp.getInstrumentSettings().getScanWindows().push_back(ScanWindow(100.0, 2000.0));
  Acquisition acquisition;
  acquisition.setIdentifier("ext");
  sp.getAcquisitionInfo().push_back(acquisition);
  Precursor precursor;
  precursor.setMZ(445.125);
  precursor.setCharge(3);
  precursor.setActivationEnergy(30.0);
  precursor.setActivationMethods({Precursor::CID});
  precursor.setIsolationWindowLowerOffset(1.0);
  precursor.setIsolationWindowUpperOffset(1.5);
  sp.getPrecursors().push_back(precursor);
  Peak1D peak;
  peak.setMZ(200.5);
  peak.setIntensity(7.0f);
  sp.push_back(peak);
  // One value for the one peak, so the extra array has the length of the spectrum.
  Spectrum::FloatDataArray noise{2.0f};
  noise.setName("signal to noise array");
  sp.getFloatArrays().push_back(noise);
  sp.setMetaValue("my value", DataValue(2.5));
  exp.addSpectrum(sp);

  ScratchDir scratch("metadata");
  const fs::path out = scratch.path / "meta.mzML";
  MzMLFile().store(out.string(), exp);
  Experiment back;
  MzMLFile().load(out.string(), back);

  EXPECT_EQ(back.getFractionIdentifier(), "fraction 3");
  EXPECT_EQ(back.getSample().getName(), "sample & co");
  EXPECT_EQ(back.getSample().getNumber(), "42");
  EXPECT_EQ(back.getSample().getMass(), 1.5);
  EXPECT_EQ(back.getSample().getState(), Sample::LIQUID);
  ASSERT_EQ(back.getContacts().size(), 1u);
  EXPECT_EQ(back.getContacts()[0].getFirstName(), "Ada");
  EXPECT_EQ(back.getContacts()[0].getLastName(), "Lovelace");
  EXPECT_EQ(back.getContacts()[0].getEmail(), "ada@example.org");
  ASSERT_EQ(back.getSourceFiles().size(), 1u);
  EXPECT_EQ(back.getSourceFiles()[0].getNameOfFile(), "run.raw");
  EXPECT_EQ(back.getSourceFiles()[0].getFileType(), "Thermo RAW format");
  EXPECT_EQ(back.getSourceFiles()[0].getChecksum(), source.getChecksum());
  ASSERT_EQ(back.getInstrument().getMassAnalyzers().size(), 1u);
  EXPECT_EQ(back.getInstrument().getMassAnalyzers()[0].getType(), MassAnalyzer::ORBITRAP);
  ASSERT_EQ(back.getInstrument().getIonSources().size(), 1u);
  EXPECT_EQ(back.getInstrument().getIonSources()[0].getIonizationMethod(), IonSource::ESI);

  ASSERT_EQ(back.size(), 1u);
  const Spectrum& b = back[0];
  EXPECT_EQ(b.getNativeID(), "scan=5");
  EXPECT_EQ(b.getMsLevel(), 2u);
  EXPECT_EQ(b.getRetentionTime(), 61.25);
  EXPECT_EQ(b.getType(), SpectrumSettings::CENTROID);
  EXPECT_EQ(b.getInstrumentSettings().getPolarity(), IonSource::NEGATIVE);
  ASSERT_EQ(b.getInstrumentSettings().getScanWindows().size(), 1u);
  EXPECT_EQ(b.getInstrumentSettings().getScanWindows()[0].getEnd(), 2000.0);
  ASSERT_EQ(b.getAcquisitionInfo().size(), 1u);
  EXPECT_EQ(b.getAcquisitionInfo()[0].getIdentifier(), "ext");
  ASSERT_EQ(b.getPrecursors().size(), 1u);
  EXPECT_EQ(b.getPrecursors()[0].getMZ(), 445.125);
  EXPECT_EQ(b.getPrecursors()[0].getCharge(), 3);
  EXPECT_EQ(b.getPrecursors()[0].getActivationEnergy(), 30.0);
  EXPECT_EQ(b.getPrecursors()[0].getActivationMethods(), precursor.getActivationMethods());
  EXPECT_EQ(b.getPrecursors()[0].getIsolationWindowUpperOffset(), 1.5);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].getMZ(), 200.5);
  ASSERT_EQ(b.getFloatArrays().size(), 1u);
  EXPECT_EQ(b.getFloatArrays()[0].getName(), "signal to noise array");
  EXPECT_EQ(b.getFloatArrays()[0].values(), noise.values());
  EXPECT_EQ(b.getMetaValue("my value"), DataValue(2.5));
}

TEST(StoreInterop, ChromatogramKeepsItsOwnProcessing)
{
  auto picking = std::make_shared<DataProcessing>();
  picking->setProcessingActions({DataProcessing::PEAK_PICKING});
  auto smoothing = std::make_shared<DataProcessing>();
  smoothing->setProcessingActions({DataProcessing::SMOOTHING});

  Experiment exp;
  Spectrum sp;
  sp.setNativeID("scan=1");
  // The first spectrum's processing serves as the default in the file. The chromatogram "TIC"
  // shares the same object, while "BPC" has a different one and must say so itself.
  sp.setDataProcessing({picking});
  exp.addSpectrum(sp);
  Chromatogram same;
  same.setNativeID("TIC");
  same.setDataProcessing({picking});
  exp.addChromatogram(same);
  Chromatogram own;
  own.setNativeID("BPC");
  own.setDataProcessing({smoothing});
  exp.addChromatogram(own);

  ScratchDir scratch("chromatogram_processing");
  const fs::path out = scratch.path / "chrom.mzML";
  MzMLFile().store(out.string(), exp);
  expectSchemaValid(out, false);
  const std::string doc = readFile(out);
  // The tag is matched up to its closing bracket, which proves that no processing reference
  // follows: "TIC" relies on the default. The next check demands the reference for "BPC". Both
  // lengths are 0 because no points were added.
  EXPECT_NE(doc.find("<chromatogram id=\"TIC\" index=\"0\" defaultArrayLength=\"0\">"), std::string::npos);
  EXPECT_NE(doc.find("<chromatogram id=\"BPC\" index=\"1\" defaultArrayLength=\"0\" dataProcessingRef=\"dp_sp_1\">"),
            std::string::npos);

  Experiment back;
  MzMLFile().load(out.string(), back);
  ASSERT_EQ(back.getChromatograms().size(), 2u);
  for (std::size_t c = 0; c < 2; ++c)
  {
    const auto& list = back.getChromatograms()[c].getDataProcessing();
    ASSERT_EQ(list.size(), 1u) << c;
    // Reading creates new processing objects, so the actions are compared and not the pointers.
    // For "TIC" this also shows that the reader applies the default where no reference is written.
    EXPECT_EQ(list[0]->getProcessingActions(), exp.getChromatograms()[c].getDataProcessing()[0]->getProcessingActions()) << c;
  }
}
