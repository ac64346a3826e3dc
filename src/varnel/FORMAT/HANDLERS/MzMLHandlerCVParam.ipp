// CV-term interpretation of MzMLHandler: the vocabulary checks, the value conversion, the
// dispatch on the enclosing element, and the contexts of spectra, chromatograms and their
// children. Run-level and instrument contexts live in MzMLHandlerCVRun.ipp and
// MzMLHandlerCVInstrument.ipp. Included by MzMLHandler.cpp only.

#include <varnel/FORMAT/HANDLERS/MzMLCVTables.h>
#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/core/metadata/CVTermTables.h>
#include <varnel/core/datastructures/DateTime.h>

#include <cmath>
#include <limits>

namespace Varnel::Internal
{
  /// One cvParam on its way to its target: the document's texts, the context its parent tag
  /// stands for, and the value as the vocabulary's value type converted it (with its unit).
  template <typename MapType>
  struct MzMLHandler<MapType>::CVParamTerm
  {
    CVContext context;
    const String& parent_parent_tag;
    const String& parent_tag;
    const String& accession;
    const String& name;
    const String& value;
    const String& unit_accession;
    const DataValue& term_value;
  };

  namespace MzMLCV
  {
    inline String unhandledMessage(const String& accession, const String& parent_tag)
    {
      return "Unhandled cvParam '" + accession + "' in tag '" + parent_tag + "'.";
    }

    /// The text without leading and trailing white space, without copying it.
    inline std::string_view trimmed(std::string_view text)
    {
      constexpr std::string_view blanks = " \t\n\r";
      const std::size_t first = text.find_first_not_of(blanks);
      if (first == std::string_view::npos)
        return {};
      return text.substr(first, text.find_last_not_of(blanks) - first + 1);
    }

