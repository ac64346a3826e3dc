/*
 * Pins the tables that turn enumeration values into vocabulary terms. The expected rows are
 * spelled out as constants, and one loop compares each table with them by size, order, content and
 * fallback. The other tests probe what plain rows don't show: values without a term, the
 * difference between find(), which knows only a table's rows, and lookup(), which goes on to the
 * fallback, the indent chosen for a scan mode, and the terms chosen for a whole set of scan modes.
 * The tests share only constant data, so they can run in any order.
 */
#include <varnel/core/metadata/CVTermTables.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Varnel;

namespace
{
  // One row as a table must hold it. The lists built from it keep the order of the table, which is
  // not always ascending: in SCAN_MODE 9 stands between 6 and 7, and in ACTIVATION_METHOD 2 comes
  // before 1. Sorting a list by value would therefore make its comparison fail.
  struct Expected
  {
    // The enumerator as a bare number, so a row that gets another number fails here. Gaps are
    // deliberate parts of the lists: IONIZATION_METHOD goes from 4 to 6 and from 12 to 17, and
    // ValuesWithoutTerms tests those gaps.
    int value;
    // A std::string, so that EXPECT_EQ against the table's C string compares the characters and
    // not two pointers.
    std::string accession;
    // Compared letter by letter, capitals included, as in "Conversion to mzML" beside "file format
    // conversion".
    std::string name;
  };

  // Ties a table to the rows and the fallback expected of it, so that a single loop can check
  // tables of different enumerations.
  struct TableCase
  {
    // Used only in failure messages, where it tells which table the loop was at.
    const char* label;
    // A reference and not a copy, since the test compares row addresses with what find() returns.
    // The table must outlive the case.
    const CVTermTable& table;
    std::vector<Expected> rows;     // writing order
    std::string fallback_accession; // empty: nothing is written
  };

  // InstrumentSettings::ScanMode, in writing order
  const std::vector<Expected> SCAN_MODE = {
    {1, "MS:1000294", "mass spectrum"},
    {2, "MS:1000579", "MS1 spectrum"},
    {3, "MS:1000580", "MSn spectrum"},
    {4, "MS:1000582", "SIM spectrum"},
    {5, "MS:1000583", "SRM spectrum"},
    {6, "MS:1000581", "CRM spectrum"},
    {9, "MS:1000341", "precursor ion spectrum"},
    {7, "MS:1000325", "constant neutral gain spectrum"},
    {8, "MS:1000326", "constant neutral loss spectrum"},
    {12, "MS:1000804", "electromagnetic radiation spectrum"},
    {13, "MS:1000805", "emission spectrum"},
    {14, "MS:1000806", "absorption spectrum"},
    {10, "MS:1000789", "enhanced multiply charged spectrum"},
    {11, "MS:1000790", "time-delayed fragmentation spectrum"},
  };

  // SpectrumSettings::SpectrumType, in writing order
  const std::vector<Expected> SPECTRUM_TYPE = {
    {1, "MS:1000127", "centroid spectrum"},
    {2, "MS:1000128", "profile spectrum"},
  };

  // IonSource::Polarity, in writing order
  const std::vector<Expected> POLARITY = {
    {1, "MS:1000130", "positive scan"},
    {2, "MS:1000129", "negative scan"},
  };

  // Precursor::ActivationMethod, in writing order
  const std::vector<Expected> ACTIVATION_METHOD = {
    {0, "MS:1000133", "collision-induced dissociation"},
    {2, "MS:1000134", "plasma desorption"},
    {1, "MS:1000135", "post-source decay"},
    {3, "MS:1000136", "surface-induced dissociation"},
    {4, "MS:1000242", "blackbody infrared radiative dissociation"},
    {5, "MS:1000250", "electron capture dissociation"},
    {6, "MS:1000262", "infrared multiphoton dissociation"},
    {7, "MS:1000282", "sustained off-resonance irradiation"},
    {8, "MS:1000422", "beam-type collision-induced dissociation"},
    {9, "MS:1000433", "low-energy collision-induced dissociation"},
    {10, "MS:1000435", "photodissociation"},
    {11, "MS:1000598", "electron transfer dissociation"},
    {12, "MS:1000599", "pulsed q dissociation"},
  };

  // ChromatogramSettings::ChromatogramType, in writing order
  const std::vector<Expected> CHROMATOGRAM_TYPE = {
    {0, "MS:1000810", "ion current chromatogram"},
    {1, "MS:1000235", "total ion current chromatogram"},
    {2, "MS:1000627", "selected ion current chromatogram"},
    {3, "MS:1000628", "basepeak chromatogram"},
    {4, "MS:1001472", "selected ion monitoring chromatogram"},
    {5, "MS:1001473", "selected reaction monitoring chromatogram"},
    {6, "MS:1000811", "electromagnetic radiation chromatogram"},
    {7, "MS:1000812", "absorption chromatogram"},
    {8, "MS:1000813", "emission chromatogram"},
  };

