// The exact text of the writer, one fixture per element shape.

#include "WriterSupport.h"

#include <varnel/core/datastructures/DateTime.h>

using namespace Varnel;
using namespace WriterTest;

namespace
{
  // Makes one processing step for the fixtures. A named program gets version "2.1" and an unnamed
  // one an empty version, so step({SMOOTHING}) carries an action but no software text. The
  // completion time is touched only when a text is given; otherwise the step keeps what a new
  // DataProcessing starts with.
  DataProcessingPtr step(std::set<DataProcessing::ProcessingAction> actions, const String& software = "",
                         const String& completion = "")
  {
    auto dp = std::make_shared<DataProcessing>();
    dp->setProcessingActions(actions);
    dp->setSoftware(Software(software, software.empty() ? "" : "2.1"));
    if (!completion.empty())
    {
      DateTime t;
      t.set(completion);
      dp->setCompletionTime(t);
    }
    return dp;
  }

  // Builds one spectrum from constants alone, so that its text is the same on every run and can be
  // compared with spectrum.txt. A changed value that reaches the output needs the fixture changed
  // with it.
  Spectrum fullSpectrum()
  {
    Spectrum sp;
    // The ampersand has to come out escaped, because the id is written as an XML attribute.
    sp.setNativeID("scan=7 & more");
    sp.setType(SpectrumSettings::CENTROID);
    sp.setMsLevel(2);
    sp.setRetentionTime(12.5);
    sp.getInstrumentSettings().setZoomScan(true);
    sp.getInstrumentSettings().setScanMode(InstrumentSettings::MSNSPECTRUM);
    sp.getInstrumentSettings().setPolarity(IonSource::POSITIVE);
    sp.getInstrumentSettings().getScanWindows().push_back(ScanWindow(100.0, 1500.0));
    // Angle bracket, ampersand and apostrophe in one value, to pin how the writer escapes each of
    // them.
    sp.setMetaValue("my note", DataValue("<x & 'y'>"));

    // Two scans of different shape follow: the first has an identifier and a note of its own, the
    // second is default-built and shows what is written for a scan about which nothing is known.
    sp.getAcquisitionInfo().setMethodOfCombination("mean of spectra");
    Acquisition first;
    first.setIdentifier("ext1");
    first.setMetaValue("first scan note", DataValue(3));
    sp.getAcquisitionInfo().push_back(first);
    sp.getAcquisitionInfo().push_back(Acquisition());

    Precursor precursor;
    precursor.setMZ(500.25);
    precursor.setIntensity(1000.0f);
    precursor.setCharge(2);
    // Charge 2 is both the set charge and one of the possible states, so the fixture also fixes
    // how the two are written side by side.
    precursor.setPossibleChargeStates({2, 3});
    precursor.setActivationEnergy(35.0);
    precursor.setActivationMethods({Precursor::PD, Precursor::CID});
    // The offsets differ (1.5 below, 2.5 above), so a writer that swapped lower and upper would
    // not match the fixture. The product's window below uses 0.5 and 0.75 for the same reason.
    precursor.setIsolationWindowLowerOffset(1.5);
    precursor.setIsolationWindowUpperOffset(2.5);
    sp.getPrecursors().push_back(precursor);

    Product product;
    product.setMZ(300.125);
    product.setIsolationWindowLowerOffset(0.5);
    product.setIsolationWindowUpperOffset(0.75);
    sp.getProducts().push_back(product);

    // Gives the peaks 100/10, 101/20 and 102/30. These numbers are exact in 32 and 64 bits, so the
    // encoded arrays do not depend on rounding.
    for (int i = 0; i < 3; ++i)
    {
      Peak1D p;
      p.setMZ(100.0 + i);
      p.setIntensity(10.0f * (i + 1));
      sp.push_back(p);
    }
    // Each extra array holds three values, one for each peak. The float array also has its own
    // processing step, which the integer and string arrays lack, so both shapes are in the
    // fixture.
    Spectrum::FloatDataArray noise{1.5f, 2.5f, 3.5f};
    noise.setName("signal to noise array");
    noise.getDataProcessing().push_back(step({DataProcessing::SMOOTHING}));
    sp.getFloatArrays().push_back(noise);
    Spectrum::IntegerDataArray charges{1, 2, 3};
    charges.setName("charge array");
    sp.getIntegerArrays().push_back(charges);
    Spectrum::StringDataArray labels{"a", "b", "c"};
    labels.setName("labels");
    sp.getStringArrays().push_back(labels);
    return sp;
  }
}

TEST(WriterGolden, EmptyExperimentDocument)
{
  const Experiment empty;
  expectMatchesFixture(splitLines(writeDocument(empty)), "empty_experiment.mzML");

  // An index needs an item to point at: asked for, it changes nothing here.
  PeakFileOptions indexed;
  indexed.setWriteIndex(true);
  EXPECT_EQ(writeDocument(empty, indexed), writeDocument(empty));

  // With the index on, the header differs only by the indexedmzML start tag.
  Experiment one;
  // A default chromatogram without peaks is enough: it is the one item the index can point at.
  one.addChromatogram(Chromatogram());
  const auto plain_header = section(writeDocument(one), "<?xml", "<run");
  const auto indexed_header = section(writeDocument(one, indexed), "<?xml", "<run");
  ASSERT_EQ(indexed_header.size(), plain_header.size() + 1);
  EXPECT_EQ(indexed_header[1].rfind("<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\"", 0), 0u);
  std::vector<std::string> without = indexed_header;
  without.erase(without.begin() + 1);
  EXPECT_EQ(without, plain_header);
}

