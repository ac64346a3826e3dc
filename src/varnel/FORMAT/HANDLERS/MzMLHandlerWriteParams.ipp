// Writing side of MzMLHandler: escaping, parameter lines, and the referenceable
// software, sourceFile and dataProcessing elements of the header.
//
// Included by MzMLHandler.cpp only; not a header of its own.

#include <varnel/core/cv/MzMLValidator.h>
#include <varnel/core/metadata/CVTermTables.h>
#include <varnel/core/xml/XMLWriter.h>

#include <algorithm>
#include <cctype>
#include <locale>
#include <set>
#include <sstream>

namespace Varnel::Internal
{
  template <typename MapType>
  void MzMLHandler<MapType>::writeEscaped_(std::ostream& os, const std::string& text)
  {
    // One rule for every attribute of the document, the offset index included.
    XMLWriter::mzML().escaper.attribute(os, text);
  }

  template <typename MapType>
  template <typename Row>
  void MzMLHandler<MapType>::writeTermLine_(std::ostream& os, unsigned tabs, const Row* row)
  {
    if (row == nullptr)
    {
      return;
    }
    writeTabs_(os, tabs);
    os << "<cvParam cvRef=\"MS\" accession=\"" << row->accession << "\" name=\"" << row->name << "\" />\n";
  }

