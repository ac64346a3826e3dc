// Metadata of the PSI example file tiny.pwiz.1.1.mzML as the cvParam contexts read it. The
// expected values are the file's own cvParams (and, where the reader takes a term's name from the
// vocabulary, that name).

#include "CVTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Varnel;
using namespace Varnel::Test;

namespace
{
  // Passed as a type so that the base class can ask for the path statically, before any test
  // object exists.
  struct TinyMetadataDocument
  {
    static std::string path() { return sharedDataPath("mzml/tiny.pwiz.1.1.mzML"); }
  };

  // The derived class gives the suite its name. All tests read the same loaded document through
  // const access, so their order does not matter.
  class TinyMetadata : public LoadedDocumentTest<TinyMetadataDocument>
  {
  };

  std::set<DataProcessing::ProcessingAction> actions(std::initializer_list<int> values)
  {
    // A set compares without regard to order and drops duplicates: actions({1, 2, 7}) equals any
    // processing with exactly those three actions, and one extra action makes the comparison fail.
    std::set<DataProcessing::ProcessingAction> set;
    for (int v : values)
      set.insert(DataProcessing::ProcessingAction(v));
    return set;
  }
}

// Other warnings are tolerated here; only unknown or unhandled terms fail the test, while the one
// name mismatch has to appear word for word. That exact match relies on the recorder having cut
// off the path at the head of the line.
TEST_F(TinyMetadata, EveryTermIsUnderstood)
{
  // Later tests index spectra 0 to 3 and chromatograms 0 and 1, so these counts are the ground
  // they stand on.
  ASSERT_EQ(exp().size(), 4u);
  ASSERT_EQ(exp().getChromatograms().size(), 2u);
  for (const std::string& message : loaded_->warnings)
  {
    EXPECT_EQ(message.find("Unknown cvParam"), std::string::npos) << message;
    EXPECT_EQ(message.find("Unhandled cvParam"), std::string::npos) << message;
  }
  // The file names the affiliation term by an older name.
  EXPECT_NE(std::find(loaded_->warnings.begin(), loaded_->warnings.end(),
                      "Name of CV term not correct: 'MS:1000590 - contact organization' should be 'contact affiliation'"),
            loaded_->warnings.end());
}

// The plain numbers pin the numeric values of the enumerators, so renumbering an enum fails here
// even if the reader itself is unchanged.
TEST_F(TinyMetadata, InstrumentConfiguration)
{
  const Instrument& instrument = exp().getInstrument();
  EXPECT_EQ(instrument.getName(), "LCQ Deca"); // the model term's vocabulary name
  EXPECT_EQ(instrument.getMetaValue("instrument serial number").toString(), "23433");
  EXPECT_EQ(instrument.getSoftware().getName(), "CompassXtract");
  EXPECT_EQ(instrument.getSoftware().getVersion(), "2.0.5");

  // The size is asserted before element 0 is touched, because a failed ASSERT leaves the test
  // while a failed EXPECT would go on to index an empty list.
  ASSERT_EQ(instrument.getIonSources().size(), 1u);
  // Order counts through the whole instrument and not per kind: source 1, analyzer 2, detector 3.
  EXPECT_EQ(instrument.getIonSources()[0].getOrder(), 1);
  EXPECT_EQ(instrument.getIonSources()[0].getIonizationMethod(), 20); // nanoelectrospray
  ASSERT_EQ(instrument.getMassAnalyzers().size(), 1u);
  EXPECT_EQ(instrument.getMassAnalyzers()[0].getOrder(), 2);
  EXPECT_EQ(instrument.getMassAnalyzers()[0].getType(), 2); // quadrupole ion trap
  ASSERT_EQ(instrument.getIonDetectors().size(), 1u);
  EXPECT_EQ(instrument.getIonDetectors()[0].getOrder(), 3);
  EXPECT_EQ(instrument.getIonDetectors()[0].getType(), 1); // electron multiplier
}

