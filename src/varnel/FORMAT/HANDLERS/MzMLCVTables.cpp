/*
 * Maps the controlled-vocabulary terms of an mzML document to the actions they call for, and
 * enumeration values back to the terms written for them. Constant rule rows, one array per rule
 * set, are turned on first use by cvRules into a CVRuleTable, whose constructor expands
 * whole-enumeration rows and indexes the result. CVRuleTable::find then picks the rule for an
 * accession, asking the vocabulary only for parent rules. Row order is priority throughout, so
 * moving a row can change which rule a term gets. The functions at the end work from a found rule
 * and the enumeration's term table to tell whether the term as read would be lost on writing.
 */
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
    // Exact rows are found through the index by accession, without asking the vocabulary. When an
    // accession occurs twice in a table, the earlier row counts.
    constexpr auto E = CVMatch::Exact;
    // ChildOf rows are tested one by one in table order, each at the cost of a vocabulary query,
    // unless an earlier row has already settled the term.
    constexpr auto C = CVMatch::ChildOf;
    // Prefix rows compare only the start of the accession text, so they also work for terms the
    // vocabulary does not hold.
    constexpr auto P = CVMatch::Prefix;
    // TermsOf rows exist only in the constant arrays. The expansion replaces each by exact rows,
    // so their accession and name stay empty here and find never meets one.
    constexpr auto T = CVMatch::TermsOf;
    using A = CVAction;

    // One pair of the parent tag lookup. The tag views point at string literals, so the map in
    // cvContextOf can use them as keys for the whole run of the program.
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

    // Exact rows only, so a lookup in this table is a single index access and never asks the
    // vocabulary; a term not listed gives no rule.
    constexpr CVRule contact_rules[] = {
      {E, "MS:1000586", "contact name", A::ContactName},
      {E, "MS:1000587", "contact address", A::ContactAddress},
      {E, "MS:1000588", "contact URL", A::ContactURL},
      {E, "MS:1000589", "contact email", A::ContactEmail},
      {E, "MS:1000590", "contact affiliation", A::ContactInstitution},
    };

    // SourceFile::ChecksumType values.
    constexpr CVRule source_file_rules[] = {
      {T, "", "", A::Checksum},
      {C, "MS:1000560", "", A::FileType},
      {C, "MS:1000767", "", A::NativeIDType},
    };

    // The sample states expand ahead of the prefix rows and so win over them: a PATO accession
    // listed among the states becomes a SampleState, while any other one falls through to the
    // "PATO:" row.
    constexpr CVRule sample_rules[] = {
      {E, "MS:1000004", "sample mass", A::SampleMass},
      {E, "MS:1000001", "sample number", A::SampleNumber},
      {E, "MS:1000005", "sample volume", A::SampleVolume},
      {E, "MS:1000006", "sample concentration", A::SampleConcentration},
      {E, "MS:1000053", "", A::MetaValue, 0, "sample batch"},
      // The name as a term, beside the name attribute: kept as read, written back as a term.
      {E, "MS:1000002", "", A::MetaValue, 0, "sample name"},
      {T, "", "", A::SampleState},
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
    // is taken as that action's value (the reader keeps the child term as well).
    constexpr CVRule processing_method_rules[] = {
      {E, "MS:1000629", "", A::MetaValue, 0, "low_intensity_threshold"},
      {E, "MS:1000631", "", A::MetaValue, 0, "high_intensity_threshold"},
      {E, "MS:1000787", "", A::MetaValue, 0, "inclusive_low_intensity_threshold"},
      {E, "MS:1000788", "", A::MetaValue, 0, "inclusive_high_intensity_threshold"},
      {E, "MS:1000747", "completion time", A::CompletionTime},
      {T, "", "", A::ProcessingAction},
      {C, "MS:1000530", "", A::ProcessingAction},
      {C, "MS:1000033", "", A::ProcessingAction},
      {C, "MS:1000034", "", A::ProcessingAction},
      {C, "MS:1000035", "", A::ProcessingAction},
      {C, "MS:1000592", "", A::ProcessingAction},
      {C, "MS:1000778", "", A::ProcessingAction},
      {C, "MS:1000780", "", A::ProcessingAction},
      {C, "MS:1000593", "", A::ProcessingAction},
      {C, "MS:1000745", "", A::ProcessingAction},
      {C, "MS:1001484", "", A::ProcessingAction},
      {C, "MS:1001485", "", A::ProcessingAction},
      {C, "MS:1001486", "", A::ProcessingAction},
      // Any other action stands for the generic one; the reader keeps the term itself.
      {C, "MS:1000543", "", A::ProcessingAction},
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
      {T, "", "", A::ScanMode},
      {T, "", "", A::SpectrumType},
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
      {T, "", "", A::Polarity},
    };

    // The single row is a parent rule, so each lookup here asks the vocabulary. CombinationMethod
    // has no entry in enumeration_terms, so the expansion copies the row without filling in a
    // value.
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

    // The two limits are independent exact rows, so their order has no effect on the lookup.
    constexpr CVRule scan_window_rules[] = {
      {E, "MS:1000501", "scan window lower limit", A::WindowLowerLimit},
      {E, "MS:1000500", "scan window upper limit", A::WindowUpperLimit},
    };

    // The accessions are the same three as in product_isolation_window_rules, but the actions
    // differ. The two arrays must stay separate rule sets, since a merged table would keep only
    // the first row of each accession.
    constexpr CVRule precursor_isolation_window_rules[] = {
      {E, "MS:1000827", "isolation window target m/z", A::PrecursorTargetMZ},
      {E, "MS:1000828", "isolation window lower offset", A::PrecursorLowerOffset},
      {E, "MS:1000829", "isolation window upper offset", A::PrecursorUpperOffset},
    };

    // The tag isolationWindow yields one context for precursors and products alike, so the caller
    // has to choose between this rule set and the precursor's from what it knows of the enclosing
    // element.
    constexpr CVRule product_isolation_window_rules[] = {
      {E, "MS:1000827", "isolation window target m/z", A::ProductMZ},
      {E, "MS:1000829", "isolation window upper offset", A::ProductUpperOffset},
      {E, "MS:1000828", "isolation window lower offset", A::ProductLowerOffset},
    };

    // Charge and PossibleChargeState are distinct actions on distinct accessions, so a possible
    // charge state is never taken for the charge itself by this table.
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
      {T, "", "", A::ActivationMethod},
    };

    // ChromatogramSettings::ChromatogramType values.
    constexpr CVRule chromatogram_rules[] = {
      {T, "", "", A::ChromatogramType},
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
      {T, "", "", A::IonOptics},
      {E, "MS:1000304", "", A::MetaValue, 0, "accelerating voltage"},
      {E, "MS:1000216", "", A::MetaText, 0, "field-free region", "true"},
      {E, "MS:1000308", "", A::MetaValue, 0, "electric field strength"},
      {E, "MS:1000319", "", A::MetaText, 0, "space charge effect", "true"},
    };

    // IonSource::InletType and IonSource::IonizationMethod values. "dried dropplet" and
    // " precoated plate" are stored as spelled here: stored files rely on them.
    constexpr CVRule source_rules[] = {
      {T, "", "", A::InletType},
      {T, "", "", A::IonizationMethod},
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
      {T, "", "", A::AnalyzerType},
      {C, "MS:1000443", "", A::KeepTerm},
      {E, "MS:1000014", "accuracy", A::Accuracy},
      {E, "MS:1000022", "TOF Total Path Length", A::TOFTotalPathLength},
      {E, "MS:1000024", "final MS exponent", A::FinalMSExponent},
      {E, "MS:1000025", "magnetic field strength", A::MagneticFieldStrength},
      {T, "", "", A::ReflectronState},
    };

    // IonDetector::Type and IonDetector::AcquisitionMode values.
    constexpr CVRule detector_rules[] = {
      {T, "", "", A::DetectorType},
      {C, "MS:1000026", "", A::KeepTerm},
      {E, "MS:1000028", "detector resolution", A::DetectorResolution},
      {E, "MS:1000029", "sampling frequency", A::ADCSamplingFrequency},
      {T, "", "", A::AcquisitionMode},
    };

    // Ties an action to the table of terms for its enumeration. It serves both directions:
    // expandedRules reads the rows to build rules, and writtenTermOf looks up the term for a
    // value.
    struct EnumerationTerms
    {
      // The key of the entry. It should occur once in enumeration_terms, because the search stops
      // at the first match.
      CVAction action;
      // The address of the accessor rather than the table itself, which lets the array be
      // constexpr and leaves the call until a rule table is built or a term is looked up.
      const CVTermTable& (*table)();
      bool single;       ///< a single value: its fallback line is written for it too
      bool term_of_kind; ///< the writer writes its value as a term line of its own
    };

    // An action needs an entry here before a TermsOf row may name it; otherwise building that rule
    // table throws. An entry also changes ChildOf rows of the action, which then take the value of
    // their parent term, and decides what isEnumerationRule and writtenTermOf answer.
    constexpr EnumerationTerms enumeration_terms[] = {
      {A::ScanMode, &CVTermTables::scanMode, false, true},
      {A::SpectrumType, &CVTermTables::spectrumType, true, true},
      {A::Polarity, &CVTermTables::polarity, true, true},
      {A::ActivationMethod, &CVTermTables::activationMethod, false, true},
      {A::ChromatogramType, &CVTermTables::chromatogramType, true, true},
      {A::InletType, &CVTermTables::inletType, true, true},
      {A::IonizationMethod, &CVTermTables::ionizationMethod, true, true},
      {A::ReflectronState, &CVTermTables::reflectronState, true, true},
      {A::AnalyzerType, &CVTermTables::analyzerType, true, true},
      {A::AcquisitionMode, &CVTermTables::acquisitionMode, true, true},
      {A::DetectorType, &CVTermTables::detectorType, true, true},
      {A::SampleState, &CVTermTables::sampleState, true, true},
      {A::IonOptics, &CVTermTables::ionOptics, true, true},
      {A::ProcessingAction, &CVTermTables::processingAction, false, true},
      // The checksum's kind is written with the checksum as the term's value.
      {A::Checksum, &CVTermTables::checksumType, true, false},
    };

    // Returns the entry for `action`, or nullptr when the action is not backed by an enumeration.
    // The pointer refers to the constant array and stays valid. A linear search is enough for so
    // short a list.
    const EnumerationTerms* enumerationTermsOf(CVAction action)
    {
      for (const EnumerationTerms& entry : enumeration_terms)
      {
        if (entry.action == action) return &entry;
      }
      return nullptr;
    }

    /// The rules a table row stands for, in order: a TermsOf row becomes one exact row per term,
    /// and a ChildOf row of an enumeration takes its parent term's value.
    std::vector<CVRule> expandedRules(const CVRule* rules, std::size_t count)
    {
      // Built as a new list because one row can become many. Positions in this list, not in the
      // constant array, are the priorities that find compares.
      std::vector<CVRule> expanded;
      for (const CVRule* rule = rules; rule != rules + count; ++rule)
      {
        // Null for plain actions such as MetaValue, which is normal for every kind of row except
        // TermsOf.
        const EnumerationTerms* terms = enumerationTermsOf(rule->action);
        if (rule->match == CVMatch::TermsOf)
        {
          // Without a term table the row could not produce any rules, and skipping it silently
          // would leave a whole enumeration unread, so this is reported as a mistake in the
          // constant arrays.
          if (!terms)
            throw Exception::IllegalArgument("FORMAT/HANDLERS/MzMLCVTables", __LINE__, "<unknown>",
                                             "a rule for every term of an action that has no terms");
          // The new rows take the place of the TermsOf row, in the order of readRows. With 3 terms
          // in a table whose TermsOf row stands first, they get positions 0 to 2 and the next row
          // moves from 1 to 3. Each carries its own enumeration value, so a lookup needs no second
          // search for it.
          for (const CVTermRow* row : terms->table().readRows())
            expanded.push_back({CVMatch::Exact, row->accession, row->name, rule->action, row->value});
          // The TermsOf row itself must not be copied: the constructor would file it under the
          // inexact rules, and find would treat it as a parent rule with an empty accession.
          continue;
        }
        // The copy is added before its value is settled, so that the constant row stays untouched
        // and only the copy at the back is changed below.
        expanded.push_back(*rule);
        // Exact and prefix rows keep the value written in the array, even when their action has an
        // enumeration.
        if (!terms || rule->match != CVMatch::ChildOf) continue;
        // For the ProcessingAction row with parent MS:1000530, the value that the table reads for
        // MS:1000530 is stored, so every child found through this row counts as that action. When
        // the table does not know the parent, the value from the array remains.
        if (const CVTermRow* parent = terms->table().read(rule->accession)) expanded.back().value = parent->value;
      }
      return expanded;
    }

    // Takes the array by reference so that N is deduced from it. Adding or removing a row
    // therefore needs no count to be kept in step.
    template <std::size_t N>
    CVRuleTable makeTable(const CVRule (&rules)[N])
    {
      return CVRuleTable(rules, N);
    }
  }

  // Gives the context for a parent tag, or nullopt for a tag that is not listed. The match is on
  // the whole tag and is case-sensitive, so a tag with a namespace prefix is not found.
  std::optional<CVContext> cvContextOf(std::string_view parent_tag)
  {
    // Built once, on the first call; C++ makes the initialisation of a local static safe when
    // several threads arrive together. Later calls only read the map.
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

  // The expansion has to be finished before the indexing in the body, because both indexes store
  // positions in the expanded rules_. Nothing may be inserted or reordered in rules_ afterwards,
  // or those positions would point at other rules.
  CVRuleTable::CVRuleTable(const CVRule* rules, std::size_t count) : rules_(expandedRules(rules, count))
  {
    // Going through the rows in ascending order leaves inexact_ sorted by position, which find
    // relies on to stop early.
    for (std::size_t i = 0; i < rules_.size(); ++i)
    {
      if (rules_[i].match == CVMatch::Exact)
        exact_.emplace(rules_[i].accession, i); // keeps the first of equal accessions
      else
        inexact_.push_back(i);
    }
  }

  // Returns the first rule in table order that fits the accession, or nullptr when none does. The
  // pointer refers into this table and lives as long as it does. The result equals a plain walk
  // over all rows, but exact rows cost one index lookup and parent queries are made only where
  // they could still win.
  const CVRule* CVRuleTable::find(const String& accession, const ControlledVocabulary& vocabulary) const
  {
    // The largest value stands for "no exact row": no position exceeds it, so in that case all
    // inexact rules are tried.
    std::size_t exact = std::numeric_limits<std::size_t>::max();
    if (auto it = exact_.find(accession); it != exact_.end())
      exact = it->second;
    for (std::size_t i : inexact_)
    {
      // An exact row outranks every rule after it. In the instrument table, MS:1000031 is exact at
      // position 0 and the first parent rule is at 1, so the loop ends at once and the term is
      // ignored. For MS:1000529, exact at 2, the parent rule at 1 is still asked first and would
      // win if it matched.
      if (i > exact)
        break;
      const CVRule& rule = rules_[i];
      // The constructor files only Prefix and ChildOf rules here, since TermsOf rows have been
      // expanded, so whatever is not a prefix is a parent query.
      const bool matches = rule.match == CVMatch::Prefix
                             ? accession.hasPrefix(rule.accession)
                             : vocabulary.isChildOf(accession, String(rule.accession));
      if (matches)
        return &rule;
    }
    // Reached when no earlier inexact rule matched. The comparison fails only for the "no exact
    // row" value, so the index is never out of range.
    return exact < rules_.size() ? &rules_[exact] : nullptr;
  }

  // Returns the shared table of a rule set. The reference stays valid until the program's statics
  // are destroyed, so callers can keep it and the rule pointers found in it.
  const CVRuleTable& cvRules(CVRuleSet set)
  {
    // There is no default label, so a compiler can warn when an enumerator has no case.
    switch (set)
    {
      // Each case has a block of its own so that the name `table` can be used again, and its
      // static is built only when that set is first asked for. If building throws, the static
      // stays uninitialised and the next call tries again.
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
    // Reached only with a value that matches none of the cases, for instance one cast from an
    // integer; the function has no table to return a reference to.
    throw Exception::IllegalArgument("FORMAT/HANDLERS/MzMLCVTables", __LINE__, "<unknown>", "unknown CV rule set");
  }

  // Depends on the action alone, not on how the rule matched or on its value. Checksum gives false
  // although it has a term table, because its kind is not written as a term line of its own.
  bool isEnumerationRule(const CVRule& rule)
  {
    const EnumerationTerms* entry = enumerationTermsOf(rule.action);
    return entry && entry->term_of_kind;
  }

  // Finds the row the writer would use for the rule's value. It returns nullptr for actions
  // without an enumeration, for Checksum, and when the table has no row for the value, so the
  // result must be tested before use.
  const CVTermRow* writtenTermOf(const CVRule& rule)
  {
    const EnumerationTerms* entry = enumerationTermsOf(rule.action);
    if (!entry || !entry->term_of_kind) return nullptr;
    const CVTermTable& table = entry->table();
    // A single-valued enumeration uses lookup, which takes in the fallback line that is written
    // for it too; the others use find, so a value without a row of its own can give nullptr.
    return entry->single ? table.lookup(rule.value) : table.find(rule.value);
  }

  // True when the term as read has to be stored beside the value, because writing the value alone
  // would not bring the same term back. `rule` should be the one found for `accession`, since the
  // two are compared through the rule's value.
  bool keepsTermAsRead(const CVRule& rule, std::string_view accession, std::string_view vocabulary_name)
  {
    // Must come before the enumeration test: MetaNameAsText has no entry in enumeration_terms, so
    // the next line would answer false for it.
    if (rule.action == A::MetaNameAsText) return true;
    if (!isEnumerationRule(rule)) return false;
    const CVTermRow* row = writtenTermOf(rule);
    // A child term found through the ProcessingAction row for MS:1000530 carries that parent's
    // value; if the writer's row for the value is MS:1000530, the accessions differ and the child
    // is kept. Reading MS:1000530 itself under the same name gives false. A differing name alone
    // is enough to keep the term. The null test comes first because the other two use the row.
    return row == nullptr || accession != row->accession || vocabulary_name != row->name;
  }
}
