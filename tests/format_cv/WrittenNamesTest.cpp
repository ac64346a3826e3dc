// The term names the writer emits as fixed text are the shipped vocabulary's names: our own
// output read again draws no "Name of CV term not correct" warning.

#include "CVTestSupport.h"

#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/metadata/CVTermTables.h>
#include <varnel/core/system/File.h>

#include <filesystem>
#include <sstream>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  struct NamedTable
  {
    const char* label;
    // A reference and not a copy, because the round-trip test recognises two of the tables by
    // their address.
    const CVTermTable& table;
  };

  const std::vector<NamedTable>& tables()
  {
    // Built on the first call and shared by both tests; a table has to be listed here to be
    // checked by either.
    static const std::vector<NamedTable> all = {
      {"scan mode", CVTermTables::scanMode()},
      {"spectrum type", CVTermTables::spectrumType()},
      {"polarity", CVTermTables::polarity()},
      {"activation", CVTermTables::activationMethod()},
      {"chromatogram type", CVTermTables::chromatogramType()},
      {"inlet", CVTermTables::inletType()},
      {"ionization", CVTermTables::ionizationMethod()},
      {"reflectron", CVTermTables::reflectronState()},
      {"analyzer", CVTermTables::analyzerType()},
      {"acquisition mode", CVTermTables::acquisitionMode()},
      {"detector", CVTermTables::detectorType()},
      {"sample state", CVTermTables::sampleState()},
      {"ion optics", CVTermTables::ionOptics()},
      {"processing action", CVTermTables::processingAction()},
      {"checksum", CVTermTables::checksumType()},
    };
    return all;
  }

  template<typename E>
  E row(const CVTermTable& t, std::size_t i)
  {
    // The index wraps, so a short table can be stepped along with a longer one: in a table of 3
    // rows, index 5 gives row 2. The table must not be empty, as the remainder would divide by
    // zero.
    return static_cast<E>(t.rows[i % t.size].value);
  }

  // One document that uses every row of the list-valued tables and row `k` of the single-valued
  // ones (sample state, ion optics), with numpress, zlib and every kind of data array.
  Experiment documentTouchingTerms(std::size_t k)
  {
    Experiment exp;
    exp.getSample().setName("s");
    // An experiment has one sample state and one ion optics value, so the caller has to raise k to
    // reach the remaining rows of these two tables.
    exp.getSample().setState(row<Sample::SampleState>(CVTermTables::sampleState(), k));
    Instrument& instrument = exp.getInstrument();
    instrument.setName("LTQ Orbitrap");
    instrument.setIonOptics(row<Instrument::IonOpticsType>(CVTermTables::ionOptics(), k));
    // One counter runs through sources, analyzers and detectors, so no order repeats: with 3
    // sources and 2 analyzers the first detector would get 6.
    int order = 1;
    const CVTermTable& ionization = CVTermTables::ionizationMethod();
    for (std::size_t i = 0; i < ionization.size; ++i)
    {
      IonSource source;
      source.setIonizationMethod(row<IonSource::IonizationMethod>(ionization, i));
      // The inlet is paired with the ionization row by wrapping, so all inlets occur only while
      // that table is no longer than the ionization table. The same holds for reflectron states
      // against analyzers and acquisition modes against detectors; the search of the written text
      // catches a row left out.
      source.setInletType(row<IonSource::InletType>(CVTermTables::inletType(), i));
      source.setOrder(order++);
      instrument.getIonSources().push_back(source);
    }
    const CVTermTable& analyzers = CVTermTables::analyzerType();
    for (std::size_t i = 0; i < analyzers.size; ++i)
    {
      MassAnalyzer analyzer;
      analyzer.setType(row<MassAnalyzer::AnalyzerType>(analyzers, i));
      analyzer.setReflectronState(row<MassAnalyzer::ReflectronState>(CVTermTables::reflectronState(), i));
      analyzer.setOrder(order++);
      instrument.getMassAnalyzers().push_back(analyzer);
    }
    const CVTermTable& detectors = CVTermTables::detectorType();
    for (std::size_t i = 0; i < detectors.size; ++i)
    {
      IonDetector detector;
      detector.setType(row<IonDetector::Type>(detectors, i));
      detector.setAcquisitionMode(row<IonDetector::AcquisitionMode>(CVTermTables::acquisitionMode(), i));
      detector.setOrder(order++);
      instrument.getIonDetectors().push_back(detector);
    }
    const CVTermTable& checksums = CVTermTables::checksumType();
    for (std::size_t i = 0; i < checksums.size; ++i)
    {
      SourceFile file;
      file.setNameOfFile("raw" + std::to_string(i) + ".RAW");
      // The same digest text goes with every checksum type, since only the term naming the type
      // matters here.
      file.setChecksum("da39a3ee5e6b4b0d3255bfef95601890afd80709", row<SourceFile::ChecksumType>(checksums, i));
      exp.getSourceFiles().push_back(file);
    }
    ContactPerson contact;
    contact.setName("Ada Lovelace");
    contact.setInstitution("Analytical Engine");
    contact.setAddress("London");
    contact.setURL("https://example.org");
    contact.setEmail("ada@example.org");
    exp.getContacts().push_back(contact);

    // Actions can be combined, so a single processing carries every row and no loop over k is
    // needed for them.
    std::set<DataProcessing::ProcessingAction> actions;
    for (const CVTermRow& r : CVTermTables::processingAction())
      actions.insert(static_cast<DataProcessing::ProcessingAction>(r.value));
    // One shared object that each spectrum below points to.
    auto processing = std::make_shared<DataProcessing>();
    processing->setProcessingActions(actions);
    processing->setSoftware(Software("custom tool", "1.0"));

    std::set<Precursor::ActivationMethod> methods;
    for (const CVTermRow& r : CVTermTables::activationMethod())
      methods.insert(static_cast<Precursor::ActivationMethod>(r.value));
    // The scan mode table sets the number of spectra, which the round-trip test relies on when it
    // counts them after reading. Spectrum type and polarity wrap alongside.
    const CVTermTable& modes = CVTermTables::scanMode();
    for (std::size_t i = 0; i < modes.size; ++i)
    {
      MSSpectrum<Peak1D> spectrum;
      spectrum.setNativeID("scan=" + std::to_string(i + 1));
      // Fixed at 2 whatever the scan mode, as every spectrum carries a precursor.
      spectrum.setMsLevel(2);
      spectrum.setRetentionTime(1.0 + i);
      spectrum.setType(row<SpectrumSettings::SpectrumType>(CVTermTables::spectrumType(), i));
      spectrum.getInstrumentSettings().setScanMode(row<InstrumentSettings::ScanMode>(modes, i));
      spectrum.getInstrumentSettings().setPolarity(row<IonSource::Polarity>(CVTermTables::polarity(), i));
      spectrum.getInstrumentSettings().getScanWindows().push_back(ScanWindow(100.0, 1000.0));
      spectrum.getDataProcessing().push_back(processing);
      Precursor precursor;
      precursor.setMZ(500.0);
      precursor.setActivationMethods(methods);
      spectrum.getPrecursors().push_back(precursor);
      // Four peaks, matched by the four entries of each data array below; change one and the
      // others have to follow.
      for (int p = 0; p < 4; ++p)
      {
        Peak1D peak;
        peak.setMZ(100.0 + p);
        peak.setIntensity(10.0f + p);
        spectrum.push_back(peak);
      }
      MSSpectrum<Peak1D>::FloatDataArray noise{1.0f, 2.0f, 3.0f, 4.0f};
      noise.setName("signal to noise array");
      spectrum.getFloatArrays().push_back(noise);
      MSSpectrum<Peak1D>::IntegerDataArray charges{1, 2, 3, 4};
      charges.setName("charge array");
      spectrum.getIntegerArrays().push_back(charges);
      MSSpectrum<Peak1D>::StringDataArray labels{"a", "b", "c", "d"};
      labels.setName("labels");
      spectrum.getStringArrays().push_back(labels);
      exp.addSpectrum(spectrum);
    }
    // Chromatogram types get one chromatogram per row, so this table needs no wrapping. Precursor
    // and product are set for all of them, whatever the type.
    const CVTermTable& chromatograms = CVTermTables::chromatogramType();
    for (std::size_t i = 0; i < chromatograms.size; ++i)
    {
      MSChromatogram<ChromatogramPeak> chromatogram;
      chromatogram.setNativeID("chrom=" + std::to_string(i));
      chromatogram.setChromatogramType(row<ChromatogramSettings::ChromatogramType>(chromatograms, i));
      chromatogram.getPrecursor().setMZ(500.0);
      chromatogram.getProduct().setMZ(300.0);
      for (int p = 0; p < 3; ++p) chromatogram.push_back(ChromatogramPeak(1.0 + p, 5.0 + p));
      exp.addChromatogram(chromatogram);
    }
    return exp;
  }

  std::string slurp(const std::string& path)
  {
    // Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string,
    // which then fails the searches made in it.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
}