TEST_F(TinyMetadata, SoftwareAndDataProcessing)
{
  // Spectra without a reference use the list's default processing.
  ASSERT_EQ(spectrum(0).getDataProcessing().size(), 1u);
  // The list holds pointers, hence the dereference; the reference stays good because the suite's
  // document keeps the processing alive.
  const DataProcessing& conversion = *spectrum(0).getDataProcessing()[0];
  EXPECT_EQ(conversion.getSoftware().getName(), "ProteoWizard"); // as written, not the vocabulary's name
  EXPECT_EQ(conversion.getSoftware().getVersion(), "1.0");
  EXPECT_EQ(conversion.getProcessingActions(), actions({17}));

  // This chromatogram must come back with different processing from the spectrum above: another
  // software and three actions in place of one, which would fail if both were given the same
  // default.
  const auto& tic = exp().getChromatograms()[0];
  ASSERT_EQ(tic.getDataProcessing().size(), 1u);
  EXPECT_EQ(tic.getDataProcessing()[0]->getSoftware().getName(), "CompassXtract");
  EXPECT_EQ(tic.getDataProcessing()[0]->getProcessingActions(), actions({1, 2, 7}));
}

// Covers who and what the data came from, with source files checked both in the experiment's list
// and on a single spectrum.
TEST_F(TinyMetadata, SampleContactAndSourceFiles)
{
  EXPECT_EQ(exp().getSample().getName(), "Sample 1");

  ASSERT_EQ(exp().getContacts().size(), 1u);
  const ContactPerson& contact = exp().getContacts()[0];
  EXPECT_EQ(contact.getName(), "William Pennington");
  EXPECT_EQ(contact.getInstitution(), "Higglesworth University");
  EXPECT_EQ(contact.getAddress(), "12 Higglesworth Avenue, 12045, HI, USA");
  EXPECT_EQ(contact.getURL(), "http://www.higglesworth.edu/");
  EXPECT_EQ(contact.getEmail(), "wpennington@higglesworth.edu");

  // The run's default source file first, then the others of the list.
  ASSERT_EQ(exp().getSourceFiles().size(), 3u);
  // The flag gives position 0 its meaning: tiny1.yep stands there as the default, ahead of
  // tiny.wiff at 1 and parameters.par at 2.
  EXPECT_TRUE(exp().hasDefaultSourceFile());
  EXPECT_EQ(exp().getSourceFiles()[1].getNameOfFile(), "tiny.wiff");
  EXPECT_EQ(exp().getSourceFiles()[2].getNameOfFile(), "parameters.par");
  EXPECT_EQ(exp().getSourceFiles()[2].getChecksum(), "3456789012345678901234567890123456789012");
  const SourceFile& yep = exp().getSourceFiles()[0];
  EXPECT_EQ(yep.getNameOfFile(), "tiny1.yep");
  EXPECT_EQ(yep.getChecksum(), "1234567890123456789012345678901234567890");
  EXPECT_EQ(yep.getChecksumType(), 1); // SHA-1
  EXPECT_EQ(yep.getFileType(), "Bruker/Agilent YEP format");
  EXPECT_EQ(yep.getNativeIDType(), "Bruker/Agilent YEP nativeID format");

  // A spectrum's own source file.
  const SourceFile& wiff = spectrum(3).getSourceFile();
  // The same name as entry 1 of the experiment's list, reached here through the spectrum.
  EXPECT_EQ(wiff.getNameOfFile(), "tiny.wiff");
  EXPECT_EQ(wiff.getChecksum(), "2345678901234567890123456789012345678901");
  EXPECT_EQ(wiff.getFileType(), "ABI WIFF format");
  EXPECT_EQ(wiff.getNativeIDType(), "WIFF nativeID format");
}

TEST_F(TinyMetadata, ParamGroupsAppliedInPlace)
{
  // Spectrum 1 is left out because its scan mode differs; the index is streamed so a failure tells
  // which spectrum it was.
  for (std::size_t i : {0u, 2u, 3u})
  {
    EXPECT_EQ(spectrum(i).getInstrumentSettings().getScanMode(), 2) << i; // MS1 spectrum
    EXPECT_EQ(spectrum(i).getInstrumentSettings().getPolarity(), 1) << i; // positive scan
  }
  EXPECT_EQ(spectrum(1).getInstrumentSettings().getScanMode(), 3); // MSn spectrum
  EXPECT_EQ(spectrum(1).getInstrumentSettings().getPolarity(), 1);
}

