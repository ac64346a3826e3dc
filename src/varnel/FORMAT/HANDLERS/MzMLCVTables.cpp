#include <varnel/FORMAT/HANDLERS/MzMLCVTables.h>

#include <varnel/core/cv/ControlledVocabulary.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/metadata/CVTermTables.h>

#include <iterator>
#include <limits>

namespace Varnel::Internal
{
  namespace
  {
    constexpr auto E = CVMatch::Exact;
    constexpr auto C = CVMatch::ChildOf;
    constexpr auto P = CVMatch::Prefix;
    using A = CVAction;

    struct TagContext
    {
      std::string_view tag;
      CVContext context;
    };

    // Parent tags in the order the reader tests them.
    constexpr TagContext tag_contexts[] = {
      {"run", CVContext::Run},
      {"binaryDataArray", CVContext::BinaryDataArray},
      {"spectrum", CVContext::Spectrum},
      {"scanWindow", CVContext::ScanWindow},
      {"referenceableParamGroup", CVContext::ReferenceableParamGroup},
      {"selectedIon", CVContext::SelectedIon},
      {"activation", CVContext::Activation},
      {"isolationWindow", CVContext::IsolationWindow},
      {"scanList", CVContext::ScanList},
      {"scan", CVContext::Scan},
      {"contact", CVContext::Contact},
      {"sourceFile", CVContext::SourceFile},
      {"sample", CVContext::Sample},
      {"instrumentConfiguration", CVContext::InstrumentConfiguration},
      {"source", CVContext::Source},
      {"analyzer", CVContext::Analyzer},
      {"detector", CVContext::Detector},
      {"processingMethod", CVContext::ProcessingMethod},
      {"fileContent", CVContext::FileContent},
      {"software", CVContext::Software},
      {"chromatogram", CVContext::Chromatogram},
      {"target", CVContext::Target},
    };

    // ---- run-level contexts ----

    constexpr CVRule run_rules[] = {
      {E, "MS:1000858", "fraction identifier", A::FractionIdentifier},
    };

    constexpr CVRule contact_rules[] = {
      {E, "MS:1000586", "contact name", A::ContactName},
      {E, "MS:1000587", "contact address", A::ContactAddress},
      {E, "MS:1000588", "contact URL", A::ContactURL},
      {E, "MS:1000589", "contact email", A::ContactEmail},
      {E, "MS:1000590", "contact affiliation", A::ContactInstitution},
    };

    // SourceFile::ChecksumType: 1 SHA-1, 2 MD5.
    constexpr CVRule source_file_rules[] = {
      {E, "MS:1000569", "SHA-1", A::Checksum, 1},
      {E, "MS:1000568", "MD5", A::Checksum, 2},
      {C, "MS:1000560", "", A::FileType},
      {C, "MS:1000767", "", A::NativeIDType},
    };

    constexpr CVRule sample_rules[] = {
      {E, "MS:1000004", "sample mass", A::SampleMass},
      {E, "MS:1000001", "sample number", A::SampleNumber},
      {E, "MS:1000005", "sample volume", A::SampleVolume},
      {E, "MS:1000006", "sample concentration", A::SampleConcentration},
      {E, "MS:1000053", "", A::MetaValue, 0, "sample batch"},
      // The name as a term, beside the name attribute: kept as read, written back as a term.
      {E, "MS:1000002", "", A::MetaValue, 0, "sample name"},
      {E, "MS:1000047", "emulsion", A::SampleState, 5},
      {E, "MS:1000048", "gaseous sample state", A::SampleState, 3},
      {E, "MS:1000049", "liquid sample state", A::SampleState, 2},
      {E, "MS:1000050", "solid sample state", A::SampleState, 1},
      {E, "MS:1000051", "solution", A::SampleState, 4},
      {E, "MS:1000052", "suspension", A::SampleState, 6},
      {P, "PATO:", "", A::MetaValueNamedByTerm},
      {P, "GO:", "", A::MetaNameAsText, 0, "GO cellular component"},
      {P, "BTO:", "", A::MetaNameAsText, 0, "brenda source tissue"},
    };

    // "MS:1000799" (custom unreleased software tool) takes its name from the value; the action
    // tells the two apart.
    constexpr CVRule software_rules[] = {
      {C, "MS:1000531", "", A::SoftwareName},
    };

