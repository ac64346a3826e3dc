/*
 * Maps the integer values of metadata enums to controlled-vocabulary terms and back, one constant
 * row array per enum. Each accessor wraps its array in a CVTermTable built on first use, some with
 * a fallback row or extra rows that count only for reading. Writing goes from value to term
 * through find, which sees the main rows alone; reading goes from accession to value through read,
 * which also considers the read-only rows and, in some tables, the fallback. Row order matters,
 * because iteration follows it. The row pointers handed out point into these constant arrays, so
 * they stay valid for the whole run and must not be deleted.
 */
#include <varnel/core/metadata/CVTermTables.h>

#include <algorithm>
#include <iterator>

namespace Varnel
{
  namespace
  {
    // InstrumentSettings::ScanMode, in writing order
    constexpr CVTermRow SCAN_MODE[] = {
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
    constexpr CVTermRow SPECTRUM_TYPE[] = {
      {1, "MS:1000127", "centroid spectrum"},
      {2, "MS:1000128", "profile spectrum"},
    };

    // IonSource::Polarity, in writing order
    constexpr CVTermRow POLARITY[] = {
      {1, "MS:1000130", "positive scan"},
      {2, "MS:1000129", "negative scan"},
    };

    // Precursor::ActivationMethod, in writing order
    constexpr CVTermRow ACTIVATION_METHOD[] = {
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
    constexpr CVTermRow CHROMATOGRAM_TYPE[] = {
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

    // Read as selected reaction monitoring: files written by earlier versions rely on it.
    constexpr CVTermRow CHROMATOGRAM_TYPE_READ[] = {
      {5, "MS:1001474", "consecutive reaction monitoring chromatogram"},
    };

    // IonSource::InletType, in writing order
    constexpr CVTermRow INLET_TYPE[] = {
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
    constexpr CVTermRow IONIZATION_METHOD[] = {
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

    // Field ionization is written for 8 but read as 29: stored files rely on both directions.
    constexpr CVTermRow IONIZATION_METHOD_READ[] = {
      {29, "MS:1000258", "field ionization"},
    };

    // MassAnalyzer::ReflectronState, in writing order
    constexpr CVTermRow REFLECTRON_STATE[] = {
      {1, "MS:1000106", "reflectron on"},
      {2, "MS:1000105", "reflectron off"},
    };

    // MassAnalyzer::AnalyzerType, in writing order
    constexpr CVTermRow ANALYZER_TYPE[] = {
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
    constexpr CVTermRow ACQUISITION_MODE[] = {
      {1, "MS:1000118", "pulse counting"},
      {2, "MS:1000117", "analog-digital converter"},
      {3, "MS:1000119", "time-digital converter"},
      {4, "MS:1000120", "transient recorder"},
    };

    // IonDetector::Type, in writing order
    constexpr CVTermRow DETECTOR_TYPE[] = {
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
    constexpr CVTermRow SAMPLE_STATE[] = {
      {1, "MS:1000050", "solid sample state"},
      {2, "MS:1000049", "liquid sample state"},
      {3, "MS:1000048", "gaseous sample state"},
      {4, "MS:1000051", "solution"},
      {5, "MS:1000047", "emulsion"},
      {6, "MS:1000052", "suspension"},
    };

    // Instrument::IonOpticsType, in writing order
    constexpr CVTermRow ION_OPTICS[] = {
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
    constexpr CVTermRow PROCESSING_ACTION[] = {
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
    constexpr CVTermRow CHECKSUM_TYPE[] = {
      {1, "MS:1000569", "SHA-1"},
      {2, "MS:1000568", "MD5"},
    };

    // Kept outside SPECTRUM_TYPE so that iterating that table or calling find(0) on it does not
    // produce this row. It is reachable only as the fallback, and since no spectrum type row has
    // value 0, its accession reads back as 0.
    constexpr CVTermRow SPECTRUM_REPRESENTATION = {0, "MS:1000525", "spectrum representation"};
    // Shares value 0 with the row for collision-induced dissociation in ACTIVATION_METHOD. Because
    // that value is taken, readRows leaves this fallback out and its accession is not turned into
    // a specific method.
    constexpr CVTermRow DISSOCIATION_METHOD = {0, "MS:1000044", "dissociation method"};

    // Taking the array by reference lets N be deduced, so the stored row count follows the array
    // when rows are added or removed. The table keeps a pointer to the rows and does not copy
    // them, so the array must outlive it; the arrays above have static storage.
    template <std::size_t N>
    constexpr CVTermTable table(const CVTermRow (&rows)[N], const CVTermRow* fallback = nullptr)
    {
      return CVTermTable{rows, N, fallback};
    }

    // Overload for tables that accept more terms when reading than they write. The fallback has no
    // default here, so a table without one passes nullptr explicitly to get to the third argument.
    template <std::size_t N, std::size_t R>
    constexpr CVTermTable table(const CVTermRow (&rows)[N], const CVTermRow* fallback, const CVTermRow (&read_only)[R])
    {
      return CVTermTable{rows, N, fallback, read_only, R};
    }

    // Linear search by value over the range [begin, end). The value cannot be used as an index:
    // arrays have gaps (no 5 in IONIZATION_METHOD) and need not be sorted (9 stands before 7 in
    // SCAN_MODE). If a value occurred twice, the first row would win. Returns null when no row has
    // the value.
    const CVTermRow* rowOf(const CVTermRow* begin, const CVTermRow* end, int value)
    {
      for (const CVTermRow* r = begin; r != end; ++r)
        if (r->value == value) return r;
      return nullptr;
    }
  }

  // Looks at the main rows only, neither the read-only rows nor a separate fallback. For
  // ionization methods find(8) gives the field ionization row, while find(29) gives null although
  // 29 is what that accession reads as. Callers must handle null.
  const CVTermRow* CVTermTable::find(int value) const { return rowOf(begin(), end(), value); }

  // Builds the rows valid for reading, with each accession appearing once. Candidates are
  // collected in order of priority, then later rows with an accession already seen are dropped.
  // Uniqueness is by accession, not by value: two chromatogram accessions, MS:1001473 and
  // MS:1001474, both stay and both read as 5.
  std::vector<const CVTermRow*> CVTermTable::readRows() const
  {
    std::vector<const CVTermRow*> candidates;
    // These go first because the duplicate check below keeps the first row of an accession. For
    // MS:1000258 the read-only row with 29 therefore beats the main row with 8; adding the main
    // rows first would change how stored files are read.
    for (std::size_t i = 0; i < read_only_size; ++i) candidates.push_back(&read_only[i]);
    // The loop variable must stay a reference: its address is stored, and the address of a copy
    // would dangle after the iteration.
    for (const CVTermRow& row : *this) candidates.push_back(&row);
    // A fallback whose value has a row (the empty set's line) reads as nothing.
    if (fallback && !find(fallback->value)) candidates.push_back(fallback);
    std::vector<const CVTermRow*> rows;
    for (const CVTermRow* row : candidates)
    {
      // Going through string_view makes this a comparison of the accession texts, not of pointers.
      const auto same = [&](const CVTermRow* seen) { return std::string_view(seen->accession) == row->accession; };
      if (std::none_of(rows.begin(), rows.end(), same)) rows.push_back(row);
    }
    return rows;
  }

  // Exact, case-sensitive match on the accession; the term's name plays no part. Returns null for
  // an accession the table does not know. The row list is rebuilt on every call, so code that
  // looks up many accessions may prefer to call readRows once and keep the result.
  const CVTermRow* CVTermTable::read(std::string_view accession) const
  {
    for (const CVTermRow* row : readRows())
      if (accession == row->accession) return row;
    return nullptr;
  }

  // Lists every table under a short label, for code that must go through all of them. A new table
  // needs an entry here as well as its own accessor, or such code will miss it.
  const std::vector<CVTermTables::Named>& CVTermTables::all()
  {
    // Initialised on the first call, which in turn builds the individual tables through their
    // accessors. No table depends on the initialisation order of globals in other source files.
    static const std::vector<Named> tables = {
      {"scan mode", scanMode()},
      {"spectrum type", spectrumType()},
      {"polarity", polarity()},
      {"activation", activationMethod()},
      {"chromatogram type", chromatogramType()},
      {"inlet", inletType()},
      {"ionization", ionizationMethod()},
      {"reflectron", reflectronState()},
      {"analyzer", analyzerType()},
      {"acquisition mode", acquisitionMode()},
      {"detector", detectorType()},
      {"sample state", sampleState()},
      {"ion optics", ionOptics()},
      {"processing action", processingAction()},
      {"checksum", checksumType()},
    };
    return tables;
  }

  const CVTermTable& CVTermTables::scanMode()
  {
    // The fallback is looked up by value 1, so reordering the rows does not change it. The row
    // with value 1 must remain, though: without it the fallback would be null, and
    // fileContentScanModes would put that null into its result.
    static const CVTermTable t = table(SCAN_MODE, rowOf(std::begin(SCAN_MODE), std::end(SCAN_MODE), 1));
    return t;
  }

  const CVTermTable& CVTermTables::spectrumType()
  {
    // The fallback's value 0 has no row in the main array, so readRows adds it and MS:1000525 is a
    // readable term here.
    static const CVTermTable t = table(SPECTRUM_TYPE, &SPECTRUM_REPRESENTATION);
    return t;
  }

  const CVTermTable& CVTermTables::polarity()
  {
    // No fallback and no row for 0, so find(0) returns null and there is no term for that value.
    static const CVTermTable t = table(POLARITY);
    return t;
  }

  const CVTermTable& CVTermTables::activationMethod()
  {
    // Here the fallback serves as a term of its own but is not readable: find(0) succeeds with
    // MS:1000133, so read("MS:1000044") returns null instead of reporting collision-induced
    // dissociation.
    static const CVTermTable t = table(ACTIVATION_METHOD, &DISSOCIATION_METHOD);
    return t;
  }

  const CVTermTable& CVTermTables::chromatogramType()
  {
    // The extra row makes MS:1001474 read as 5. Writing 5 still gives MS:1001473, since find does
    // not see the extra row, so a file read and written again changes from the one term to the
    // other.
    static const CVTermTable t = table(CHROMATOGRAM_TYPE, nullptr, CHROMATOGRAM_TYPE_READ);
    return t;
  }

  const CVTermTable& CVTermTables::inletType()
  {
    static const CVTermTable t = table(INLET_TYPE);
    return t;
  }

  const CVTermTable& CVTermTables::ionizationMethod()
  {
    // The extra row overrides the main one when reading: 8 is written as MS:1000258, and
    // MS:1000258 comes back as 29.
    static const CVTermTable t = table(IONIZATION_METHOD, nullptr, IONIZATION_METHOD_READ);
    return t;
  }

  const CVTermTable& CVTermTables::reflectronState()
  {
    static const CVTermTable t = table(REFLECTRON_STATE);
    return t;
  }

  const CVTermTable& CVTermTables::analyzerType()
  {
    // The generic term is an ordinary row with value 0 here, not a fallback, so it is both found
    // and read as 0. Value 8 has no row and find(8) returns null.
    static const CVTermTable t = table(ANALYZER_TYPE);
    return t;
  }

  const CVTermTable& CVTermTables::acquisitionMode()
  {
    static const CVTermTable t = table(ACQUISITION_MODE);
    return t;
  }

  const CVTermTable& CVTermTables::detectorType()
  {
    static const CVTermTable t = table(DETECTOR_TYPE);
    return t;
  }

  const CVTermTable& CVTermTables::sampleState()
  {
    static const CVTermTable t = table(SAMPLE_STATE);
    return t;
  }

  const CVTermTable& CVTermTables::ionOptics()
  {
    static const CVTermTable t = table(ION_OPTICS);
    return t;
  }

  const CVTermTable& CVTermTables::processingAction()
  {
    // The fallback is the array's own row for 0, so it is already among the rows to read and is
    // not added a second time. Values 12 to 14 have no row, and find returns null for them.
    static const CVTermTable t =
      table(PROCESSING_ACTION, rowOf(std::begin(PROCESSING_ACTION), std::end(PROCESSING_ACTION), 0));
    return t;
  }

  const CVTermTable& CVTermTables::checksumType()
  {
    // The fallback is the SHA-1 row itself, value 1. It cannot be told apart from a real SHA-1
    // entry by its accession, so code that uses it has to know that it did so.
    static const CVTermTable t = table(CHECKSUM_TYPE, rowOf(std::begin(CHECKSUM_TYPE), std::end(CHECKSUM_TYPE), 1));
    return t;
  }

  // The range test is on enum values, not on row positions. Values 7 to 14 give 3; everything else
  // gives 4, including 0 and values without a row. A new scan mode therefore gets 4 unless the
  // range is extended.
  int CVTermTables::scanModeIndent(int scan_mode) { return scan_mode >= 7 && scan_mode <= 14 ? 3 : 4; }

  // Turns the set of scan modes found into the terms to list. The result follows the table's
  // writing order, not the set's numeric order: {7, 9} gives MS:1000341 (9) and then MS:1000325
  // (7). An empty set still gives one line, the fallback "mass spectrum".
  std::vector<const CVTermRow*> CVTermTables::fileContentScanModes(const std::set<int>& scan_modes)
  {
    std::vector<const CVTermRow*> lines;
    const CVTermTable& modes = scanMode();
    for (const CVTermRow& row : modes)
      if (scan_modes.count(row.value)) lines.push_back(&row);
    // A std::set iterates in ascending order, so its first element is the smallest, and testing it
    // alone shows whether any value is 0 or below. The emptiness check must come first, because
    // begin() of an empty set may not be dereferenced.
    const bool unknown_mode = !scan_modes.empty() && *scan_modes.begin() <= 0;
    // The fallback comes after the specific terms: {0, 2} gives "MS1 spectrum" and then "mass
    // spectrum".
    if (unknown_mode || scan_modes.empty()) lines.push_back(modes.fallback);
    return lines;
  }
}