  // IonSource::InletType, in writing order
  const std::vector<Expected> INLET_TYPE = {
    {1, "MS:1000056", "direct inlet"},
    {2, "MS:1000248", "direct insertion probe"},
    {3, "MS:1000249", "direct liquid introduction"},
    {4, "MS:1000066", "particle beam"},
    {5, "MS:1000062", "membrane separator"},
    {6, "MS:1000065", "open split"},
    {7, "MS:1000061", "jet separator"},
    {8, "MS:1000068", "septum"},
    {9, "MS:1000067", "reservoir"},
    {10, "MS:1000063", "moving belt"},
    {11, "MS:1000064", "moving wire"},
    {12, "MS:1000058", "flow injection analysis"},
    {13, "MS:1000057", "electrospray inlet"},
    {14, "MS:1000069", "thermospray inlet"},
    {15, "MS:1000060", "infusion"},
    {16, "MS:1000055", "continuous flow fast atom bombardment"},
    {17, "MS:1000059", "inductively coupled plasma"},
    {18, "MS:1000396", "membrane inlet"},
    {19, "MS:1000485", "nanospray inlet"},
  };

  // IonSource::IonizationMethod, in writing order
  const std::vector<Expected> IONIZATION_METHOD = {
    {0, "MS:1000008", "ionization type"},
    {1, "MS:1000073", "electrospray ionization"},
    {2, "MS:1000389", "electron ionization"},
    {3, "MS:1000071", "chemical ionization"},
    {4, "MS:1000074", "fast atom bombardment ionization"},
    {6, "MS:1000393", "laser desorption ionization"},
    {7, "MS:1000257", "field desorption"},
    {8, "MS:1000258", "field ionization"},
    {9, "MS:1000400", "plasma desorption ionization"},
    {10, "MS:1000402", "secondary ionization"},
    {11, "MS:1000407", "thermal ionization"},
    {12, "MS:1000240", "atmospheric pressure ionization"},
    {17, "MS:1000070", "atmospheric pressure chemical ionization"},
    {18, "MS:1000382", "atmospheric pressure photoionization"},
    {20, "MS:1000398", "nanoelectrospray"},
    {21, "MS:1000397", "microelectrospray"},
    {22, "MS:1000278", "surface enhanced laser desorption ionization"},
    {23, "MS:1000279", "surface enhanced neat desorption"},
    {24, "MS:1000446", "fast ion bombardment"},
    {25, "MS:1000075", "matrix-assisted laser desorption ionization"},
    {26, "MS:1000227", "multiphoton ionization"},
    {27, "MS:1000247", "desorption ionization"},
    {28, "MS:1000255", "flowing afterglow"},
    {30, "MS:1000259", "glow discharge ionization"},
    {31, "MS:1000271", "Negative Ion chemical ionization"},
    {32, "MS:1000272", "neutralization reionization mass spectrometry"},
    {33, "MS:1000273", "photoionization"},
    {34, "MS:1000274", "pyrolysis mass spectrometry"},
    {35, "MS:1000276", "resonance enhanced multiphoton ionization"},
    {36, "MS:1000380", "adiabatic ionization"},
    {37, "MS:1000381", "associative ionization"},
    {38, "MS:1000383", "autodetachment"},
    {39, "MS:1000384", "autoionization"},
    {40, "MS:1000385", "charge exchange ionization"},
    {41, "MS:1000386", "chemi-ionization"},
    {42, "MS:1000388", "dissociative ionization"},
    {43, "MS:1000395", "liquid secondary ionization"},
    {44, "MS:1000399", "penning ionization"},
    {45, "MS:1000403", "soft ionization"},
    {46, "MS:1000404", "spark ionization"},
    {47, "MS:1000406", "surface ionization"},
    {48, "MS:1000408", "vertical ionization"},
    {49, "MS:1000239", "atmospheric pressure matrix-assisted laser desorption ionization"},
    {50, "MS:1000387", "desorption/ionization on silicon"},
    {51, "MS:1000405", "surface-assisted laser desorption ionization"},
  };

  // MassAnalyzer::ReflectronState, in writing order
  const std::vector<Expected> REFLECTRON_STATE = {
    {1, "MS:1000106", "reflectron on"},
    {2, "MS:1000105", "reflectron off"},
  };

