// CV-term interpretation of MzMLHandler: the run-level contexts (run, contact, source file,
// sample, software, processing method, file content). Included by MzMLHandler.cpp only, after
// MzMLHandlerCVParam.ipp.

namespace Varnel::Internal
{
  namespace MzMLCV
  {
    inline bool applyContactRule(ContactPerson& contact, const CVRule& rule, const String& value)
    {
      switch (rule.action)
      {
        case CVAction::ContactName: contact.setName(value); return true;
        case CVAction::ContactAddress: contact.setAddress(value); return true;
        case CVAction::ContactURL: contact.setURL(value); return true;
        case CVAction::ContactEmail: contact.setEmail(value); return true;
        case CVAction::ContactInstitution: contact.setInstitution(value); return true;
        default: return false;
      }
    }

    inline bool applySourceFileRule(SourceFile& file, const CVRule& rule, const String& value, const String& term_name)
    {
      switch (rule.action)
      {
        case CVAction::Checksum:
          file.setChecksum(value, static_cast<SourceFile::ChecksumType>(rule.value));
          return true;
        case CVAction::FileType:
          file.setFileType(term_name);
          return true;
        case CVAction::NativeIDType:
          file.setNativeIDType(term_name);
          return true;
        default:
          return false;
      }
    }

    template <typename Term>
    bool applySampleRule(Sample& sample, const CVRule& rule, const Term& term)
    {
      switch (rule.action)
      {
        case CVAction::SampleMass:
          sample.setMass(term.value.toDouble());
          return true;
        case CVAction::SampleNumber:
          sample.setNumber(term.value);
          return true;
        case CVAction::SampleVolume:
          sample.setVolume(term.value.toDouble());
          return true;
        case CVAction::SampleConcentration:
          sample.setConcentration(term.value.toDouble());
          return true;
        case CVAction::SampleState:
          sample.setState(static_cast<Sample::SampleState>(rule.value));
          return true;
        case CVAction::MetaValueNamedByTerm:
          sample.setMetaValue(term.name, term.term_value);
          return true;
        case CVAction::MetaNameAsText:
          sample.setMetaValue(String(rule.key), DataValue(term.name));
          return true;
        default:
          return applyCommonRule(sample, rule, term);
      }
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::handleRunCVParam_(const CVParamTerm& term)
  {
    const auto lookup = [&](CVRuleSet set) { return cvRules(set).find(term.accession, vocabulary_); };
    // Only rows that match known terms ask for the vocabulary's name.
    const auto termName = [&]() { return vocabulary_.getTerm(term.accession).name; };

    bool applied = false;
    switch (term.context)
    {
      case CVContext::Run:
        if (lookup(CVRuleSet::Run))
        {
          experiment_->setFractionIdentifier(term.value);
          applied = true;
        }
        break;

      case CVContext::Contact:
        if (const CVRule* rule = lookup(CVRuleSet::Contact))
        {
          std::vector<ContactPerson>& contacts = experiment_->getContacts();
          if (contacts.empty())
          {
            warnNoCVTarget_(term);
            return;
          }
          applied = MzMLCV::applyContactRule(contacts.back(), *rule, term.value);
        }
        break;

      case CVContext::SourceFile:
        if (const CVRule* rule = lookup(CVRuleSet::SourceFile))
        {
          const String name = rule->action == CVAction::Checksum ? String() : termName();
          applied = MzMLCV::applySourceFileRule(source_files_by_id_[current_ref_id_], *rule, term.value, name);
        }
        break;

      case CVContext::Sample:
        if (const CVRule* rule = lookup(CVRuleSet::Sample))
        {
          Sample& sample = samples_by_id_[current_ref_id_];
          applied = MzMLCV::applySampleRule(sample, *rule, term);
          if (applied) keepTermAsRead_(sample, *rule, term);
        }
        break;

      case CVContext::Software:
        if (lookup(CVRuleSet::Software))
        {
          // An unreleased tool has no name of its own in the vocabulary: the value names it.
          software_by_id_[current_ref_id_].setName(term.accession == "MS:1000799" ? term.value : term.name);
          applied = true;
        }
        break;

      case CVContext::ProcessingMethod:
        if (const CVRule* rule = lookup(CVRuleSet::ProcessingMethod))
        {
          auto& steps = processing_by_id_[current_ref_id_];
          if (steps.empty())
          {
            warnNoCVTarget_(term);
            return;
          }
          DataProcessing& step = *steps.back();
          applied = true;
          if (rule->action == CVAction::ProcessingAction)
          {
            const auto action = static_cast<DataProcessing::ProcessingAction>(rule->value);
            const bool held = step.getProcessingActions().count(action) > 0;
            step.getProcessingActions().insert(action);
            keepTermAsRead_(step, *rule, term, CVRuleSet::ProcessingMethod, held);
          }
          else if (rule->action == CVAction::CompletionTime)
            step.setCompletionTime(asDateTime_(term.value));
          else
            applied = MzMLCV::applyCommonRule(step, *rule, term);
        }
        break;

      case CVContext::FileContent:
        applied = lookup(CVRuleSet::FileContent) != nullptr;
        if (applied)
        {
          std::vector<String>& content = experiment_->getFileContent();
          if (std::find(content.begin(), content.end(), term.accession) == content.end())
            content.push_back(term.accession);
        }
        break;

      default:
        break;
    }
    if (!applied)
      warnUnhandledCVParam_(term.accession, term.parent_tag);
  }
}