    // DataProcessing::ProcessingAction values. A child of an action without a value of its own
    // is taken as that action (the reader keeps the child term as well).
    constexpr CVRule processing_method_rules[] = {
      {E, "MS:1000629", "", A::MetaValue, 0, "low_intensity_threshold"},
      {E, "MS:1000631", "", A::MetaValue, 0, "high_intensity_threshold"},
      {E, "MS:1000787", "", A::MetaValue, 0, "inclusive_low_intensity_threshold"},
      {E, "MS:1000788", "", A::MetaValue, 0, "inclusive_high_intensity_threshold"},
      {E, "MS:1000747", "completion time", A::CompletionTime},
      {E, "MS:1000530", "file format conversion", A::ProcessingAction, 15},
      {E, "MS:1000544", "Conversion to mzML", A::ProcessingAction, 17},
      {E, "MS:1000545", "Conversion to mzXML", A::ProcessingAction, 18},
      {E, "MS:1000546", "Conversion to mzData", A::ProcessingAction, 16},
      {E, "MS:1000741", "Conversion to dta", A::ProcessingAction, 19},
      {C, "MS:1000530", "", A::ProcessingAction, 15},
      {E, "MS:1000543", "data processing action", A::ProcessingAction, 0},
      {E, "MS:1000033", "deisotoping", A::ProcessingAction, 2},
      {C, "MS:1000033", "", A::ProcessingAction, 2},
      {E, "MS:1000034", "charge deconvolution", A::ProcessingAction, 1},
      {C, "MS:1000034", "", A::ProcessingAction, 1},
      {E, "MS:1000035", "peak picking", A::ProcessingAction, 7},
      {C, "MS:1000035", "", A::ProcessingAction, 7},
      {E, "MS:1000592", "smoothing", A::ProcessingAction, 3},
      {C, "MS:1000592", "", A::ProcessingAction, 3},
      {E, "MS:1000778", "charge state calculation", A::ProcessingAction, 4},
      {C, "MS:1000778", "", A::ProcessingAction, 4},
      {E, "MS:1000780", "precursor recalculation", A::ProcessingAction, 5},
      {C, "MS:1000780", "", A::ProcessingAction, 5},
      {E, "MS:1000593", "baseline reduction", A::ProcessingAction, 6},
      {C, "MS:1000593", "", A::ProcessingAction, 6},
      {E, "MS:1000745", "retention time alignment", A::ProcessingAction, 8},
      {C, "MS:1000745", "", A::ProcessingAction, 8},
      {E, "MS:1001484", "intensity normalization", A::ProcessingAction, 10},
      {C, "MS:1001484", "", A::ProcessingAction, 10},
      {E, "MS:1001485", "m/z calibration", A::ProcessingAction, 9},
      {C, "MS:1001485", "", A::ProcessingAction, 9},
      {E, "MS:1001486", "data filtering", A::ProcessingAction, 11},
      {C, "MS:1001486", "", A::ProcessingAction, 11},
      // Any other action stands for the generic one; the reader keeps the term itself.
      {C, "MS:1000543", "", A::ProcessingAction, 0},
    };

    // The reader keeps nothing of the file content; its spectrum kinds and representations are
    // simply accepted.
    constexpr CVRule file_content_rules[] = {
      {C, "MS:1000524", "", A::Ignore},
      {C, "MS:1000525", "", A::Ignore},
    };

    // ---- spectrum, chromatogram and binary-array contexts ----

    // InstrumentSettings::ScanMode, SpectrumSettings::SpectrumType and IonSource::Polarity values.
    constexpr CVRule spectrum_rules[] = {
      {E, "MS:1000294", "mass spectrum", A::ScanMode, 1},
      {E, "MS:1000579", "MS1 spectrum", A::ScanMode, 2},
      {E, "MS:1000580", "MSn spectrum", A::ScanMode, 3},
      {E, "MS:1000581", "CRM spectrum", A::ScanMode, 6},
      {E, "MS:1000582", "SIM spectrum", A::ScanMode, 4},
      {E, "MS:1000583", "SRM spectrum", A::ScanMode, 5},
      {E, "MS:1000804", "electromagnetic radiation spectrum", A::ScanMode, 12},
      {E, "MS:1000805", "emission spectrum", A::ScanMode, 13},
      {E, "MS:1000806", "absorption spectrum", A::ScanMode, 14},
      {E, "MS:1000325", "constant neutral gain spectrum", A::ScanMode, 7},
      {E, "MS:1000326", "constant neutral loss spectrum", A::ScanMode, 8},
      {E, "MS:1000341", "precursor ion spectrum", A::ScanMode, 9},
      {E, "MS:1000789", "enhanced multiply charged spectrum", A::ScanMode, 10},
      {E, "MS:1000790", "", A::ScanMode, 11},
      {E, "MS:1000127", "centroid spectrum", A::SpectrumType, 1},
      {E, "MS:1000128", "profile spectrum", A::SpectrumType, 2},
      {E, "MS:1000525", "spectrum representation", A::SpectrumType, 0},
      {E, "MS:1000511", "ms level", A::MSLevel},
      {E, "MS:1000497", "zoom scan", A::ZoomScan},
      {E, "MS:1000285", "", A::MetaValue, 0, "total ion current"},
      {E, "MS:1000504", "", A::MetaValue, 0, "base peak m/z"},
      {E, "MS:1000505", "", A::MetaValue, 0, "base peak intensity"},
      {E, "MS:1000527", "", A::MetaValue, 0, "highest observed m/z"},
      {E, "MS:1000528", "", A::MetaValue, 0, "lowest observed m/z"},
      {E, "MS:1000618", "", A::MetaValue, 0, "highest observed wavelength"},
      {E, "MS:1000619", "", A::MetaValue, 0, "lowest observed wavelength"},
      {E, "MS:1000796", "", A::MetaValue, 0, "spectrum title"},
      {E, "MS:1000797", "", A::MetaValue, 0, "peak list scans"},
      {E, "MS:1000798", "", A::MetaValue, 0, "peak list raw scans"},
      {E, "MS:1000129", "negative scan", A::Polarity, 2},
      {E, "MS:1000130", "positive scan", A::Polarity, 1},
    };