  // MassAnalyzer::AnalyzerType, in writing order
  const std::vector<Expected> ANALYZER_TYPE = {
    {0, "MS:1000443", "mass analyzer type"},
    {1, "MS:1000081", "quadrupole"},
    {2, "MS:1000082", "quadrupole ion trap"},
    {3, "MS:1000083", "radial ejection linear ion trap"},
    {4, "MS:1000078", "axial ejection linear ion trap"},
    {5, "MS:1000084", "time-of-flight"},
    {6, "MS:1000080", "magnetic sector"},
    {7, "MS:1000079", "fourier transform ion cyclotron resonance"},
    {9, "MS:1000254", "electrostatic energy analyzer"},
    {10, "MS:1000264", "ion trap"},
    {11, "MS:1000284", "stored waveform inverse fourier transform"},
    {12, "MS:1000288", "cyclotron"},
    {13, "MS:1000484", "orbitrap"},
    {14, "MS:1000291", "linear ion trap"},
  };

  // IonDetector::AcquisitionMode, in writing order
  const std::vector<Expected> ACQUISITION_MODE = {
    {1, "MS:1000118", "pulse counting"},
    {2, "MS:1000117", "analog-digital converter"},
    {3, "MS:1000119", "time-digital converter"},
    {4, "MS:1000120", "transient recorder"},
  };

  // IonDetector::Type, in writing order
  const std::vector<Expected> DETECTOR_TYPE = {
    {0, "MS:1000026", "detector type"},
    {1, "MS:1000253", "electron multiplier"},
    {2, "MS:1000116", "photomultiplier"},
    {3, "MS:1000113", "focal plane array"},
    {4, "MS:1000112", "faraday cup"},
    {5, "MS:1000108", "conversion dynode electron multiplier"},
    {6, "MS:1000109", "conversion dynode photomultiplier"},
    {7, "MS:1000115", "multi-collector"},
    {9, "MS:1000107", "channeltron"},
    {10, "MS:1000110", "daly detector"},
    {11, "MS:1000114", "microchannel plate detector"},
    {12, "MS:1000345", "array detector"},
    {13, "MS:1000346", "conversion dynode"},
    {14, "MS:1000347", "dynode"},
    {15, "MS:1000348", "focal plane collector"},
    {16, "MS:1000349", "ion-to-photon detector"},
    {17, "MS:1000350", "point collector"},
    {18, "MS:1000351", "postacceleration detector"},
    {19, "MS:1000621", "photodiode array detector"},
    {20, "MS:1000624", "inductive detector"},
    {21, "MS:1000111", "electron multiplier tube"},
  };

  // Sample::SampleState, in writing order
  const std::vector<Expected> SAMPLE_STATE = {
    {1, "MS:1000050", "solid sample state"},
    {2, "MS:1000049", "liquid sample state"},
    {3, "MS:1000048", "gaseous sample state"},
    {4, "MS:1000051", "solution"},
    {5, "MS:1000047", "emulsion"},
    {6, "MS:1000052", "suspension"},
  };

  // Instrument::IonOpticsType, in writing order
  const std::vector<Expected> ION_OPTICS = {
    {1, "MS:1000221", "magnetic deflection"},
    {2, "MS:1000246", "delayed extraction"},
    {3, "MS:1000275", "collision quadrupole"},
    {4, "MS:1000281", "selected ion flow tube"},
    {5, "MS:1000286", "time lag focusing"},
    {6, "MS:1000300", "reflectron"},
    {7, "MS:1000307", "einzel lens"},
    {8, "MS:1000309", "first stability region"},
    {9, "MS:1000310", "fringing field"},
    {10, "MS:1000311", "kinetic energy analyzer"},
    {11, "MS:1000320", "static field"},
  };

  // DataProcessing::ProcessingAction, in writing order
  const std::vector<Expected> PROCESSING_ACTION = {
    {0, "MS:1000543", "data processing action"},
    {1, "MS:1000034", "charge deconvolution"},
    {2, "MS:1000033", "deisotoping"},
    {3, "MS:1000592", "smoothing"},
    {4, "MS:1000778", "charge state calculation"},
    {5, "MS:1000780", "precursor recalculation"},
    {6, "MS:1000593", "baseline reduction"},
    {7, "MS:1000035", "peak picking"},
    {8, "MS:1000745", "retention time alignment"},
    {9, "MS:1001485", "m/z calibration"},
    {10, "MS:1001484", "intensity normalization"},
    {11, "MS:1001486", "data filtering"},
    {15, "MS:1000530", "file format conversion"},
    {16, "MS:1000546", "Conversion to mzData"},
    {17, "MS:1000544", "Conversion to mzML"},
    {18, "MS:1000545", "Conversion to mzXML"},
    {19, "MS:1000741", "Conversion to dta"},
  };