TEST_F(TinyMetadata, SpectrumTermsAndScanWindows)
{
  const MSSpectrum<Peak1D>& s = spectrum(0);
  EXPECT_EQ(s.getMsLevel(), 1u);
  EXPECT_EQ(s.getType(), 1); // centroid
  // The expected time is in seconds: 5.8905 minutes times 60 is 353.43. Spectrum 3 below expects
  // its number unscaled, so the two together show that the unit decides the conversion.
  EXPECT_DOUBLE_EQ(s.getRetentionTime(), 5.8905000000000003 * 60.0);
  // Terms without a field of their own are looked up by term name, and the unit is kept beside the
  // value as an accession.
  EXPECT_DOUBLE_EQ(s.getMetaValue("lowest observed m/z").toDouble(), 400.38999999999999);
  EXPECT_EQ(s.getMetaValue("lowest observed m/z").getUnit(), "MS:1000040");
  EXPECT_DOUBLE_EQ(s.getMetaValue("total ion current").toDouble(), 16675500.0);
  EXPECT_EQ(s.getMetaValue("filter string").toString(), "+ c NSI Full ms [ 400.00-1800.00]");
  EXPECT_EQ(s.getMetaValue("preset scan configuration").toString(), "3");
  EXPECT_EQ(s.getAcquisitionInfo().getMethodOfCombination(), "no combination");
  ASSERT_EQ(s.getInstrumentSettings().getScanWindows().size(), 1u);
  EXPECT_DOUBLE_EQ(s.getInstrumentSettings().getScanWindows()[0].getBegin(), 400.0);
  EXPECT_DOUBLE_EQ(s.getInstrumentSettings().getScanWindows()[0].getEnd(), 1800.0);

  EXPECT_EQ(spectrum(1).getMsLevel(), 2u);
  EXPECT_EQ(spectrum(1).getType(), 2); // profile
  EXPECT_DOUBLE_EQ(spectrum(1).getInstrumentSettings().getScanWindows().at(0).getBegin(), 110.0);
  EXPECT_DOUBLE_EQ(spectrum(1).getInstrumentSettings().getScanWindows().at(0).getEnd(), 905.0);
  EXPECT_DOUBLE_EQ(spectrum(3).getRetentionTime(), 42.049999999999997); // given in seconds
}

TEST_F(TinyMetadata, PrecursorWithSelectedIonChargeAndActivation)
{
  ASSERT_EQ(spectrum(1).getPrecursors().size(), 1u);
  const Precursor& precursor = spectrum(1).getPrecursors()[0];
  EXPECT_DOUBLE_EQ(precursor.getMZ(), 445.33999999999997); // the selected ion, read after the window target
  // The offsets are distances from the window's target and not absolute m/z values, so they are
  // unaffected by the selected ion replacing the m/z.
  EXPECT_DOUBLE_EQ(precursor.getIsolationWindowLowerOffset(), 0.5);
  EXPECT_DOUBLE_EQ(precursor.getIsolationWindowUpperOffset(), 0.5);
  EXPECT_FLOAT_EQ(precursor.getIntensity(), 120053.0f);
  EXPECT_EQ(precursor.getCharge(), 2);
  // Comparing whole sets also rejects any additional activation method.
  EXPECT_EQ(precursor.getActivationMethods(), std::set<Precursor::ActivationMethod>{Precursor::ActivationMethod(0)});
  EXPECT_DOUBLE_EQ(precursor.getMetaValue("collision energy").toDouble(), 35.0);
  EXPECT_EQ(precursor.getMetaValue("collision energy").getUnit(), "UO:0000266");
  // The MS1 spectrum must have none, which shows the precursor stays with the spectrum it was read
  // for.
  EXPECT_TRUE(spectrum(0).getPrecursors().empty());
}

TEST_F(TinyMetadata, ChromatogramTypesPrecursorAndProduct)
{
  const auto& tic = exp().getChromatograms()[0];
  const auto& sic = exp().getChromatograms()[1];
  EXPECT_EQ(tic.getChromatogramType(), 1); // total ion current
  EXPECT_EQ(sic.getChromatogramType(), 2); // selected ion current
  EXPECT_DOUBLE_EQ(sic.getPrecursor().getMZ(), 456.69999999999999);
  // The same activation value as for spectrum 1, so the method has to be read inside a
  // chromatogram's precursor as well.
  EXPECT_EQ(sic.getPrecursor().getActivationMethods(), std::set<Precursor::ActivationMethod>{Precursor::ActivationMethod(0)});
  EXPECT_DOUBLE_EQ(sic.getProduct().getMZ(), 678.89999999999998);
}