TEST(WriterGolden, SpectrumWithPrecursorProductScansAndExtraArrays)
{
  Experiment exp;
  exp.addSpectrum(fullSpectrum());
  const std::string doc = writeDocument(exp);
  expectMatchesFixture(section(doc, "<spectrum ", "</spectrum>"), "spectrum.txt");
}

TEST(WriterGolden, Chromatogram)
{
  Experiment exp;
  Chromatogram chrom;
  // Spaces and a comma are legal in the id and have to pass through as they are.
  chrom.setNativeID("SRM SIC 500.2,300.1");
  chrom.setChromatogramType(ChromatogramSettings::SELECTED_REACTION_MONITORING_CHROMATOGRAM);
  chrom.getPrecursor().setMZ(500.25);
  chrom.getPrecursor().setCharge(2);
  chrom.getProduct().setMZ(300.125);
  for (int i = 0; i < 2; ++i)
  {
    ChromatogramPeak p;
    // The two points are 60/1000.5 and 120/2001.
    p.setRT(60.0 * (i + 1));
    p.setIntensity(1000.5 * (i + 1));
    chrom.push_back(p);
  }
  exp.addChromatogram(chrom);
  const std::string doc = writeDocument(exp);
  expectMatchesFixture(section(doc, "<chromatogram ", "</chromatogram>"), "chromatogram.txt");
}

TEST(WriterGolden, InstrumentWithOneSourceGetsInventedAnalyzerAndDetector)
{
  Experiment exp;
  exp.getInstrument().setName("LTQ Orbitrap");
  exp.getInstrument().setCustomizations("none & more");
  exp.getInstrument().setIonOptics(Instrument::REFLECTRON);
  exp.getInstrument().setSoftware(Software("Xcalibur", "2.0"));
  // Only an ion source with order 1 is added. The analyzer and detector in the fixture therefore
  // come from the writer, not from the model.
  IonSource source;
  source.setOrder(1);
  source.setInletType(IonSource::NANOSPRAY);
  source.setIonizationMethod(IonSource::ESI);
  exp.getInstrument().getIonSources().push_back(source);
  const std::string doc = writeDocument(exp);
  expectMatchesFixture(section(doc, "<instrumentConfigurationList", "</instrumentConfigurationList>"),
                       "instrument_one_source.txt");
}

TEST(WriterGolden, Contacts)
{
  Experiment exp;
  ContactPerson full;
  full.setFirstName("Ada");
  // The apostrophe here, the angle brackets, the ampersand in the URL and the double quotes
  // further down each test the escaping in a different field.
  full.setLastName("O'Neil");
  full.setInstitution("Lab <1>");
  full.setAddress("Main St. 1");
  full.setURL("http://example.org/?a=1&b=2");
  full.setEmail("ada@example.org");
  full.setContactInfo("phone \"1234\"");
  full.setMetaValue("favourite colour", DataValue("blue"));
  exp.getContacts().push_back(full);
  // A contact without name or affiliation gets no line for them.
  exp.getContacts().push_back(ContactPerson());
  ContactPerson mail_only;
  mail_only.setEmail("lab@example.org");
  exp.getContacts().push_back(mail_only);
  const std::string doc = writeDocument(exp);
  expectMatchesFixture(section(doc, "<fileDescription>", "</fileDescription>"), "contacts.txt");
}

TEST(WriterGolden, SoftwareAndDataProcessing)
{
  // Two steps in one element: the first has a known action, the second only one without a
  // term, so the second gets no action line at all. The second spectrum's list is built
  // separately but equal, so it shares the first list; its float array without processing
  // gets no element of its own.
  Experiment exp;
  const ProcessingList list{step({DataProcessing::PEAK_PICKING}, "ProteoWizard", "2024-01-02 03:04:05"),
                            step({DataProcessing::PROCESSING_ACTION_13}, "my tool")};
  Spectrum first;
  first.setNativeID("scan=1");
  first.setDataProcessing(list);
  Spectrum second;
  second.setNativeID("scan=2");
  // Copies the steps into new objects, so the two lists are equal in content but share no pointer.
  // A writer comparing pointers would list the same processing twice and miss the fixture.
  second.setDataProcessing(ProcessingList{std::make_shared<DataProcessing>(*list[0]),
                                          std::make_shared<DataProcessing>(*list[1])});
  // Adds one default array, with no name, no values and no processing.
  second.getFloatArrays().resize(1);
  exp.addSpectrum(first);
  exp.addSpectrum(second);
  const std::string doc = writeDocument(exp);
  expectMatchesFixture(section(doc, "<softwareList", "</softwareList>"), "software_list.txt");
  expectMatchesFixture(section(doc, "<dataProcessingList", "</dataProcessingList>"), "data_processing_list.txt");
}