    constexpr CVRule scan_list_rules[] = {
      {C, "MS:1000570", "", A::CombinationMethod},
    };

    // Terms of a scan that are not listed become meta values of the acquisition (see the reader).
    constexpr CVRule scan_rules[] = {
      {E, "MS:1000502", "", A::MetaValue, 0, "dwell time"},
      {E, "MS:1000011", "", A::MetaValue, 0, "mass resolution"},
      {E, "MS:1000015", "", A::MetaValue, 0, "scan rate"},
      {E, "MS:1000016", "scan start time", A::RetentionTime},
      {E, "MS:1000826", "", A::ElutionTime},
      {E, "MS:1000512", "", A::MetaValue, 0, "filter string"},
      {E, "MS:1000803", "", A::MetaValue, 0, "analyzer scan offset"},
      {E, "MS:1000616", "", A::MetaValue, 0, "preset scan configuration"},
      {E, "MS:1000800", "", A::MetaValue, 0, "mass resolving power"},
      {E, "MS:1000880", "", A::MetaValue, 0, "interchannel delay"},
      {E, "MS:1000092", "", A::MetaText, 0, "scan direction", "decreasing"},
      {E, "MS:1000093", "", A::MetaText, 0, "scan direction", "increasing"},
      {E, "MS:1000094", "", A::MetaText, 0, "scan law", "exponential"},
      {E, "MS:1000095", "", A::MetaText, 0, "scan law", "linear"},
      {E, "MS:1000096", "", A::MetaText, 0, "scan law", "quadratic"},
    };

    constexpr CVRule scan_window_rules[] = {
      {E, "MS:1000501", "scan window lower limit", A::WindowLowerLimit},
      {E, "MS:1000500", "scan window upper limit", A::WindowUpperLimit},
    };

    constexpr CVRule precursor_isolation_window_rules[] = {
      {E, "MS:1000827", "isolation window target m/z", A::PrecursorTargetMZ},
      {E, "MS:1000828", "isolation window lower offset", A::PrecursorLowerOffset},
      {E, "MS:1000829", "isolation window upper offset", A::PrecursorUpperOffset},
    };

    constexpr CVRule product_isolation_window_rules[] = {
      {E, "MS:1000827", "isolation window target m/z", A::ProductMZ},
      {E, "MS:1000829", "isolation window upper offset", A::ProductUpperOffset},
      {E, "MS:1000828", "isolation window lower offset", A::ProductLowerOffset},
    };

    constexpr CVRule selected_ion_rules[] = {
      {E, "MS:1000744", "selected ion m/z", A::PrecursorMZ},
      {E, "MS:1000041", "charge state", A::Charge},
      {E, "MS:1000042", "peak intensity", A::PrecursorIntensity},
      {E, "MS:1000633", "possible charge state", A::PossibleChargeState},
    };

