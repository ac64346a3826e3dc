#pragma once

#include <varnel/core/datastructures/String.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Varnel
{
  class ControlledVocabulary;
  struct CVTermRow;
}

namespace Varnel::Internal
{
  /// The element that encloses a cvParam, as far as the reader gives the term a meaning.
  /// The isolation window has one rule set per parent (precursor or product).
  enum class CVContext
  {
    Run,
    BinaryDataArray,
    Spectrum,
    ScanWindow,
    ReferenceableParamGroup,
    SelectedIon,
    Activation,
    IsolationWindow,
    ScanList,
    Scan,
    Contact,
    SourceFile,
    Sample,
    InstrumentConfiguration,
    Source,
    Analyzer,
    Detector,
    ProcessingMethod,
    FileContent,
    Software,
    Chromatogram,
    Target
  };

  /// The context of a parent tag; nothing for tags whose terms the reader does not interpret.
  std::optional<CVContext> cvContextOf(std::string_view parent_tag);

  /// How a rule recognises an accession.
  enum class CVMatch
  {
    Exact,   ///< the accession itself
    ChildOf, ///< any term below the rule's accession in the vocabulary
    Prefix,  ///< any accession that begins with the rule's text (used for whole vocabularies)
    TermsOf  ///< every term of the enumeration the action sets, as CVTermTables reads it
  };

  /// What a recognised term does to its target. `value` of the rule carries enumeration values,
  /// `key` the meta value name, `text` a fixed text that is stored instead of the term's value.
  enum class CVAction
  {
    Ignore,        ///< recognised; nothing is stored and nothing reported
    MetaValue,     ///< meta value `key` = the converted term value with its unit
    MetaText,      ///< meta value `key` = the fixed `text`, whatever the document's value
    KeepTerm,      ///< a term of a kind without a value of its own: kept under its accession, and
                   ///< written instead of the kind's generic term
    // spectrum
    ScanMode,
    SpectrumType,
    Polarity,
    MSLevel,
    ZoomScan,
    // scan list and scan
    CombinationMethod,
    RetentionTime,
    ElutionTime,
    // scan window
    WindowLowerLimit,
    WindowUpperLimit,
    // isolation window and selected ion
    PrecursorMZ,
    PrecursorTargetMZ, ///< the isolation window's centre; also the m/z until a selected ion gives one
    PrecursorLowerOffset,
    PrecursorUpperOffset,
    ProductMZ,
    ProductLowerOffset,
    ProductUpperOffset,
    Charge,
    PrecursorIntensity,
    PossibleChargeState,
    // activation
    ActivationEnergy,
    ActivationMethod,
    // chromatogram
    ChromatogramType,
    ChromatogramName,
    // binary data array
    ArrayName,          ///< the array is named after its term
    ArrayNameFromValue, ///< the array is named by the term's value (the vocabulary's name if none)
    // run, contact, source file
    FractionIdentifier,
    ContactName,
    ContactAddress,
    ContactURL,
    ContactEmail,
    ContactInstitution,
    Checksum,
    FileType,
    NativeIDType,
    // sample
    SampleMass,
    SampleNumber,
    SampleVolume,
    SampleConcentration,
    SampleState,
    MetaValueNamedByTerm, ///< meta value named by the cvParam's name attribute = the term value
    MetaNameAsText,       ///< meta value `key` = the cvParam's name attribute, as text
    // software, processing
    SoftwareName,
    CompletionTime,
    ProcessingAction,
    // instrument configuration and its components
    InstrumentName,
    Customizations,
    IonOptics,
    InletType,
    IonizationMethod,
    AnalyzerType,
    Accuracy,
    TOFTotalPathLength,
    FinalMSExponent,
    MagneticFieldStrength,
    ReflectronState,
    DetectorType,
    DetectorResolution,
    ADCSamplingFrequency,
    AcquisitionMode
  };

  /// One row of a context table. `name` is the term name that files and our writer use for the
  /// accession, empty where none is fixed; it documents the row and lets tests check the table
  /// against the vocabulary. A TermsOf row stands for one exact row per term of its enumeration,
  /// with the term's value; a ChildOf row of an enumeration takes the value of its parent term.
  struct CVRule
  {
    CVMatch match;
    std::string_view accession;
    std::string_view name;
    CVAction action;
    int value = 0;
    std::string_view key = {};
    std::string_view text = {};
  };

  /// The rules of one context, looked up by accession. The rows keep their order: an exact row
  /// is a hash lookup, and a ChildOf or Prefix row is tried only when no exact row listed before
  /// it matches, so the result is that of testing the rows one after the other.
  class CVRuleTable
  {
  public:
    CVRuleTable(const CVRule* rules, std::size_t count);

    /// The first rule that takes the accession, or null.
    const CVRule* find(const String& accession, const ControlledVocabulary& vocabulary) const;

    /// The rows with every TermsOf row expanded.
    const CVRule* begin() const { return rules_.data(); }
    const CVRule* end() const { return rules_.data() + rules_.size(); }

  private:
    std::vector<CVRule> rules_;
    std::unordered_map<std::string_view, std::size_t> exact_;
    std::vector<std::size_t> inexact_; ///< ChildOf and Prefix rows, in table order
  };

  /// The rule set of each interpreted context. For the isolation window there are two: under
  /// "precursor" and under "product". Sets that the reader does not look up (referenceable param
  /// groups, targets) have no table.
  enum class CVRuleSet
  {
    Run,
    Contact,
    SourceFile,
    Sample,
    Software,
    ProcessingMethod,
    FileContent,
    Spectrum,
    ScanList,
    Scan,
    ScanWindow,
    PrecursorIsolationWindow,
    ProductIsolationWindow,
    SelectedIon,
    Activation,
    Chromatogram,
    BinaryDataArray,
    InstrumentConfiguration,
    Source,
    Analyzer,
    Detector
  };

  /// The table of a rule set, built on first use and shared afterwards.
  const CVRuleTable& cvRules(CVRuleSet set);

  /// Whether the rule sets an enumeration value that the writer gives a term line of its own.
  bool isEnumerationRule(const CVRule& rule);

  /// The line the writer gives the enumeration value the rule sets; null for rules of other
  /// kinds and for values written without a line.
  const CVTermRow* writtenTermOf(const CVRule& rule);

  /// Whether a record keeps the term it read under the term's accession, beside what the rule
  /// made of it, because writing the record again would not give this very term back: a child
  /// term taken as its parent's value, a value the writer has no line for or names otherwise,
  /// a term kept as its name only. `vocabulary_name` is the term's name in the vocabulary.
  bool keepsTermAsRead(const CVRule& rule, std::string_view accession, std::string_view vocabulary_name);
}