  template <typename MapType>
  template <typename Table, typename Enum>
  bool MzMLHandler<MapType>::writeTermSetLines_(std::ostream& os, unsigned tabs, const Table& table,
                                                const std::set<Enum>& members)
  {
    // Lines follow the order of the table, not that of the values.
    bool written = false;
    for (const auto& row : table)
    {
      if (members.count(static_cast<Enum>(row.value)))
      {
        writeTermLine_(os, tabs, &row);
        written = true;
      }
    }
    return written;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeChecksumLine_(std::ostream& os, const SourceFile& source_file)
  {
    // A file without a checksum of known kind gets none: an empty SHA-1 would claim one.
    const CVTermRow* row = CVTermTables::checksumType().find(source_file.getChecksumType());
    if (row == nullptr) return;
    os << "\t\t\t\t<cvParam cvRef=\"MS\" accession=\"" << row->accession << "\" name=\"" << row->name << "\" value=\"";
    writeEscaped_(os, source_file.getChecksum());
    os << "\" />\n";
  }

  template <typename MapType>
  ControlledVocabulary::CVTerm MzMLHandler<MapType>::getChildWithName_(const String& parent_accession,
                                                                       const String& name) const
  {
    // No term has an empty name; most spectra ask with one (no method of combination).
    if (name.empty())
    {
      return ControlledVocabulary::CVTerm();
    }
    std::set<String> children;
    vocabulary_.getAllChildTerms(children, parent_accession);
    for (const String& accession : children)
    {
      const ControlledVocabulary::CVTerm& term = vocabulary_.getTerm(accession);
      if (term.name == name)
      {
        return term;
      }
    }
    return ControlledVocabulary::CVTerm();
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::validateCV_(const ControlledVocabulary::CVTerm& term, const String& path,
                                         const Internal::MzMLValidator& validator) const
  {
    if (cv_term_validator_ != &validator)
    {
      cv_term_allowed_.clear();
      cv_term_validator_ = &validator;
    }
    std::string key = path;
    key += '\n';
    key += term.id;
    const auto known = cv_term_allowed_.find(key);
    if (known != cv_term_allowed_.end()) return known->second;
    SemanticValidator::CVTerm record;
    record.accession = term.id;
    record.name = term.name;
    record.has_value = false;
    record.has_unit_accession = false;
    record.has_unit_name = false;
    const bool allowed = validator.locateTerm(path, record);
    cv_term_allowed_.emplace(std::move(key), allowed);
    return allowed;
  }

  template <typename MapType>
  String MzMLHandler<MapType>::writeCV_(const ControlledVocabulary::CVTerm& term, const DataValue& value) const
  {
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "<cvParam cvRef=\"";
    writeEscaped_(line, cvRefOf_(term.id));
    line << "\" accession=\"";
    writeEscaped_(line, term.id);
    line << "\" name=\"";
    writeEscaped_(line, term.name);
    line << '"';
    if (!value.isEmpty())
    {
      line << " value=\"";
      writeEscaped_(line, value.toString());
      line << '"';
      writeUnitAttributes_(line, value.getUnit());
    }
    line << "/>\n";
    return line.str();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeUnitAttributes_(std::ostream& line, const String& unit) const
  {
    if (unit.empty()) return;
    line << " unitAccession=\"";
    writeEscaped_(line, unit);
    line << '"';
    // A unit the loaded vocabularies do not know keeps its accession; it just has no
    // name to go with it, and no cvRef unless its prefix is one of the declared vocabularies.
    if (vocabulary_.exists(unit))
    {
      const ControlledVocabulary::CVTerm& unit_term = vocabulary_.getTerm(unit);
      line << " unitName=\"";
      writeEscaped_(line, unit_term.name);
      line << "\" unitCvRef=\"";
      writeEscaped_(line, cvRefOf_(unit_term.id));
      line << '"';
    }
    else if (isDeclaredCV_(cvRefOf_(unit)))
    {
      line << " unitCvRef=\"" << cvRefOf_(unit) << '"';
    }
  }

  template <typename MapType>
  String MzMLHandler<MapType>::cvRefOf_(const String& accession)
  {
    const std::size_t colon = accession.find(':');
    return colon == std::string::npos ? accession : String(accession.substr(0, colon));
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::isDeclaredCV_(const String& cv_ref)
  {
    return cv_ref == "MS" || cv_ref == "UO" || cv_ref == "BTO" || cv_ref == "GO" || cv_ref == "PATO";
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeUserParam_(std::ostream& os, const MetaInfoInterface& meta, std::uint32_t indent,
                                             String path, const Internal::MzMLValidator& validator) const
  {
    std::vector<String> keys;
    meta.getKeys(keys);
    if (keys.empty())
    {
      return;
    }

    std::vector<String> cv_lines;
    std::vector<String> user_lines;
    for (const String& key : keys)
    {
      const DataValue& value = meta.getMetaValue(key);
      if (key == "GO cellular component" || key == "brenda source tissue")
      {
        // These two carry the name of a term as their value: the term itself is written.
        const String term_name(value);
        if (vocabulary_.hasTermWithName(term_name))
        {
          cv_lines.push_back(writeCV_(vocabulary_.getTermByName(term_name, ""), DataValue::EMPTY));
        }
        continue;
      }
      // A term kept under its accession (one the reader has no field for) is that term again.
      if (key.has(':') && vocabulary_.exists(key))
      {
        cv_lines.push_back(writeCV_(vocabulary_.getTerm(key), value));
        continue;
      }
      if (vocabulary_.hasTermWithName(key))
      {
        const ControlledVocabulary::CVTerm& term = vocabulary_.getTermByName(key, "");
        if (validateCV_(term, path, validator))
        {
          cv_lines.push_back(writeCV_(term, value));
          continue;
        }
      }

      std::ostringstream line;
      line.imbue(std::locale::classic());
      line << "<userParam name=\"";
      writeEscaped_(line, key);
      line << "\" type=\"";
      // A declared type is written back where the value is still of its kind.
      const String declared = value.getDeclaredType();
      const bool keeps_declared = [&]() {
        if (declared.empty()) return false;
        switch (value.valueType())
        {
          case DataValue::DOUBLE_VALUE: return MzMLUserParam::isFloatType(declared);
          case DataValue::INT_VALUE: return MzMLUserParam::isIntegerType(declared);
          case DataValue::STRING_VALUE:
            return !MzMLUserParam::isFloatType(declared) && !MzMLUserParam::isIntegerType(declared);
          default: return false;
        }
      }();
      if (keeps_declared)
      {
        line << declared;
      }
      else
      {
        switch (value.valueType())
        {
          case DataValue::DOUBLE_VALUE: line << "xsd:double"; break;
          case DataValue::INT_VALUE: line << "xsd:integer"; break;
          default: line << "xsd:string"; break;
        }
      }
      line << "\" value=\"";
      writeEscaped_(line, value.toString());
      line << '"';
      writeUnitAttributes_(line, value.getUnit());
      line << "/>\n";
      user_lines.push_back(line.str());
    }

    const String tabs(indent, '\t');
    for (const String& line : cv_lines)
    {
      os << tabs << line;
    }
    for (const String& line : user_lines)
    {
      os << tabs << line;
    }
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::TermsAsRead::covers(CVAction action, int value) const
  {
    return std::find(covered.begin(), covered.end(), std::make_pair(action, value)) != covered.end();
  }

  template <typename MapType>
  template <typename Enum>
  std::set<Enum> MzMLHandler<MapType>::TermsAsRead::uncovered(CVAction action, const std::set<Enum>& members) const
  {
    std::set<Enum> left;
    for (const Enum member : members)
    {
      if (!covers(action, static_cast<int>(member))) left.insert(member);
    }
    return left;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::TermsAsRead::writeLines(std::ostream& os, unsigned tabs) const
  {
    for (const String& line : lines)
    {
      writeTabs_(os, tabs);
      os << line;
    }
  }

  template <typename MapType>
  typename MzMLHandler<MapType>::TermsAsRead
  MzMLHandler<MapType>::termsAsRead_(const MetaInfoInterface& record, CVRuleSet set,
                                     const std::function<bool(CVAction, int)>& holds) const
  {
    TermsAsRead result;
    result.rest = record;
    if (record.isMetaEmpty()) return result;
    const CVRuleTable& rules = cvRules(set);
    std::vector<String> keys;
    record.getKeys(keys);
    for (const String& key : keys)
    {
      if (!key.has(':')) continue;
      const CVRule* rule = rules.find(key, vocabulary_);
      if (!rule) continue;
      if (isEnumerationRule(*rule))
      {
        result.rest.removeMetaValue(key);
        if (!holds(rule->action, rule->value) || !vocabulary_.exists(key)) continue;
        result.covered.emplace_back(rule->action, rule->value);
        result.lines.push_back(writeCV_(vocabulary_.getTerm(key), record.getMetaValue(key)));
      }
      else if (rule->action == CVAction::KeepTerm)
      {
        if (!result.keepsTermOfKind()) result.covered.emplace_back(CVAction::KeepTerm, 0);
      }
      else if (rule->action == CVAction::MetaNameAsText)
      {
        // The reader keeps such a term's name as text besides; a term the loaded vocabulary
        // lacks is named by that text, while it names no term the vocabulary knows.
        const String text_key(rule->key);
        const String text = record.metaValueExists(text_key) ? record.getMetaValue(text_key).toString() : String();
        result.rest.removeMetaValue(key);
        ControlledVocabulary::CVTerm term;
        if (vocabulary_.exists(key))
        {
          term = vocabulary_.getTerm(key);
        }
        else if (!text.empty() && !vocabulary_.hasTermWithName(text))
        {
          term.id = key;
          term.name = text;
        }
        else
        {
          continue;
        }
        if (term.name == text) result.rest.removeMetaValue(text_key);
        result.lines.push_back(writeCV_(term, record.getMetaValue(key)));
      }
    }
    // A meta value the reader made of a term is that term again: a fixed text stands for its
    // term without value, a value for its term with that value (its name may not be the term's).
    for (const CVRule& rule : rules)
    {
      if (rule.match != CVMatch::Exact || (rule.action != CVAction::MetaText && rule.action != CVAction::MetaValue))
        continue;
      const String key(rule.key);
      const String accession(rule.accession);
      if (!result.rest.metaValueExists(key) || !vocabulary_.exists(accession)) continue;
      const DataValue& value = result.rest.getMetaValue(key);
      if (rule.action == CVAction::MetaText && value.toString() != String(rule.text)) continue;
      const DataValue& written = rule.action == CVAction::MetaText ? DataValue::EMPTY : value;
      result.lines.push_back(writeCV_(vocabulary_.getTerm(accession), written));
      result.rest.removeMetaValue(key);
    }
    return result;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeSoftware_(std::ostream& os, const String& id, const Software& software,
                                            const Internal::MzMLValidator& validator)
  {
    os << "\t\t<software id=\"";
    writeEscaped_(os, id);
    os << "\" version=\"";
    writeEscaped_(os, software.getVersion());
    os << "\" >\n";

    ControlledVocabulary::CVTerm term = getChildWithName_("MS:1000531", software.getName());
    if (term.id.empty())
    {
      term = getChildWithName_("MS:1000531", software.getName() + " software");
    }
    if (term.id.empty())
    {
      term = getChildWithName_("MS:1000531", "Qent " + software.getName());
    }

    if (term.id == "MS:1000799")
    {
      os << "\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000799\" name=\"custom unreleased software tool\" value=\"\" />\n";
    }
    else if (!term.id.empty())
    {
      os << "\t\t\t<cvParam cvRef=\"MS\" accession=\"";
      writeEscaped_(os, term.id);
      os << "\" name=\"";
      writeEscaped_(os, term.name);
      os << "\" />\n";
    }
    else
    {
      os << "\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000799\" name=\"custom unreleased software tool\" value=\"";
      writeEscaped_(os, software.getName());
      os << "\" />\n";
    }

    writeUserParam_(os, software, 3, "/mzML/Software/cvParam/@accession", validator);
    os << "\t\t</software>\n";
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeSourceFile_(std::ostream& os, const String& id, const SourceFile& source_file,
                                              const Internal::MzMLValidator& validator)
  {
    os << "\t\t\t<sourceFile id=\"";
    writeEscaped_(os, id);
    os << "\" name=\"";
    writeEscaped_(os, source_file.getNameOfFile());
    os << "\" location=\"";
    writeEscaped_(os, fileURI_(source_file.getPathToFile()));
    os << "\">\n";

    if (!source_file.getChecksum().empty() && CVTermTables::checksumType().find(source_file.getChecksumType()) == nullptr)
    {
      warning(STORE, "The checksum of source file '" + source_file.getNameOfFile() +
                       "' is of no known kind and is not written.");
    }
    writeChecksumLine_(os, source_file);

    // A format or id format the file was not given, or that has no term, is left out, not stood in for.
    ControlledVocabulary::CVTerm format = getChildWithName_("MS:1000560", source_file.getFileType());
    if (format.id.empty() && source_file.getFileType().hasSuffix("file"))
    {
      String type = source_file.getFileType();
      type.chop(4);
      format = getChildWithName_("MS:1000560", type + "format");
    }
    if (!format.id.empty())
    {
      os << "\t\t\t\t<cvParam cvRef=\"MS\" accession=\"";
      writeEscaped_(os, format.id);
      os << "\" name=\"";
      writeEscaped_(os, format.name);
      os << "\" />\n";
    }
    else if (!source_file.getFileType().empty())
    {
      warning(STORE, "The file format '" + source_file.getFileType() + "' of source file '" +
                       source_file.getNameOfFile() + "' has no term and is not written.");
    }

    const ControlledVocabulary::CVTerm native_id = getChildWithName_("MS:1000767", source_file.getNativeIDType());
    if (!native_id.id.empty())
    {
      os << "\t\t\t\t<cvParam cvRef=\"MS\" accession=\"";
      writeEscaped_(os, native_id.id);
      os << "\" name=\"";
      writeEscaped_(os, native_id.name);
      os << "\" />\n";
    }
    else if (!source_file.getNativeIDType().empty())
    {
      warning(STORE, "The native id format '" + source_file.getNativeIDType() + "' of source file '" +
                       source_file.getNameOfFile() + "' has no term and is not written.");
    }

    writeUserParam_(os, source_file, 4, "/mzML/fileDescription/sourceFileList/sourceFile/cvParam/@accession",
                    validator);
    os << "\t\t\t</sourceFile>\n";
  }

  template <typename MapType>
  String MzMLHandler<MapType>::fileURI_(const String& location)
  {
    // "file://C:/dir" names the host "C" rather than a drive and is no valid URI; the drive
    // belongs in the path, as in "file:///C:/dir".
    if (location.size() >= 9 && location.hasPrefix("file://") && std::isalpha(static_cast<unsigned char>(location[7])) &&
        location[8] == ':')
    {
      return "file:///" + location.substr(7);
    }
    // The reader takes "file:///" (the root) as "file://", which has no path at all.
    if (location == "file://") return "file:///";
    return location;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeDataProcessing_(std::ostream& os, const String& id,
                                                  const ProcessingList& steps,
                                                  const Internal::MzMLValidator& validator)
  {
    os << "\t\t<dataProcessing id=\"";
    writeEscaped_(os, id);
    os << "\">\n";

    // mzML wants at least one processingMethod per dataProcessing element.
    if (steps.empty())
    {
      os << "\t\t\t<processingMethod order=\"0\" softwareRef=\"so_default\">\n"
            "\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000544\" name=\"Conversion to mzML\" />\n"
            "\t\t\t\t<userParam name=\"warning\" type=\"xsd:string\" value=\"fictional processing method used to fulfill format requirements\" />\n"
            "\t\t\t</processingMethod>\n";
    }

    // One generic action line per element is enough to satisfy the mapping rules.
    bool action_written = false;
    // A step without a number of its own is numbered after the one before it: the steps keep
    // their order, where the same number for all would lose it.
    int next_order = 0;
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
      const DataProcessing& step = *steps[i];
      const int order = step.getOrder() >= 0 ? step.getOrder() : next_order;
      next_order = order + 1;
      // Each step has a software element of its own, unless it shares one read from a document.
      String software_id = "so_" + id + "_pm_" + String::number(static_cast<unsigned long long>(i));
      const bool own = std::any_of(software_ids_.begin(), software_ids_.end(), [&](const auto& entry) {
        return entry.second == software_id && entry.first == step.getSoftware();
      });
      if (!own) software_id = softwareIdOf_(step.getSoftware());
      os << "\t\t\t<processingMethod order=\"" << order << "\" softwareRef=\"";
      writeEscaped_(os, software_id);
      os << "\">\n";

      const TermsAsRead kept = termsAsRead_(step, CVRuleSet::ProcessingMethod, [&step](CVAction, int value) {
        return step.getProcessingActions().count(static_cast<DataProcessing::ProcessingAction>(value)) > 0;
      });
      if (writeTermSetLines_(os, 4, CVTermTables::processingAction(),
                             kept.uncovered(CVAction::ProcessingAction, step.getProcessingActions())))
      {
        action_written = true;
      }
      kept.writeLines(os, 4);
      if (!kept.covered.empty())
      {
        action_written = true;
      }
      if (!action_written)
      {
        writeTermLine_(os, 4, CVTermTables::processingAction().fallback);
        action_written = true;
      }

      if (step.getCompletionTime().isValid())
      {
        os << "\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000747\" name=\"completion time\" value=\""
           << step.getCompletionTime().getXsdDateTime() << "\" />\n";
      }
      writeUserParam_(os, kept.rest, 4, "/mzML/dataProcessingList/dataProcessing/processingMethod/cvParam/@accession",
                      validator);
      os << "\t\t\t</processingMethod>\n";
    }

    os << "\t\t</dataProcessing>\n";
  }
}