    // Precursor::ActivationMethod values.
    constexpr CVRule activation_rules[] = {
      {E, "MS:1000245", "", A::MetaText, 0, "charge stripping", "true"},
      {E, "MS:1000045", "", A::MetaValue, 0, "collision energy"},
      {E, "MS:1000412", "", A::MetaValue, 0, "buffer gas"},
      {E, "MS:1000419", "", A::MetaValue, 0, "collision gas"},
      {E, "MS:1000509", "activation energy", A::ActivationEnergy},
      {E, "MS:1000138", "", A::MetaValue, 0, "percent collision energy"},
      {E, "MS:1000869", "", A::MetaValue, 0, "collision gas pressure"},
      {E, "MS:1000044", "dissociation method", A::Ignore},
      {E, "MS:1000133", "collision-induced dissociation", A::ActivationMethod, 0},
      {E, "MS:1000134", "plasma desorption", A::ActivationMethod, 2},
      {E, "MS:1000135", "post-source decay", A::ActivationMethod, 1},
      {E, "MS:1000136", "surface-induced dissociation", A::ActivationMethod, 3},
      {E, "MS:1000242", "blackbody infrared radiative dissociation", A::ActivationMethod, 4},
      {E, "MS:1000250", "electron capture dissociation", A::ActivationMethod, 5},
      {E, "MS:1000262", "infrared multiphoton dissociation", A::ActivationMethod, 6},
      {E, "MS:1000282", "sustained off-resonance irradiation", A::ActivationMethod, 7},
      {E, "MS:1000422", "beam-type collision-induced dissociation", A::ActivationMethod, 8},
      {E, "MS:1000433", "low-energy collision-induced dissociation", A::ActivationMethod, 9},
      {E, "MS:1000435", "photodissociation", A::ActivationMethod, 10},
      {E, "MS:1000598", "electron transfer dissociation", A::ActivationMethod, 11},
      {E, "MS:1000599", "pulsed q dissociation", A::ActivationMethod, 12},
    };

    // ChromatogramSettings::ChromatogramType values. "MS:1001474" is read as 5 like "MS:1001473":
    // files written by earlier versions rely on it.
    constexpr CVRule chromatogram_rules[] = {
      {E, "MS:1000810", "ion current chromatogram", A::ChromatogramType, 0},
      {E, "MS:1000235", "total ion current chromatogram", A::ChromatogramType, 1},
      {E, "MS:1000627", "selected ion current chromatogram", A::ChromatogramType, 2},
      {E, "MS:1000628", "basepeak chromatogram", A::ChromatogramType, 3},
      {E, "MS:1001472", "selected ion monitoring chromatogram", A::ChromatogramType, 4},
      {E, "MS:1001473", "selected reaction monitoring chromatogram", A::ChromatogramType, 5},
      {E, "MS:1001474", "", A::ChromatogramType, 5},
      {E, "MS:1000811", "electromagnetic radiation chromatogram", A::ChromatogramType, 6},
      {E, "MS:1000812", "absorption chromatogram", A::ChromatogramType, 7},
      {E, "MS:1000813", "emission chromatogram", A::ChromatogramType, 8},
      {E, "MS:1000809", "", A::ChromatogramName},
    };

    // Asked only after the binary-array helper has declined the term. A non-standard array
    // carries its name as the value (so our writer stores every array without a term of its
    // own); the vocabulary's name would lose it.
    constexpr CVRule binary_data_array_rules[] = {
      {E, "MS:1000786", "non-standard data array", A::ArrayNameFromValue},
      {C, "MS:1000513", "", A::ArrayName},
    };

    // ---- instrument configuration contexts ----

    // Instrument::IonOpticsType values.
    constexpr CVRule instrument_configuration_rules[] = {
      {E, "MS:1000031", "instrument model", A::Ignore},
      {C, "MS:1000031", "", A::InstrumentName},
      {E, "MS:1000529", "", A::MetaValue, 0, "instrument serial number"},
      {E, "MS:1000032", "customization", A::Customizations},
      {E, "MS:1000236", "", A::MetaValue, 0, "transmission"},
      {E, "MS:1000246", "delayed extraction", A::IonOptics, 2},
      {E, "MS:1000221", "magnetic deflection", A::IonOptics, 1},
      {E, "MS:1000275", "collision quadrupole", A::IonOptics, 3},
      {E, "MS:1000281", "selected ion flow tube", A::IonOptics, 4},
      {E, "MS:1000286", "time lag focusing", A::IonOptics, 5},
      {E, "MS:1000300", "reflectron", A::IonOptics, 6},
      {E, "MS:1000307", "einzel lens", A::IonOptics, 7},
      {E, "MS:1000309", "first stability region", A::IonOptics, 8},
      {E, "MS:1000310", "fringing field", A::IonOptics, 9},
      {E, "MS:1000311", "kinetic energy analyzer", A::IonOptics, 10},
      {E, "MS:1000320", "static field", A::IonOptics, 11},
      {E, "MS:1000304", "", A::MetaValue, 0, "accelerating voltage"},
      {E, "MS:1000216", "", A::MetaText, 0, "field-free region", "true"},
      {E, "MS:1000308", "", A::MetaValue, 0, "electric field strength"},
      {E, "MS:1000319", "", A::MetaText, 0, "space charge effect", "true"},
    };