  // SourceFile::ChecksumType, in writing order
  const std::vector<Expected> CHECKSUM_TYPE = {
    {1, "MS:1000569", "SHA-1"},
    {2, "MS:1000568", "MD5"},
  };

}

// Every table must list exactly these rows, in this order, with this fallback: the writer's
// output (and the order of set-valued lines) follows them verbatim.
TEST(CVTermTables, EveryTableMatchesItsTerms)
{
  // A table is checked only if it has a line here, so a new one needs its own list and an entry.
  // The fallback may repeat a row, as for scan mode, where MS:1000294 is also the row of value 1,
  // or be a term that no row holds, as MS:1000525 for spectrum type and MS:1000044 for activation.
  const std::vector<TableCase> cases = {
    {"scan mode", CVTermTables::scanMode(), SCAN_MODE, "MS:1000294"},
    {"spectrum type", CVTermTables::spectrumType(), SPECTRUM_TYPE, "MS:1000525"},
    {"polarity", CVTermTables::polarity(), POLARITY, ""},
    {"activation", CVTermTables::activationMethod(), ACTIVATION_METHOD, "MS:1000044"},
    {"chromatogram type", CVTermTables::chromatogramType(), CHROMATOGRAM_TYPE, ""},
    {"inlet", CVTermTables::inletType(), INLET_TYPE, ""},
    {"ionization", CVTermTables::ionizationMethod(), IONIZATION_METHOD, ""},
    {"reflectron", CVTermTables::reflectronState(), REFLECTRON_STATE, ""},
    {"analyzer", CVTermTables::analyzerType(), ANALYZER_TYPE, ""},
    {"acquisition mode", CVTermTables::acquisitionMode(), ACQUISITION_MODE, ""},
    {"detector", CVTermTables::detectorType(), DETECTOR_TYPE, ""},
    {"sample state", CVTermTables::sampleState(), SAMPLE_STATE, ""},
    {"ion optics", CVTermTables::ionOptics(), ION_OPTICS, ""},
    {"processing action", CVTermTables::processingAction(), PROCESSING_ACTION, "MS:1000543"},
    {"checksum", CVTermTables::checksumType(), CHECKSUM_TYPE, "MS:1000569"},
  };
  for (const TableCase& c : cases)
  {
    SCOPED_TRACE(c.label);
    // Fatal, because the loop below uses the expected size to index the table's rows. A wrong size
    // ends the whole test, so the tables after it are not compared in that run.
    ASSERT_EQ(c.table.size, c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i)
    {
      // The three comparisons of a row are not fatal and name its position, so a swapped pair
      // shows up as two bad rows while the rest is still checked.
      EXPECT_EQ(c.table.rows[i].value, c.rows[i].value) << "row " << i;
      EXPECT_EQ(c.table.rows[i].accession, c.rows[i].accession) << "row " << i;
      EXPECT_EQ(c.table.rows[i].name, c.rows[i].name) << "row " << i;
      // Compares addresses: find() must return the row itself, wherever it stands. In the scan
      // mode table value 9 is at position 6, so find(9) has to give &rows[6]. The comparison also
      // rules out two rows with the same value, since find() could return only one of them.
      EXPECT_EQ(c.table.find(c.rows[i].value), &c.table.rows[i]);
    }
    // An empty accession stands for a table without a fallback, whose pointer must then be null;
    // for such a table lookup() gives null for a value that has no row.
    if (c.fallback_accession.empty())
      EXPECT_EQ(c.table.fallback, nullptr);
    else
    {
      // Fatal, since the next line dereferences the pointer.
      ASSERT_NE(c.table.fallback, nullptr);
      EXPECT_EQ(c.table.fallback->accession, c.fallback_accession);
    }
  }
}

