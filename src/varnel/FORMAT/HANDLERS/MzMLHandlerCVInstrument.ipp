// CV-term interpretation of MzMLHandler: the instrument configuration and its components
// (source, analyzer, detector). Included by MzMLHandler.cpp only, after MzMLHandlerCVParam.ipp
// and MzMLHandlerUserParam.ipp.

namespace Varnel::Internal
{
  namespace MzMLCV
  {
    template <typename Term>
    bool applyIonSourceRule(IonSource& source, const CVRule& rule, const Term& term)
    {
      switch (rule.action)
      {
        case CVAction::InletType:
          source.setInletType(static_cast<IonSource::InletType>(rule.value));
          return true;
        case CVAction::IonizationMethod:
          source.setIonizationMethod(static_cast<IonSource::IonizationMethod>(rule.value));
          return true;
        default:
          return applyCommonRule(source, rule, term);
      }
    }

    template <typename Term>
    bool applyMassAnalyzerRule(MassAnalyzer& analyzer, const CVRule& rule, const Term& term)
    {
      switch (rule.action)
      {
        case CVAction::AnalyzerType:
          analyzer.setType(static_cast<MassAnalyzer::AnalyzerType>(rule.value));
          return true;
        case CVAction::ReflectronState:
          analyzer.setReflectronState(static_cast<MassAnalyzer::ReflectronState>(rule.value));
          return true;
        case CVAction::Accuracy:
          analyzer.setAccuracy(term.value.toDouble());
          return true;
        case CVAction::TOFTotalPathLength:
          analyzer.setTOFTotalPathLength(term.value.toDouble());
          return true;
        case CVAction::FinalMSExponent:
          analyzer.setFinalMSExponent(term.value.toInt());
          return true;
        case CVAction::MagneticFieldStrength:
          analyzer.setMagneticFieldStrength(term.value.toDouble());
          return true;
        default:
          return applyCommonRule(analyzer, rule, term);
      }
    }

    template <typename Term>
    bool applyIonDetectorRule(IonDetector& detector, const CVRule& rule, const Term& term)
    {
      switch (rule.action)
      {
        case CVAction::DetectorType:
          detector.setType(static_cast<IonDetector::Type>(rule.value));
          return true;
        case CVAction::AcquisitionMode:
          detector.setAcquisitionMode(static_cast<IonDetector::AcquisitionMode>(rule.value));
          return true;
        case CVAction::DetectorResolution:
          detector.setResolution(term.value.toDouble());
          return true;
        case CVAction::ADCSamplingFrequency:
          detector.setADCSamplingFrequency(term.value.toDouble());
          return true;
        default:
          return applyCommonRule(detector, rule, term);
      }
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::handleInstrumentCVParam_(const CVParamTerm& term)
  {
    Instrument& instrument = instruments_by_id_[current_ref_id_];
    const auto lookup = [&](CVRuleSet set) { return cvRules(set).find(term.accession, vocabulary_); };
    // A component term needs the component its element has appended.
    const auto onComponent = [&](auto* component, CVRuleSet set, auto apply) {
      const CVRule* rule = lookup(set);
      if (!rule)
        warnUnhandledCVParam_(term.accession, term.parent_tag);
      else if (!component)
        warnNoCVTarget_(term);
      else if (!apply(*component, *rule, term))
        warnUnhandledCVParam_(term.accession, term.parent_tag);
      else
        keepTermAsRead_(*component, *rule, term);
    };

    switch (term.context)
    {
      case CVContext::InstrumentConfiguration:
      {
        const CVRule* rule = lookup(CVRuleSet::InstrumentConfiguration);
        bool applied = rule != nullptr;
        if (rule && rule->action == CVAction::InstrumentName)
          instrument.setName(vocabulary_.getTerm(term.accession).name); // the model, as the vocabulary names it
        else if (rule && rule->action == CVAction::Customizations)
          instrument.setCustomizations(term.value);
        else if (rule && rule->action == CVAction::IonOptics)
        {
          instrument.setIonOptics(static_cast<Instrument::IonOpticsType>(rule->value));
          keepTermAsRead_(instrument, *rule, term);
        }
        else if (rule)
          applied = MzMLCV::applyCommonRule(instrument, *rule, term);
        if (!applied)
          warnUnhandledCVParam_(term.accession, term.parent_tag);
        return;
      }
      case CVContext::Source:
        onComponent(MzMLUserParam::lastOf(instrument.getIonSources()), CVRuleSet::Source,
                    [](IonSource& c, const CVRule& r, const CVParamTerm& t) { return MzMLCV::applyIonSourceRule(c, r, t); });
        return;
      case CVContext::Analyzer:
        onComponent(MzMLUserParam::lastOf(instrument.getMassAnalyzers()), CVRuleSet::Analyzer,
                    [](MassAnalyzer& c, const CVRule& r, const CVParamTerm& t) { return MzMLCV::applyMassAnalyzerRule(c, r, t); });
        return;
      case CVContext::Detector:
        onComponent(MzMLUserParam::lastOf(instrument.getIonDetectors()), CVRuleSet::Detector,
                    [](IonDetector& c, const CVRule& r, const CVParamTerm& t) { return MzMLCV::applyIonDetectorRule(c, r, t); });
        return;
      default:
        warnUnhandledCVParam_(term.accession, term.parent_tag);
        return;
    }
  }
}