    // IonSource::InletType and IonSource::IonizationMethod values. "MS:1000258" is read as 29
    // although the writer writes 8 with it; stored files rely on both directions.
    // "dried dropplet" and " precoated plate" are stored as spelled here for the same reason.
    constexpr CVRule source_rules[] = {
      {E, "MS:1000055", "continuous flow fast atom bombardment", A::InletType, 16},
      {E, "MS:1000056", "direct inlet", A::InletType, 1},
      {E, "MS:1000057", "electrospray inlet", A::InletType, 13},
      {E, "MS:1000058", "flow injection analysis", A::InletType, 12},
      {E, "MS:1000059", "inductively coupled plasma", A::InletType, 17},
      {E, "MS:1000060", "infusion", A::InletType, 15},
      {E, "MS:1000061", "jet separator", A::InletType, 7},
      {E, "MS:1000062", "membrane separator", A::InletType, 5},
      {E, "MS:1000063", "moving belt", A::InletType, 10},
      {E, "MS:1000064", "moving wire", A::InletType, 11},
      {E, "MS:1000065", "open split", A::InletType, 6},
      {E, "MS:1000066", "particle beam", A::InletType, 4},
      {E, "MS:1000067", "reservoir", A::InletType, 9},
      {E, "MS:1000068", "septum", A::InletType, 8},
      {E, "MS:1000069", "thermospray inlet", A::InletType, 14},
      {E, "MS:1000248", "direct insertion probe", A::InletType, 2},
      {E, "MS:1000249", "direct liquid introduction", A::InletType, 3},
      {E, "MS:1000396", "membrane inlet", A::InletType, 18},
      {E, "MS:1000485", "nanospray inlet", A::InletType, 19},
      {E, "MS:1000071", "chemical ionization", A::IonizationMethod, 3},
      {E, "MS:1000073", "electrospray ionization", A::IonizationMethod, 1},
      {E, "MS:1000074", "fast atom bombardment ionization", A::IonizationMethod, 4},
      {E, "MS:1000227", "multiphoton ionization", A::IonizationMethod, 26},
      {E, "MS:1000240", "atmospheric pressure ionization", A::IonizationMethod, 12},
      {E, "MS:1000247", "desorption ionization", A::IonizationMethod, 27},
      {E, "MS:1000255", "flowing afterglow", A::IonizationMethod, 28},
      {E, "MS:1000258", "field ionization", A::IonizationMethod, 29},
      {E, "MS:1000259", "glow discharge ionization", A::IonizationMethod, 30},
      {E, "MS:1000271", "Negative Ion chemical ionization", A::IonizationMethod, 31},
      {E, "MS:1000272", "neutralization reionization mass spectrometry", A::IonizationMethod, 32},
      {E, "MS:1000273", "photoionization", A::IonizationMethod, 33},
      {E, "MS:1000274", "pyrolysis mass spectrometry", A::IonizationMethod, 34},
      {E, "MS:1000276", "resonance enhanced multiphoton ionization", A::IonizationMethod, 35},
      {E, "MS:1000380", "adiabatic ionization", A::IonizationMethod, 36},
      {E, "MS:1000381", "associative ionization", A::IonizationMethod, 37},
      {E, "MS:1000383", "autodetachment", A::IonizationMethod, 38},
      {E, "MS:1000384", "autoionization", A::IonizationMethod, 39},
      {E, "MS:1000385", "charge exchange ionization", A::IonizationMethod, 40},
      {E, "MS:1000386", "chemi-ionization", A::IonizationMethod, 41},
      {E, "MS:1000388", "dissociative ionization", A::IonizationMethod, 42},
      {E, "MS:1000389", "electron ionization", A::IonizationMethod, 2},
      {E, "MS:1000395", "liquid secondary ionization", A::IonizationMethod, 43},
      {E, "MS:1000399", "penning ionization", A::IonizationMethod, 44},
      {E, "MS:1000400", "plasma desorption ionization", A::IonizationMethod, 9},
      {E, "MS:1000402", "secondary ionization", A::IonizationMethod, 10},
      {E, "MS:1000403", "soft ionization", A::IonizationMethod, 45},
      {E, "MS:1000404", "spark ionization", A::IonizationMethod, 46},
      {E, "MS:1000406", "surface ionization", A::IonizationMethod, 47},
      {E, "MS:1000407", "thermal ionization", A::IonizationMethod, 11},
      {E, "MS:1000408", "vertical ionization", A::IonizationMethod, 48},
      {E, "MS:1000446", "fast ion bombardment", A::IonizationMethod, 24},
      {E, "MS:1000070", "atmospheric pressure chemical ionization", A::IonizationMethod, 17},
      {E, "MS:1000239", "atmospheric pressure matrix-assisted laser desorption ionization", A::IonizationMethod, 49},
      {E, "MS:1000382", "atmospheric pressure photoionization", A::IonizationMethod, 18},
      {E, "MS:1000075", "matrix-assisted laser desorption ionization", A::IonizationMethod, 25},
      {E, "MS:1000257", "field desorption", A::IonizationMethod, 7},
      {E, "MS:1000387", "desorption/ionization on silicon", A::IonizationMethod, 50},
      {E, "MS:1000393", "laser desorption ionization", A::IonizationMethod, 6},
      {E, "MS:1000405", "surface-assisted laser desorption ionization", A::IonizationMethod, 51},
      {E, "MS:1000397", "microelectrospray", A::IonizationMethod, 21},
      {E, "MS:1000398", "nanoelectrospray", A::IonizationMethod, 20},
      {E, "MS:1000278", "surface enhanced laser desorption ionization", A::IonizationMethod, 22},
      {E, "MS:1000279", "surface enhanced neat desorption", A::IonizationMethod, 23},
      {E, "MS:1000008", "ionization type", A::IonizationMethod, 0},
      {C, "MS:1000008", "", A::KeepTerm},
      {E, "MS:1000392", "", A::MetaValue, 0, "ionization efficiency"},
      {E, "MS:1000486", "", A::MetaValue, 0, "source potential"},
      {E, "MS:1000875", "", A::MetaValue, 0, "declustering potential"},
      {E, "MS:1000876", "", A::MetaValue, 0, "cone voltage"},
      {E, "MS:1000877", "", A::MetaValue, 0, "tube lens"},
      {E, "MS:1000843", "", A::MetaValue, 0, "wavelength"},
      {E, "MS:1000844", "", A::MetaValue, 0, "focus diameter x"},
      {E, "MS:1000845", "", A::MetaValue, 0, "focus diameter y"},
      {E, "MS:1000846", "", A::MetaValue, 0, "pulse energy"},
      {E, "MS:1000847", "", A::MetaValue, 0, "pulse duration"},
      {E, "MS:1000848", "", A::MetaValue, 0, "attenuation"},
      {E, "MS:1000849", "", A::MetaValue, 0, "impact angle"},
      {E, "MS:1000850", "", A::MetaText, 0, "laser type", "gas laser"},
      {E, "MS:1000851", "", A::MetaText, 0, "laser type", "solid-state laser"},
      {E, "MS:1000852", "", A::MetaText, 0, "laser type", "dye-laser"},
      {E, "MS:1000853", "", A::MetaText, 0, "laser type", "free electron laser"},
      {E, "MS:1000834", "", A::MetaValue, 0, "matrix solution"},
      {E, "MS:1000835", "", A::MetaValue, 0, "matrix solution concentration"},
      {E, "MS:1000836", "", A::MetaText, 0, "matrix application type", "dried dropplet"},
      {E, "MS:1000837", "", A::MetaText, 0, "matrix application type", "printed"},
      {E, "MS:1000838", "", A::MetaText, 0, "matrix application type", "sprayed"},
      {E, "MS:1000839", "", A::MetaText, 0, "matrix application type", " precoated plate"},
    };