    /// A document's text as a warning shows it: long texts are cut (a value repeated through a
    /// parameter group would otherwise fill the log with a copy per reference).
    inline String shown(std::string_view text)
    {
      constexpr std::size_t most = 200;
      if (text.size() <= most) return String(text);
      std::size_t cut = most;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut; // whole UTF-8 characters
      return String(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
    }

    /// What converting a term's value as its value type asks gave: whether the term is applied,
    /// and the end of the warning to give (none when empty).
    struct ValueCheck
    {
      bool apply;
      String warning;
    };

    /// Converts a non-empty value of a known term to its value type in `term_value`.
    inline ValueCheck convertTermValue(ControlledVocabulary::CVTerm::XRefType type, const String& accession,
                                       const String& value, DataValue& term_value)
    {
      using XRefType = ControlledVocabulary::CVTerm::XRefType;
      switch (type)
      {
        case XRefType::XSD_STRING:
          return {true, {}};
        case XRefType::XSD_INTEGER:
        case XRefType::XSD_NEGATIVE_INTEGER:
        case XRefType::XSD_POSITIVE_INTEGER:
        case XRefType::XSD_NON_NEGATIVE_INTEGER:
        case XRefType::XSD_NON_POSITIVE_INTEGER:
          try
          {
            term_value = value.toInt();
          }
          catch (const Exception::ConversionError&)
          {
            return {false, "' must have an integer value. The value is '" + shown(value) + "'."};
          }
          return {true, {}};
        case XRefType::XSD_DECIMAL:
          try
          {
            term_value = value.toDouble();
          }
          catch (const Exception::ConversionError&)
          {
            return {false, "' must have a floating-point value. The value is '" + shown(value) + "'."};
          }
          return {true, {}};
        case XRefType::XSD_DATE:
          try
          {
            DateTime().set(value);
          }
          catch (const Exception::ParseError&)
          {
            return {false, "' must be a valid date. The value is '" + shown(value) + "'."};
          }
          return {true, {}};
        case XRefType::NONE:
          // Quality terms of this kind carry their measurement as the value.
          if (accession.hasPrefix("PATO:"))
            return {true, {}};
          return {true, "' must not have a value. The value is '" + shown(value) + "'."};
        default:
          return {true, "' has the unknown value type '" + ControlledVocabulary::CVTerm::getXRefTypeName(type) + "'."};
      }
    }

    inline constexpr std::string_view minute_unit = BinaryArrayEncoding::kMinuteUnit;

    /// Seconds from a time value whose unit may be minutes.
    inline double toSeconds(const String& value, const String& unit_accession)
    {
      const double t = value.toDouble();
      return unit_accession == minute_unit ? t * 60.0 : t;
    }

    /// The rows every context shares: meta values and recognised terms without effect.
    /// False when the rule's action is not one of them.
    template <typename Term>
    bool applyCommonRule(MetaInfoInterface& target, const CVRule& rule, const Term& term)
    {
      switch (rule.action)
      {
        case CVAction::Ignore:
          return true;
        case CVAction::MetaValue:
          target.setMetaValue(String(rule.key), term.term_value);
          return true;
        case CVAction::MetaText:
          target.setMetaValue(String(rule.key), DataValue(String(rule.text)));
          return true;
        case CVAction::KeepTerm:
          target.setMetaValue(term.accession, term.term_value);
          return true;
        default:
          return false;
      }
    }

    /// Precursor rows of the isolation window, selected ion and activation contexts.
    template <typename Term>
    bool applyPrecursorRule(Precursor& precursor, const CVRule& rule, const Term& term)
    {
      switch (rule.action)
      {
        case CVAction::PrecursorMZ:
          precursor.setMZ(term.value.toDouble());
          return true;
        case CVAction::PrecursorTargetMZ:
          // A precursor given by its window alone (SRM transitions) reports that centre as its
          // m/z, and is written again without a selected ion.
          precursor.setIsolationWindowTargetMZ(term.value.toDouble());
          return true;
        case CVAction::PrecursorLowerOffset:
          precursor.setIsolationWindowLowerOffset(term.value.toDouble());
          return true;
        case CVAction::PrecursorUpperOffset:
          precursor.setIsolationWindowUpperOffset(term.value.toDouble());
          return true;
        case CVAction::Charge:
          precursor.setCharge(term.value.toInt());
          return true;
        case CVAction::PrecursorIntensity:
          precursor.setIntensity(term.value.toDouble());
          precursor.setIntensityUnit(term.unit_accession);
          return true;
        case CVAction::PossibleChargeState:
          precursor.getPossibleChargeStates().push_back(term.value.toInt());
          return true;
        case CVAction::ActivationEnergy:
          precursor.setActivationEnergy(term.value.toDouble());
          return true;
        case CVAction::ActivationMethod:
          precursor.getActivationMethods().insert(static_cast<Precursor::ActivationMethod>(rule.value));
          return true;
        default:
          return applyCommonRule(precursor, rule, term);
      }
    }

    template <typename Term>
    bool applyProductRule(Product& product, const CVRule& rule, const Term& term)
    {
      switch (rule.action)
      {
        case CVAction::ProductMZ:
          product.setMZ(term.value.toDouble());
          return true;
        case CVAction::ProductLowerOffset:
          product.setIsolationWindowLowerOffset(term.value.toDouble());
          return true;
        case CVAction::ProductUpperOffset:
          product.setIsolationWindowUpperOffset(term.value.toDouble());
          return true;
        default:
          return applyCommonRule(product, rule, term);
      }
    }

    template <typename SpectrumT>
    bool applySpectrumRule(SpectrumT& spectrum, const CVRule& rule, const DataValue& term_value)
    {
      InstrumentSettings& settings = spectrum.getInstrumentSettings();
      switch (rule.action)
      {
        case CVAction::ScanMode:
          settings.setScanMode(static_cast<InstrumentSettings::ScanMode>(rule.value));
          return true;
        case CVAction::SpectrumType:
          spectrum.setType(static_cast<SpectrumSettings::SpectrumType>(rule.value));
          return true;
        case CVAction::Polarity:
          settings.setPolarity(static_cast<IonSource::Polarity>(rule.value));
          return true;
        case CVAction::ZoomScan:
          settings.setZoomScan(true);
          return true;
        case CVAction::MetaValue:
          spectrum.setMetaValue(String(rule.key), term_value);
          return true;
        default:
          return false;
      }
    }

    template <typename ChromatogramT, typename Term>
    bool applyChromatogramRule(ChromatogramT& chromatogram, const CVRule& rule, const Term& term)
    {
      switch (rule.action)
      {
        case CVAction::ChromatogramType:
          chromatogram.setChromatogramType(static_cast<ChromatogramSettings::ChromatogramType>(rule.value));
          return true;
        case CVAction::ChromatogramName:
          chromatogram.setName(term.value);
          return true;
        default:
          return false;
      }
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::handleCVParam_(const String& parent_parent_tag, const String& parent_tag,
                                            const String& accession, const String& name, const String& value,
                                            const String& unit_accession, const DataValue* shared_value)
  {
    // An array whose values live in another file would otherwise be read as empty, and written
    // back without them. Its terms may be unknown to the vocabulary: a group keeps them unchecked,
    // and an array that has one, directly or through a group, is refused.
    const bool external = BinaryArrayEncoding::isExternalDataTerm(accession);
    if (external && parent_tag == "binaryDataArray")
    {
      const String item = in_spectrum_list_ ? "spectrum '" + current_spectrum_.getNativeID() + "'"
                                            : "chromatogram '" + current_chromatogram_.getNativeID() + "'";
      fatalError(LOAD, "The " + item + " holds " + BinaryArrayEncoding::kExternalData + " (term " + accession + ")");
    }
    DataValue term_value = shared_value ? *shared_value : DataValue(value); // text, also when empty
    if (!external && !checkCVTerm_(parent_tag, accession, name, value, term_value))
      return;
    if (!unit_accession.empty())
      term_value.setUnit(unit_accession);

    if (MetaInfoInterface* settings = scanSettingsTarget_(parent_tag))
    {
      // Scan settings have no fields of their own: each term is kept under its accession.
      settings->setMetaValue(accession, term_value);
      return;
    }
    const std::optional<CVContext> context = cvContextOf(parent_tag);
    if (!context)
    {
      warnUnhandledCVParam_(accession, parent_tag);
      return;
    }
    const CVParamTerm term{*context, parent_parent_tag, parent_tag, accession, name, value, unit_accession, term_value};
    switch (*context)
    {
      case CVContext::Run:
      case CVContext::Contact:
      case CVContext::SourceFile:
      case CVContext::Sample:
      case CVContext::Software:
      case CVContext::ProcessingMethod:
      case CVContext::FileContent:
        handleRunCVParam_(term);
        break;
      case CVContext::InstrumentConfiguration:
      case CVContext::Source:
      case CVContext::Analyzer:
      case CVContext::Detector:
        handleInstrumentCVParam_(term);
        break;
      default:
        handleSpectrumCVParam_(term);
        break;
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::keepPrecursorTerm_(Precursor& precursor, const CVParamTerm& term,
                                                Precursor::ParamPlace place)
  {
    // A term we have no field for is kept under its accession, to be written where it was read.
    precursor.setMetaValue(term.accession, term.term_value);
    if (place != Precursor::ParamPlace::ACTIVATION) precursor.setMetaValuePlace(term.accession, place);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::keepTermAsRead_(MetaInfoInterface& target, const CVRule& rule, const CVParamTerm& term,
                                             CVRuleSet set, bool held_before) const
  {
    if (rule.action != CVAction::MetaNameAsText && !isEnumerationRule(rule)) return;
    const ControlledVocabulary::CVTerm* known = vocabulary_.findTerm(term.accession);
    const std::string_view name = known ? std::string_view(known->name) : std::string_view(term.name);
    const bool keep = keepsTermAsRead(rule, term.accession, name);
    if (!keep && !held_before) return;
    if (keep && held_before && !keepsTermFor_(target, rule, set))
    {
      // The value came from its own term, which the writer would now leave to this one.
      if (const CVTermRow* row = writtenTermOf(rule)) target.setMetaValue(row->accession, DataValue(String()));
    }
    target.setMetaValue(term.accession, term.term_value);
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::keepsTermFor_(const MetaInfoInterface& record, const CVRule& rule, CVRuleSet set) const
  {
    std::vector<String> keys;
    record.getKeys(keys);
    return std::any_of(keys.begin(), keys.end(), [&](const String& key) {
      if (!key.has(':')) return false;
      const CVRule* kept = cvRules(set).find(key, vocabulary_);
      return kept && kept->action == rule.action && kept->value == rule.value;
    });
  }

  template <typename MapType>
  MetaInfoInterface* MzMLHandler<MapType>::scanSettingsTarget_(const String& parent_tag)
  {
    if (!in_scan_settings_) return nullptr;
    ScanSettings& settings = experiment_->getScanSettings().back();
    if (parent_tag == "scanSettings") return &settings;
    if (parent_tag == "target" && in_target_) return &settings.getTargets().back();
    return nullptr;
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::checkCVTerm_(const String& parent_tag, const String& accession, const String& name,
                                          const String& value, DataValue& term_value)
  {
    using XRefType = ControlledVocabulary::CVTerm::XRefType;

    // One lookup per term (it runs for every cvParam of the file).
    const ControlledVocabulary::CVTerm* found = vocabulary_.findTerm(accession);
    if (!found)
    {
      // Sample terms of vocabularies we do not load are taken by their prefix.
      if (parent_tag == "sample")
        return true;
      warning(LOAD, "Unknown cvParam '" + accession + "' in tag '" + parent_tag + "'.");
      return false;
    }

    const ControlledVocabulary::CVTerm& cv_term = *found;
    if (cv_term.obsolete)
    {
      warning(LOAD, "Obsolete CV term '" + accession + " - " + cv_term.name + "' used in tag '" + parent_tag + "'.");
    }

    const std::string_view given_name = MzMLCV::trimmed(name);
    const std::string_view term_name = MzMLCV::trimmed(cv_term.name);
    if (given_name != term_name)
    {
      warning(LOAD, "Name of CV term not correct: '" + cv_term.id + " - " + MzMLCV::shown(given_name) + "' should be '" +
                      String(term_name) + "'");
    }

    const auto warnValue = [&](const String& ending) {
      warning(LOAD, "The CV term '" + accession + " - " + cv_term.name + "' used in tag '" + parent_tag + ending);
    };
    const XRefType type = cv_term.xref_type;
    // An array-kind term names its array; converters write it without the value that newer
    // vocabularies give it a type for. Checking that value would lose the array's name and unit.
    if (type != XRefType::NONE && type != XRefType::XSD_STRING && MzMLRead::vocabularies().array_kinds.count(accession))
      return true;
    if (value.empty())
    {
      if (type == XRefType::XSD_STRING || type == XRefType::NONE)
        return true;
      warnValue("' should have a numerical value. The value is '" + MzMLCV::shown(value) + "'.");
      return false;
    }

    const MzMLCV::ValueCheck check = MzMLCV::convertTermValue(type, accession, value, term_value);
    if (!check.warning.empty())
      warnValue(check.warning);
    return check.apply;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::warnUnhandledCVParam_(const String& accession, const String& parent_tag) const
  {
    warning(LOAD, MzMLCV::unhandledMessage(accession, parent_tag));
  }

  template <typename MapType>
  void MzMLHandler<MapType>::warnNoCVTarget_(const CVParamTerm& term) const
  {
    warning(LOAD, "Ignoring cvParam '" + term.accession + "' in tag '" + term.parent_tag +
                    "': there is no enclosing element to apply it to.");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::handleSpectrumCVParam_(const CVParamTerm& term)
  {
    switch (term.context)
    {
      case CVContext::Spectrum:
        applySpectrumCVTerm_(term);
        return;
      case CVContext::ScanList:
        applyScanListCVTerm_(term);
        return;
      case CVContext::Scan:
        applyScanCVTerm_(term);
        return;
      case CVContext::ScanWindow:
        applyScanWindowCVTerm_(term);
        return;
      case CVContext::IsolationWindow:
        applyIsolationWindowCVTerm_(term);
        return;
      case CVContext::SelectedIon:
      case CVContext::Activation:
        applyPrecursorCVTerm_(term);
        return;
      case CVContext::Chromatogram:
        applyChromatogramCVTerm_(term);
        return;
      case CVContext::BinaryDataArray:
        applyBinaryDataArrayCVTerm_(term);
        return;
      case CVContext::ReferenceableParamGroup:
        param_groups_by_id_[current_ref_id_].push_back(std::make_shared<const ParamGroupTerm>(
          ParamGroupTerm{term.accession, term.name, term.value, term.unit_accession, DataValue(term.value)}));
        return;
      case CVContext::Target:
        return; // targets of scan settings are not kept
      default:
        warnUnhandledCVParam_(term.accession, term.parent_tag);
        return;
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::applyScanListCVTerm_(const CVParamTerm& term)
  {
    if (cvRules(CVRuleSet::ScanList).find(term.accession, vocabulary_))
      current_spectrum_.getAcquisitionInfo().setMethodOfCombination(vocabulary_.getTerm(term.accession).name);
    else
      warnUnhandledCVParam_(term.accession, term.parent_tag);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::applyScanWindowCVTerm_(const CVParamTerm& term)
  {
    std::vector<ScanWindow>& windows = current_spectrum_.getInstrumentSettings().getScanWindows();
    const CVRule* rule = cvRules(CVRuleSet::ScanWindow).find(term.accession, vocabulary_);
    if (!rule)
      warnUnhandledCVParam_(term.accession, term.parent_tag);
    else if (windows.empty())
      warnNoCVTarget_(term);
    else if (rule->action == CVAction::WindowLowerLimit)
      windows.back().setBegin(term.value.toDouble());
    else
      windows.back().setEnd(term.value.toDouble());
  }

  template <typename MapType>
  void MzMLHandler<MapType>::applyIsolationWindowCVTerm_(const CVParamTerm& term)
  {
    // Isolation windows elsewhere (for instance in scan settings) carry nothing we keep.
    const bool of_precursor = term.parent_parent_tag == "precursor";
    if (!of_precursor && term.parent_parent_tag != "product")
      return;
    const CVRuleSet set = of_precursor ? CVRuleSet::PrecursorIsolationWindow : CVRuleSet::ProductIsolationWindow;
    const CVRule* rule = cvRules(set).find(term.accession, vocabulary_);
    Precursor* precursor = of_precursor ? precursorTarget_() : nullptr;
    Product* product = of_precursor ? nullptr : productTarget_();
    if (!precursor && !product)
      warnNoCVTarget_(term);
    else if (!rule && precursor)
      keepPrecursorTerm_(*precursor, term, Precursor::ParamPlace::ISOLATION_WINDOW);
    else if (!rule)
      product->setMetaValue(term.accession, term.term_value);
    else if (precursor)
      MzMLCV::applyPrecursorRule(*precursor, *rule, term);
    else
      MzMLCV::applyProductRule(*product, *rule, term);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::applyPrecursorCVTerm_(const CVParamTerm& term)
  {
    const bool selected_ion = term.context == CVContext::SelectedIon;
    // Only the first selected ion of a precursor is read; the list start has warned.
    if (selected_ion && selected_ion_counter_ > 1)
      return;
    const CVRuleSet set = selected_ion ? CVRuleSet::SelectedIon : CVRuleSet::Activation;
    const CVRule* rule = cvRules(set).find(term.accession, vocabulary_);
    Precursor* precursor = precursorTarget_();
    if (!precursor)
      warnNoCVTarget_(term);
    else if (!rule)
      keepPrecursorTerm_(*precursor, term,
                         selected_ion ? Precursor::ParamPlace::SELECTED_ION : Precursor::ParamPlace::ACTIVATION);
    else
    {
      const auto method = static_cast<Precursor::ActivationMethod>(rule->value);
      const bool held = rule->action == CVAction::ActivationMethod && precursor->getActivationMethods().count(method);
      if (MzMLCV::applyPrecursorRule(*precursor, *rule, term) && !selected_ion)
        keepTermAsRead_(*precursor, *rule, term, CVRuleSet::Activation, held);
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::applyChromatogramCVTerm_(const CVParamTerm& term)
  {
    const CVRule* rule = cvRules(CVRuleSet::Chromatogram).find(term.accession, vocabulary_);
    if (!rule || !MzMLCV::applyChromatogramRule(current_chromatogram_, *rule, term))
      warnUnhandledCVParam_(term.accession, term.parent_tag);
    else
      keepTermAsRead_(current_chromatogram_, *rule, term);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::applySpectrumCVTerm_(const CVParamTerm& term)
  {
    const CVRule* rule = cvRules(CVRuleSet::Spectrum).find(term.accession, vocabulary_);
    if (!rule)
    {
      warnUnhandledCVParam_(term.accession, term.parent_tag);
      return;
    }
    if (rule->action != CVAction::MSLevel)
    {
      MzMLCV::applySpectrumRule(current_spectrum_, *rule, term.term_value);
      return;
    }
    const int level = term.value.toInt();
    current_spectrum_.setMsLevel(level);
    if (file_options_.hasMSLevels() && !file_options_.containsMSLevel(level))
      skip_spectrum_ = true;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::applyScanCVTerm_(const CVParamTerm& term)
  {
    const CVRule* rule = cvRules(CVRuleSet::Scan).find(term.accession, vocabulary_);
    if (!rule)
    {
      // Scan terms we have no field for are kept with the acquisition, under their accession.
      AcquisitionInfo& acquisitions = current_spectrum_.getAcquisitionInfo();
      if (acquisitions.empty())
        warnNoCVTarget_(term);
      else
        acquisitions.back().setMetaValue(term.accession, term.term_value);
      return;
    }
    switch (rule->action)
    {
      case CVAction::RetentionTime:
      {
        const double rt = MzMLCV::toSeconds(term.value, term.unit_accession);
        current_spectrum_.setRetentionTime(rt);
        retention_time_seen_ = true;
        if (file_options_.hasRTRange())
        {
          // The range keeps [min, max): its upper end is excluded. A time that is not a number
          // is outside no range (as for every interval), so such a spectrum is kept.
          const auto& range = file_options_.getRTRange();
          if (rt < range.lowerCorner()[0] || rt >= range.upperCorner()[0])
            skip_spectrum_ = true;
        }
        return;
      }
      case CVAction::ElutionTime:
        current_spectrum_.setMetaValue("elution time (seconds)",
                                       DataValue(MzMLCV::toSeconds(term.value, term.unit_accession)));
        return;
      default:
      {
        // The first scan's terms are the spectrum's, as callers have always found them; those
        // of the others stay with their scan.
        AcquisitionInfo& acquisitions = current_spectrum_.getAcquisitionInfo();
        if (acquisitions.size() > 1) MzMLCV::applyCommonRule(acquisitions.back(), *rule, term);
        else MzMLCV::applyCommonRule(current_spectrum_, *rule, term);
        return;
      }
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::applyBinaryDataArrayCVTerm_(const CVParamTerm& term)
  {
    if (binary_arrays_.empty())
    {
      warnNoCVTarget_(term);
      return;
    }
    // The unit goes with the array-kind term (time array in minutes, ion mobility in V*s/cm^2).
    if (!term.unit_accession.empty())
      binary_arrays_.back().meta.setUnit(term.unit_accession);
    if (MzMLHandlerHelper::handleBinaryDataArrayCVParam(binary_arrays_, term.accession, term.value, term.name))
      return;
    // Any other kind of array is kept as an extra data array of that name.
    const CVRule* rule = cvRules(CVRuleSet::BinaryDataArray).find(term.accession, vocabulary_);
    if (!rule)
      warnUnhandledCVParam_(term.accession, term.parent_tag);
    else if (rule->action == CVAction::ArrayNameFromValue && !term.value.empty())
      binary_arrays_.back().meta.setName(term.value);
    else
      binary_arrays_.back().meta.setName(vocabulary_.getTerm(term.accession).name);
  }
}