// Null from lookup() means that there is neither a row nor a fallback. Where a table has a
// fallback, lookup() can't show that a row is absent, and the test asks find() instead.
TEST(CVTermTables, ValuesWithoutTerms)
{
  // Values that exist in the enumerations but must never produce a line of their own.
  for (int v : {5, 13, 14, 15, 16, 19, 29, 52, -1}) EXPECT_EQ(CVTermTables::ionizationMethod().lookup(v), nullptr) << v;
  // A gap inside the table: its rows go from 7 straight to 9.
  EXPECT_EQ(CVTermTables::analyzerType().lookup(8), nullptr);
  // The same gap as in the analyzer table, at 8, although the detector rows run on to 21.
  EXPECT_EQ(CVTermTables::detectorType().lookup(8), nullptr);
  // The rows start at 1 and there is no fallback, so value 0 gives no term at all.
  EXPECT_EQ(CVTermTables::sampleState().lookup(0), nullptr);
  EXPECT_EQ(CVTermTables::inletType().lookup(0), nullptr);
  // One past the last row, which has the value 8.
  EXPECT_EQ(CVTermTables::chromatogramType().lookup(9), nullptr);
  // Asked through find(), because this table has a fallback and lookup() would answer with it. 12
  // to 14 lie between the rows 11 and 15, and 20 is one past the last row.
  for (int v : {12, 13, 14, 20}) EXPECT_EQ(CVTermTables::processingAction().find(v), nullptr) << v;

  // Generic terms for value 0 and fallbacks for unknown values.
  EXPECT_STREQ(CVTermTables::ionizationMethod().lookup(0)->name, "ionization type");
  // The capital N belongs to the expected text; EXPECT_STREQ would fail on a lower-case spelling.
  EXPECT_STREQ(CVTermTables::ionizationMethod().lookup(31)->name, "Negative Ion chemical ionization");
  // Here 0 is an ordinary row, not a fallback; this table has none.
  EXPECT_STREQ(CVTermTables::chromatogramType().lookup(0)->name, "ion current chromatogram");
  // None of the three has a row: the values run from 1 to 14, so 0 and -3 lie below and 15 just
  // above. All of them end at the fallback, whose name is that of row 1.
  for (int v : {0, 15, -3}) EXPECT_STREQ(CVTermTables::scanMode().lookup(v)->name, "mass spectrum") << v;
  // This fallback is not among the rows, so the accession can only have come from the fallback
  // pointer.
  EXPECT_STREQ(CVTermTables::spectrumType().lookup(0)->accession, "MS:1000525");
  // Checksum kind 0 uses the SHA-1 line; find() tells the writer to leave the value empty.
  EXPECT_EQ(CVTermTables::checksumType().find(0), nullptr);
  // lookup() passes the missing row 0 by and returns the fallback, which has the same term as the
  // row for value 1.
  EXPECT_STREQ(CVTermTables::checksumType().lookup(0)->name, "SHA-1");
}

// The indent depends on the value alone and is 4 or 3. The probes sit on both sides of each
// change, so a shifted limit is noticed.
TEST(CVTermTables, ScanModeIndent)
{
  // 6 is the last value before the narrower range and 15 the first one behind it; 0 and 15 have no
  // row in the scan mode table and still get an indent.
  for (int v : {0, 1, 2, 6, 15}) EXPECT_EQ(CVTermTables::scanModeIndent(v), 4) << v;
  // 7 and 14 are the ends of the range and 11 lies within it.
  for (int v : {7, 11, 14}) EXPECT_EQ(CVTermTables::scanModeIndent(v), 3) << v;
}

// Covers how a set of scan modes becomes a list of terms: which values give a row, which give the
// fallback, which give nothing, and in what order the terms come out.
TEST(CVTermTables, FileContentScanModes)
{
  // Reduces the returned rows to their accessions, so that a whole result, with its order and
  // repeats, can be compared in one expectation. The argument is a set, so the order in which a
  // call lists the modes has no effect.
  auto accessions = [](const std::set<int>& modes) {
    std::vector<std::string> out;
    for (const CVTermRow* r : CVTermTables::fileContentScanModes(modes)) out.push_back(r->accession);
    return out;
  };
  using V = std::vector<std::string>;
  // An empty set still yields one term, the same accession as the table's fallback.
  EXPECT_EQ(accessions({}), V{"MS:1000294"});                              // no spectra
  // Mode 1 gives its own row, then 0, which has no row, adds the fallback. Both have the same
  // accession, and the repeat is kept. The parentheses around V stop the macro from splitting at
  // the comma.
  EXPECT_EQ(accessions({0, 1}), (V{"MS:1000294", "MS:1000294"}));          // listed, then unknown
  // 15 has no row either but adds nothing, unlike 0 above, and the result stays empty although the
  // set is not.
  EXPECT_EQ(accessions({15}), V{});                                        // beyond the table
  // The set holds 2, 7, 9, 11 in that order, but the terms follow the table: 2, 9, 7, 11. Walking
  // the set instead of the table would put MS:1000325 ahead of MS:1000341.
  EXPECT_EQ(accessions({11, 2, 9, 7}), (V{"MS:1000579", "MS:1000341", "MS:1000325", "MS:1000790"}));
}