    // MassAnalyzer::AnalyzerType and MassAnalyzer::ReflectronState values.
    constexpr CVRule analyzer_rules[] = {
      {E, "MS:1000079", "fourier transform ion cyclotron resonance", A::AnalyzerType, 7},
      {E, "MS:1000080", "magnetic sector", A::AnalyzerType, 6},
      {E, "MS:1000081", "quadrupole", A::AnalyzerType, 1},
      {E, "MS:1000084", "time-of-flight", A::AnalyzerType, 5},
      {E, "MS:1000254", "electrostatic energy analyzer", A::AnalyzerType, 9},
      {E, "MS:1000264", "ion trap", A::AnalyzerType, 10},
      {E, "MS:1000284", "stored waveform inverse fourier transform", A::AnalyzerType, 11},
      {E, "MS:1000288", "cyclotron", A::AnalyzerType, 12},
      {E, "MS:1000484", "orbitrap", A::AnalyzerType, 13},
      {E, "MS:1000078", "axial ejection linear ion trap", A::AnalyzerType, 4},
      {E, "MS:1000082", "quadrupole ion trap", A::AnalyzerType, 2},
      {E, "MS:1000083", "radial ejection linear ion trap", A::AnalyzerType, 3},
      {E, "MS:1000291", "linear ion trap", A::AnalyzerType, 14},
      {E, "MS:1000443", "mass analyzer type", A::AnalyzerType, 0},
      {C, "MS:1000443", "", A::KeepTerm},
      {E, "MS:1000014", "accuracy", A::Accuracy},
      {E, "MS:1000022", "TOF Total Path Length", A::TOFTotalPathLength},
      {E, "MS:1000024", "final MS exponent", A::FinalMSExponent},
      {E, "MS:1000025", "magnetic field strength", A::MagneticFieldStrength},
      {E, "MS:1000105", "reflectron off", A::ReflectronState, 2},
      {E, "MS:1000106", "reflectron on", A::ReflectronState, 1},
    };

