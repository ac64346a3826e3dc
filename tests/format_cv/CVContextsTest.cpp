// What the cvParam rows of each context store, read from one crafted document
// (fixtures/cv/contexts.mzML) that uses every kind of row once.

#include "CVTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  // Names the fixture document for the test base below; the tests then reach its content through
  // exp(), spectrum() and loaded_.
  struct CVContextsDocument
  {
    static std::string path() { return fixturePath("contexts.mzML"); }
  };

  class CVContexts : public LoadedDocumentTest<CVContextsDocument>
  {
  };
}

TEST_F(CVContexts, DocumentDrawsNoWarning)
{
  // Comparing with an empty list, rather than asking for its size, makes a failure print the
  // warnings themselves.
  EXPECT_EQ(loaded_->warnings, std::vector<std::string>());
  // The other tests rely on this shape: two spectra, addressed as 0 and 1, and a single
  // chromatogram.
  ASSERT_EQ(exp().size(), 2u);
  ASSERT_EQ(exp().getChromatograms().size(), 1u);
}

TEST_F(CVContexts, RunSourceFileAndContacts)
{
  EXPECT_EQ(exp().getFractionIdentifier(), "F3");

  // The size is asserted as fatal before the first element is used, here and in the tests below,
  // because indexing an empty vector is undefined.
  ASSERT_EQ(exp().getSourceFiles().size(), 1u);
  const SourceFile& file = exp().getSourceFiles()[0];
  EXPECT_EQ(file.getChecksum(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(file.getChecksumType(), 2); // MD5
  EXPECT_EQ(file.getFileType(), "Thermo RAW format");
  EXPECT_EQ(file.getNativeIDType(), "Thermo nativeID format");

  // A second name replaces the first; the second contact starts afresh.
  ASSERT_EQ(exp().getContacts().size(), 2u);
  EXPECT_EQ(exp().getContacts()[0].getName(), "Second Name");
  EXPECT_EQ(exp().getContacts()[0].getInstitution(), "Some Institute");
  // The address belongs to the second contact, so it must not show up in the first, just as the
  // first one's name must not carry over.
  EXPECT_EQ(exp().getContacts()[0].getEmail(), "");
  EXPECT_EQ(exp().getContacts()[1].getEmail(), "other@example.org");
  EXPECT_EQ(exp().getContacts()[1].getName(), "");
}

TEST_F(CVContexts, Sample)
{
  const Sample& sample = exp().getSample();
  EXPECT_DOUBLE_EQ(sample.getMass(), 1.5);
  // The leading zeros would be lost if the number were ever converted.
  EXPECT_EQ(sample.getNumber(), "0042"); // text, not a number
  EXPECT_EQ(sample.getState(), 4);       // solution
  const DataValue& batch = sample.getMetaValue("sample batch");
  EXPECT_EQ(batch.toString(), "b7");
  // One meta value per prefix: the second GO term wins; a BTO term the vocabulary lacks is taken.
  EXPECT_EQ(sample.getMetaValue("GO cellular component").toString(), "cytoplasm");
  // The given name is stored as it stands, since there is no vocabulary entry to take one from.
  EXPECT_EQ(sample.getMetaValue("brenda source tissue").toString(), "a tissue we do not know");
}

TEST_F(CVContexts, SoftwareAndProcessing)
{
  // The position in the list matters: peak picking comes first and the conversion second.
  ASSERT_EQ(spectrum(0).getDataProcessing().size(), 2u);
  const DataProcessing& picking = *spectrum(0).getDataProcessing()[0];
  EXPECT_EQ(picking.getSoftware().getName(), "MyTool"); // the value names an unreleased tool
  EXPECT_EQ(picking.getSoftware().getVersion(), "0.1");
  // "peak picking" and one of its children: the action once.
  EXPECT_EQ(picking.getProcessingActions(), std::set<DataProcessing::ProcessingAction>{DataProcessing::ProcessingAction(7)});
  const DataValue& threshold = picking.getMetaValue("low_intensity_threshold");
  // The type is checked apart from the value, so the threshold must be stored as a number and not
  // as text.
  EXPECT_EQ(threshold.valueType(), DataValue::DOUBLE_VALUE);
  EXPECT_DOUBLE_EQ(threshold.toDouble(), 10.0);
  // Units are kept as accessions, not as their readable names.
  EXPECT_EQ(threshold.getUnit(), "MS:1000131");
  EXPECT_EQ(picking.getCompletionTime().get(), "2024-05-06 07:08:09");

  const DataProcessing& conversion = *spectrum(0).getDataProcessing()[1];
  EXPECT_EQ(conversion.getSoftware().getName(), "Xcalibur");
  EXPECT_EQ(conversion.getProcessingActions(), std::set<DataProcessing::ProcessingAction>{DataProcessing::ProcessingAction(17)});
}

TEST_F(CVContexts, InstrumentAndComponents)
{
  const Instrument& instrument = exp().getInstrument();
  EXPECT_EQ(instrument.getName(), "LTQ Orbitrap");
  EXPECT_EQ(instrument.getMetaValue("instrument serial number").toString(), "SN1");
  EXPECT_EQ(instrument.getCustomizations(), "extra lens");
  // Like the other numbered fields in this test, the ion optics are compared with a plain number,
  // so the order of the values in the type is part of what is tested.
  EXPECT_EQ(instrument.getIonOptics(), 6);
  // The meta value reads back as the text "true", which marks the term as present.
  EXPECT_EQ(instrument.getMetaValue("field-free region").toString(), "true");

  // Each source element's terms go to its own record.
  ASSERT_EQ(instrument.getIonSources().size(), 2u);
  const IonSource& first = instrument.getIonSources()[0];
  EXPECT_EQ(first.getIonizationMethod(), 1);
  EXPECT_EQ(first.getInletType(), 13);
  // The leading space is part of the expected text; trimming it on the way would fail the test.
  EXPECT_EQ(first.getMetaValue("matrix application type").toString(), " precoated plate");
  EXPECT_EQ(first.getMetaValue("laser type").toString(), "gas laser");
  const IonSource& second = instrument.getIonSources()[1];
  EXPECT_EQ(second.getIonizationMethod(), 29); // the later term decides; field ionization reads as 29
  // Matched letter for letter, this spelling included. The first source holds another text under
  // the same key, so the two records must not share their meta values.
  EXPECT_EQ(second.getMetaValue("matrix application type").toString(), "dried dropplet");
  EXPECT_EQ(second.getOrder(), 2);

  ASSERT_EQ(instrument.getMassAnalyzers().size(), 1u);
  const MassAnalyzer& analyzer = instrument.getMassAnalyzers()[0];
  EXPECT_EQ(analyzer.getType(), 13);
  EXPECT_EQ(analyzer.getFinalMSExponent(), 3);
  EXPECT_EQ(analyzer.getReflectronState(), 1);
  EXPECT_DOUBLE_EQ(analyzer.getTOFTotalPathLength(), 1.25);

  ASSERT_EQ(instrument.getIonDetectors().size(), 1u);
  const IonDetector& detector = instrument.getIonDetectors()[0];
  EXPECT_EQ(detector.getType(), 20);
  // Type and acquisition mode are separate fields of the detector, filled by different terms, so
  // neither may overwrite the other.
  EXPECT_EQ(detector.getAcquisitionMode(), 4);
  EXPECT_DOUBLE_EQ(detector.getResolution(), 100.0);
}

TEST_F(CVContexts, SpectrumAndScan)
{
  const MSSpectrum<Peak1D>& s = spectrum(0);
  EXPECT_EQ(s.getMsLevel(), 2u);
  EXPECT_EQ(s.getInstrumentSettings().getScanMode(), 3);
  EXPECT_EQ(s.getInstrumentSettings().getPolarity(), 2);
  EXPECT_TRUE(s.getInstrumentSettings().getZoomScan());
  // The type is checked as well as the value, so that the number is known to be stored as a
  // double.
  EXPECT_EQ(s.getMetaValue("total ion current").valueType(), DataValue::DOUBLE_VALUE);
  EXPECT_DOUBLE_EQ(s.getMetaValue("total ion current").toDouble(), 1e6);
  EXPECT_EQ(s.getMetaValue("spectrum title").toString(), "my title");

  EXPECT_EQ(s.getAcquisitionInfo().getMethodOfCombination(), "sum of spectra");
  // Retention times are held in seconds: 5 * 60 = 300.
  EXPECT_DOUBLE_EQ(s.getRetentionTime(), 300.0); // five minutes
  EXPECT_EQ(s.getMetaValue("filter string").toString(), "FTMS + p");
  EXPECT_EQ(s.getMetaValue("scan direction").toString(), "increasing");
  // A scan term without a field of its own stays with the acquisition, under its accession.
  ASSERT_EQ(s.getAcquisitionInfo().size(), 1u);
  // The value is looked up on the acquisition and not on the spectrum, where the filter string
  // above was found.
  const DataValue& injection = s.getAcquisitionInfo()[0].getMetaValue("MS:1000927");
  EXPECT_DOUBLE_EQ(injection.toDouble(), 20.0);
  EXPECT_EQ(injection.getUnit(), "UO:0000028");

  ASSERT_EQ(s.getInstrumentSettings().getScanWindows().size(), 1u);
  // Lower and upper limit come from separate terms and have to end up in the same window.
  EXPECT_DOUBLE_EQ(s.getInstrumentSettings().getScanWindows()[0].getBegin(), 100.0);
  EXPECT_DOUBLE_EQ(s.getInstrumentSettings().getScanWindows()[0].getEnd(), 2000.0);
}

TEST_F(CVContexts, ElutionTimeStandsInForAMissingScanStartTime)
{
  EXPECT_DOUBLE_EQ(spectrum(1).getRetentionTime(), 120.0);
  // The same time is also kept under a name of its own, so it stays visible that the retention
  // time came from the elution time.
  EXPECT_DOUBLE_EQ(spectrum(1).getMetaValue("elution time (seconds)").toDouble(), 120.0);
}

TEST_F(CVContexts, PrecursorAndProduct)
{
  ASSERT_EQ(spectrum(0).getPrecursors().size(), 1u);
  const Precursor& precursor = spectrum(0).getPrecursors()[0];
  // Both the window target and the selected ion supply an m/z for this one field, so the order in
  // which they are handled decides which value remains.
  EXPECT_DOUBLE_EQ(precursor.getMZ(), 500.25); // the selected ion comes after the window target
  EXPECT_DOUBLE_EQ(precursor.getIsolationWindowLowerOffset(), 1.0);
  EXPECT_DOUBLE_EQ(precursor.getIsolationWindowUpperOffset(), 2.0);
  EXPECT_EQ(precursor.getCharge(), 3);
  // Possible charge states are gathered in a list of their own and leave the charge of 3
  // untouched.
  EXPECT_EQ(precursor.getPossibleChargeStates(), (std::vector<int>{2, 4}));
  // An intensity beyond the float range is kept as it was given.
  EXPECT_EQ(precursor.getIntensity(), 1e40);

  // The set holds one method only; charge stripping is found among the meta values below and not
  // here.
  EXPECT_EQ(precursor.getActivationMethods(), std::set<Precursor::ActivationMethod>{Precursor::ActivationMethod(0)});
  EXPECT_DOUBLE_EQ(precursor.getActivationEnergy(), 30.0);
  EXPECT_EQ(precursor.getMetaValue("collision energy").getUnit(), "UO:0000266");
  // The activation energy of 30 and the collision energy of 35 are held apart, so neither may
  // replace the other.
  EXPECT_DOUBLE_EQ(precursor.getMetaValue("collision energy").toDouble(), 35.0);
  EXPECT_EQ(precursor.getMetaValue("charge stripping").toString(), "true");

  ASSERT_EQ(spectrum(0).getProducts().size(), 1u);
  const Product& product = spectrum(0).getProducts()[0];
  // The product's window fills its own m/z and offsets; the precursor's values of 500.25, 1.0 and
  // 2.0 must not reappear here.
  EXPECT_DOUBLE_EQ(product.getMZ(), 300.0);
  EXPECT_DOUBLE_EQ(product.getIsolationWindowLowerOffset(), 0.5);
  EXPECT_DOUBLE_EQ(product.getIsolationWindowUpperOffset(), 0.75);
}

// An extra array is named after its term; a non-standard one by the term's value.
TEST_F(CVContexts, ExtraBinaryArraysAreNamed)
{
  const MSSpectrum<Peak1D>& s = spectrum(1);
  // Two peaks, matching the two values in each extra array.
  ASSERT_EQ(s.size(), 2u);
  ASSERT_EQ(s.getFloatArrays().size(), 2u);
  EXPECT_EQ(s.getFloatArrays()[0].getName(), "signal to noise array");
  // 1.5, 2.5, 3.0 and 4.0 have exact float representations, so these arrays can be compared
  // without a tolerance.
  EXPECT_EQ(s.getFloatArrays()[0], (std::vector<float>{1.5f, 2.5f}));
  // This name is not a vocabulary term but the text the document gave for the non-standard array.
  EXPECT_EQ(s.getFloatArrays()[1].getName(), "charge density");
  EXPECT_EQ(s.getFloatArrays()[1], (std::vector<float>{3.0f, 4.0f}));
}

TEST_F(CVContexts, ChromatogramWithItsPrecursorAndProduct)
{
  const auto& chromatogram = exp().getChromatograms()[0];
  EXPECT_EQ(chromatogram.getChromatogramType(), 5);
  EXPECT_EQ(chromatogram.getName(), " SRM of 400 "); // exactly as written
  // Here precursor and product hang on the chromatogram directly, one of each, instead of in lists
  // as on a spectrum.
  EXPECT_DOUBLE_EQ(chromatogram.getPrecursor().getMZ(), 400.0);
  EXPECT_EQ(chromatogram.getPrecursor().getCharge(), 2);
  EXPECT_EQ(chromatogram.getPrecursor().getActivationMethods(),
            std::set<Precursor::ActivationMethod>{Precursor::ActivationMethod(11)});
  // The product's 200 and the precursor's 400 differ, so mixing up the two windows would be
  // noticed.
  EXPECT_DOUBLE_EQ(chromatogram.getProduct().getMZ(), 200.0);
}