TEST(WrittenTermNames, EveryFixedRowIsTheShippedVocabularysName)
{
  ControlledVocabulary cv;
  // Compares the tables directly with the vocabulary, without writing a document, so a wrong name
  // is reported by table and accession.
  cv.loadFromOBO("MS", File::find("/CV/psi-ms.obo"));
  for (const NamedTable& t : tables())
  {
    SCOPED_TRACE(t.label);
    std::vector<const CVTermRow*> rows;
    for (const CVTermRow& r : t.table) rows.push_back(&r);
    // The fallback row is held apart from the ones the loop visits and may be null, so it is added
    // by hand.
    if (t.table.fallback) rows.push_back(t.table.fallback);
    for (const CVTermRow* r : rows)
    {
      // Asserted first because getTerm is only meaningful for a term that exists; a missing one
      // ends the whole test.
      ASSERT_TRUE(cv.exists(r->accession)) << r->accession;
      EXPECT_EQ(cv.getTerm(r->accession).name, r->name) << r->accession;
    }
  }
}

TEST(WrittenTermNames, OurOutputReadAgainHasNoWrongNames)
{
  // The larger size covers both single-valued tables: with sizes 4 and 7 there would be 7
  // documents, and the shorter table would start over at k = 4.
  std::size_t documents = std::max(CVTermTables::sampleState().size, CVTermTables::ionOptics().size);
  const std::string path = std::string(VARNEL_BINARY_DIR) + "/written_names.mzML";
  for (std::size_t k = 0; k < documents; ++k)
  {
    SCOPED_TRACE("document " + std::to_string(k));
    PeakFileOptions options;
    options.setWriteIndex(true);
    // Compression follows k modulo 2 and numpress k modulo 3, so the mix repeats every six
    // documents: 0 and 4 use neither, 1 and 3 compression, 2 numpress, 5 both.
    options.setCompression(k % 2 == 1);
    MSNumpressCoder::NumpressConfig linear;
    linear.np_compression = MSNumpressCoder::LINEAR;
    linear.estimate_fixed_point = true;
    MSNumpressCoder::NumpressConfig slof;
    slof.np_compression = MSNumpressCoder::SLOF;
    slof.estimate_fixed_point = true;
    if (k % 3 == 2)
    {
      options.setNumpressConfigurationMassTime(linear);
      options.setNumpressConfigurationIntensity(slof);
    }
    MzMLFile file;
    file.setOptions(options);
    // Every pass overwrites the same file, so it must be read back before the next one.
    file.store(path, documentTouchingTerms(k));

    // The document uses the terms it is meant to touch.
    const std::string text = slurp(path);
    for (const NamedTable& t : tables())
    {
      // A single document holds just one row of these two tables, so looking for all their rows
      // would fail. The comparison is by address, which works because the accessors return the
      // same object on each call.
      if (&t.table == &CVTermTables::sampleState() || &t.table == &CVTermTables::ionOptics()) continue;
      // Without this search a term that was never written would pass unnoticed, as it could draw
      // no warning. The closing quote in the search text stops a longer accession from matching.
      for (const CVTermRow& r : t.table)
        EXPECT_NE(text.find("accession=\"" + std::string(r.accession) + "\""), std::string::npos)
          << t.label << " " << r.accession << " not written";
    }

    const Loaded loaded = loadFile(path);
    // One spectrum per scan mode row; a reader that returned too few would otherwise pass merely
    // by warning less.
    EXPECT_EQ(loaded.experiment.size(), CVTermTables::scanMode().size);
    // Only the name warning counts, and peak values are left uncompared, as numpress encoding is
    // lossy.
    for (const std::string& w : loaded.warnings)
      EXPECT_EQ(w.find("Name of CV term not correct"), std::string::npos) << w;
  }
  // EXPECT failures do not leave the loop, so the file is removed after a failed check too.
  std::filesystem::remove(path);
}