    // IonDetector::Type and IonDetector::AcquisitionMode values; no term gives type 8.
    constexpr CVRule detector_rules[] = {
      {E, "MS:1000107", "channeltron", A::DetectorType, 9},
      {E, "MS:1000110", "daly detector", A::DetectorType, 10},
      {E, "MS:1000112", "faraday cup", A::DetectorType, 4},
      {E, "MS:1000114", "microchannel plate detector", A::DetectorType, 11},
      {E, "MS:1000115", "multi-collector", A::DetectorType, 7},
      {E, "MS:1000116", "photomultiplier", A::DetectorType, 2},
      {E, "MS:1000253", "electron multiplier", A::DetectorType, 1},
      {E, "MS:1000345", "array detector", A::DetectorType, 12},
      {E, "MS:1000346", "conversion dynode", A::DetectorType, 13},
      {E, "MS:1000347", "dynode", A::DetectorType, 14},
      {E, "MS:1000348", "focal plane collector", A::DetectorType, 15},
      {E, "MS:1000349", "ion-to-photon detector", A::DetectorType, 16},
      {E, "MS:1000350", "point collector", A::DetectorType, 17},
      {E, "MS:1000351", "postacceleration detector", A::DetectorType, 18},
      {E, "MS:1000621", "photodiode array detector", A::DetectorType, 19},
      {E, "MS:1000624", "inductive detector", A::DetectorType, 20},
      {E, "MS:1000108", "conversion dynode electron multiplier", A::DetectorType, 5},
      {E, "MS:1000109", "conversion dynode photomultiplier", A::DetectorType, 6},
      {E, "MS:1000111", "electron multiplier tube", A::DetectorType, 21},
      {E, "MS:1000113", "focal plane array", A::DetectorType, 3},
      {E, "MS:1000026", "detector type", A::DetectorType, 0},
      {C, "MS:1000026", "", A::KeepTerm},
      {E, "MS:1000028", "detector resolution", A::DetectorResolution},
      {E, "MS:1000029", "sampling frequency", A::ADCSamplingFrequency},
      {E, "MS:1000117", "analog-digital converter", A::AcquisitionMode, 2},
      {E, "MS:1000118", "pulse counting", A::AcquisitionMode, 1},
      {E, "MS:1000119", "time-digital converter", A::AcquisitionMode, 3},
      {E, "MS:1000120", "transient recorder", A::AcquisitionMode, 4},
    };

    template <std::size_t N>
    CVRuleTable makeTable(const CVRule (&rules)[N])
    {
      return CVRuleTable(rules, N);
    }
  }

  std::optional<CVContext> cvContextOf(std::string_view parent_tag)
  {
    static const std::unordered_map<std::string_view, CVContext> contexts = [] {
      std::unordered_map<std::string_view, CVContext> map;
      for (const TagContext& entry : tag_contexts)
        map.emplace(entry.tag, entry.context);
      return map;
    }();
    auto it = contexts.find(parent_tag);
    if (it == contexts.end())
      return std::nullopt;
    return it->second;
  }

  CVRuleTable::CVRuleTable(const CVRule* rules, std::size_t count) : rules_(rules), count_(count)
  {
    for (std::size_t i = 0; i < count; ++i)
    {
      if (rules[i].match == CVMatch::Exact)
        exact_.emplace(rules[i].accession, i); // keeps the first of equal accessions
      else
        inexact_.push_back(i);
    }
  }

  const CVRule* CVRuleTable::find(const String& accession, const ControlledVocabulary& vocabulary) const
  {
    std::size_t exact = std::numeric_limits<std::size_t>::max();
    if (auto it = exact_.find(accession); it != exact_.end())
      exact = it->second;
    for (std::size_t i : inexact_)
    {
      if (i > exact)
        break;
      const CVRule& rule = rules_[i];
      const bool matches = rule.match == CVMatch::Prefix
                             ? accession.hasPrefix(rule.accession)
                             : vocabulary.isChildOf(accession, String(rule.accession));
      if (matches)
        return &rule;
    }
    return exact < count_ ? &rules_[exact] : nullptr;
  }

  const CVRuleTable& cvRules(CVRuleSet set)
  {
    switch (set)
    {
      case CVRuleSet::Run: { static const CVRuleTable table = makeTable(run_rules); return table; }
      case CVRuleSet::Contact: { static const CVRuleTable table = makeTable(contact_rules); return table; }
      case CVRuleSet::SourceFile: { static const CVRuleTable table = makeTable(source_file_rules); return table; }
      case CVRuleSet::Sample: { static const CVRuleTable table = makeTable(sample_rules); return table; }
      case CVRuleSet::Software: { static const CVRuleTable table = makeTable(software_rules); return table; }
      case CVRuleSet::ProcessingMethod: { static const CVRuleTable table = makeTable(processing_method_rules); return table; }
      case CVRuleSet::FileContent: { static const CVRuleTable table = makeTable(file_content_rules); return table; }
      case CVRuleSet::Spectrum: { static const CVRuleTable table = makeTable(spectrum_rules); return table; }
      case CVRuleSet::ScanList: { static const CVRuleTable table = makeTable(scan_list_rules); return table; }
      case CVRuleSet::Scan: { static const CVRuleTable table = makeTable(scan_rules); return table; }
      case CVRuleSet::ScanWindow: { static const CVRuleTable table = makeTable(scan_window_rules); return table; }
      case CVRuleSet::PrecursorIsolationWindow: { static const CVRuleTable table = makeTable(precursor_isolation_window_rules); return table; }
      case CVRuleSet::ProductIsolationWindow: { static const CVRuleTable table = makeTable(product_isolation_window_rules); return table; }
      case CVRuleSet::SelectedIon: { static const CVRuleTable table = makeTable(selected_ion_rules); return table; }
      case CVRuleSet::Activation: { static const CVRuleTable table = makeTable(activation_rules); return table; }
      case CVRuleSet::Chromatogram: { static const CVRuleTable table = makeTable(chromatogram_rules); return table; }
      case CVRuleSet::BinaryDataArray: { static const CVRuleTable table = makeTable(binary_data_array_rules); return table; }
      case CVRuleSet::InstrumentConfiguration: { static const CVRuleTable table = makeTable(instrument_configuration_rules); return table; }
      case CVRuleSet::Source: { static const CVRuleTable table = makeTable(source_rules); return table; }
      case CVRuleSet::Analyzer: { static const CVRuleTable table = makeTable(analyzer_rules); return table; }
      case CVRuleSet::Detector: { static const CVRuleTable table = makeTable(detector_rules); return table; }
    }
    throw Exception::IllegalArgument("FORMAT/HANDLERS/MzMLCVTables", __LINE__, "<unknown>", "unknown CV rule set");
  }

  namespace
  {
    struct EnumerationTerms
    {
      CVAction action;
      const CVTermTable& (*table)();
      bool single; ///< a single value: its fallback line is written for it too
    };

    constexpr EnumerationTerms enumeration_terms[] = {
      {A::ScanMode, &CVTermTables::scanMode, false},
      {A::SpectrumType, &CVTermTables::spectrumType, true},
      {A::Polarity, &CVTermTables::polarity, true},
      {A::ActivationMethod, &CVTermTables::activationMethod, false},
      {A::ChromatogramType, &CVTermTables::chromatogramType, true},
      {A::InletType, &CVTermTables::inletType, true},
      {A::IonizationMethod, &CVTermTables::ionizationMethod, true},
      {A::ReflectronState, &CVTermTables::reflectronState, true},
      {A::AnalyzerType, &CVTermTables::analyzerType, true},
      {A::AcquisitionMode, &CVTermTables::acquisitionMode, true},
      {A::DetectorType, &CVTermTables::detectorType, true},
      {A::SampleState, &CVTermTables::sampleState, true},
      {A::IonOptics, &CVTermTables::ionOptics, true},
      {A::ProcessingAction, &CVTermTables::processingAction, false},
    };

    const EnumerationTerms* enumerationTermsOf(CVAction action)
    {
      for (const EnumerationTerms& entry : enumeration_terms)
      {
        if (entry.action == action) return &entry;
      }
      return nullptr;
    }
  }

  bool isEnumerationRule(const CVRule& rule)
  {
    return enumerationTermsOf(rule.action) != nullptr;
  }

  const CVTermRow* writtenTermOf(const CVRule& rule)
  {
    const EnumerationTerms* entry = enumerationTermsOf(rule.action);
    if (!entry) return nullptr;
    const CVTermTable& table = entry->table();
    return entry->single ? table.lookup(rule.value) : table.find(rule.value);
  }

  bool keepsTermAsRead(const CVRule& rule, std::string_view accession, std::string_view vocabulary_name)
  {
    if (rule.action == A::MetaNameAsText) return true;
    if (!isEnumerationRule(rule)) return false;
    const CVTermRow* row = writtenTermOf(rule);
    return row == nullptr || accession != row->accession || vocabulary_name != row->name;
  }
}
