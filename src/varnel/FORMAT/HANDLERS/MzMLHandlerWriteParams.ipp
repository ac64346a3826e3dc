// Writing side of MzMLHandler: the helpers every element writer shares, parameter lines, and the
// referenceable software, sourceFile and dataProcessing elements of the header.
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
  namespace MzMLWrite
  {
    /// The writer of the document on `os`.
    inline XMLWriter on(std::ostream& os)
    {
      return XMLWriter(os, XMLWriter::mzML());
    }

    /// `<cvParam cvRef="MS" accession=".." name=".."` at `depth` for a term the library names
    /// itself (from its tables: no markup characters); attributes or the end follow.
    inline XMLWriter& msTerm(XMLWriter& xml, unsigned depth, std::string_view accession, std::string_view name)
    {
      return xml.line(depth, "<cvParam cvRef=\"MS\" accession=\"").markup(accession).markup("\" name=\"").markup(name).markup("\"");
    }

    /// The array codec's precision (or text) term of an array, on its own line.
    inline void precisionTerm(XMLWriter& xml, int bits, bool integer, bool text = false)
    {
      const BinaryArrayEncoding::Term& term = BinaryArrayEncoding::precisionTerm(bits, integer, text);
      msTerm(xml, 6, term.accession, term.name).close();
    }

    /// Whether a userParam's declared type is written back: where the value is still of its kind.
    inline bool keepsDeclaredType(const DataValue& value, const String& declared)
    {
      if (declared.empty()) return false;
      switch (value.valueType())
      {
        case DataValue::DOUBLE_VALUE: return MzMLUserParam::isFloatType(declared);
        case DataValue::INT_VALUE: return MzMLUserParam::isIntegerType(declared);
        case DataValue::STRING_VALUE:
          return !MzMLUserParam::isFloatType(declared) && !MzMLUserParam::isIntegerType(declared);
        default: return false;
      }
    }

    /// The type a userParam's value is written with otherwise.
    inline const char* typeOf(const DataValue& value)
    {
      switch (value.valueType())
      {
        case DataValue::DOUBLE_VALUE: return "xsd:double";
        case DataValue::INT_VALUE: return "xsd:integer";
        default: return "xsd:string";
      }
    }

    /// ` unitAccession=".." unitName=".." unitCvRef=".."` of a unit the library names itself.
    inline XMLWriter& unit(XMLWriter& xml, std::string_view accession, std::string_view name, std::string_view cv)
    {
      return xml.plainAttribute("unitAccession", accession).plainAttribute("unitName", name).plainAttribute("unitCvRef", cv);
    }
  }

  template <typename MapType>
  template <typename Row>
  void MzMLHandler<MapType>::writeTermLine_(std::ostream& os, unsigned tabs, const Row* row)
  {
    if (row == nullptr)
    {
      return;
    }
    XMLWriter xml = MzMLWrite::on(os);
    MzMLWrite::msTerm(xml, tabs, row->accession, row->name).close();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeTermElement_(XMLWriter& xml, unsigned depth, const ControlledVocabulary::CVTerm& term)
  {
    // A term of the loaded vocabulary: its text comes from outside and is escaped.
    xml.start(depth, "cvParam").plainAttribute("cvRef", "MS").attribute("accession", term.id).attribute("name", term.name).close();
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
    XMLWriter xml = MzMLWrite::on(os);
    MzMLWrite::msTerm(xml, 4, row->accession, row->name).attribute("value", source_file.getChecksum()).close();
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
    XMLWriter xml = MzMLWrite::on(line);
    xml.start(0, "cvParam").attribute("cvRef", cvRefOf_(term.id)).attribute("accession", term.id).attribute("name", term.name);
    if (!value.isEmpty())
    {
      xml.attribute("value", value.toString());
      writeUnitAttributes_(line, value.getUnit());
    }
    xml.close("/>");
    return line.str();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeUnitAttributes_(std::ostream& line, const String& unit) const
  {
    if (unit.empty()) return;
    XMLWriter xml = MzMLWrite::on(line);
    xml.attribute("unitAccession", unit);
    // A unit the loaded vocabularies do not know keeps its accession; it just has no
    // name to go with it, and no cvRef unless its prefix is one of the declared vocabularies.
    if (vocabulary_.exists(unit))
    {
      const ControlledVocabulary::CVTerm& unit_term = vocabulary_.getTerm(unit);
      xml.attribute("unitName", unit_term.name).attribute("unitCvRef", cvRefOf_(unit_term.id));
    }
    else if (isDeclaredCV_(cvRefOf_(unit)))
    {
      xml.attribute("unitCvRef", cvRefOf_(unit));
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
      XMLWriter xml = MzMLWrite::on(line);
      xml.start(0, "userParam").attribute("name", key);
      // A declared type is one of the XML Schema type names DataValue knows.
      const String declared = value.getDeclaredType();
      if (MzMLWrite::keepsDeclaredType(value, declared)) xml.plainAttribute("type", declared);
      else xml.plainAttribute("type", MzMLWrite::typeOf(value));
      xml.attribute("value", value.toString());
      writeUnitAttributes_(line, value.getUnit());
      xml.close("/>");
      user_lines.push_back(line.str());
    }

    XMLWriter xml = MzMLWrite::on(os);
    for (const String& line : cv_lines)
    {
      xml.line(indent, line);
    }
    for (const String& line : user_lines)
    {
      xml.line(indent, line);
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
    XMLWriter xml = MzMLWrite::on(os);
    for (const String& line : lines)
    {
      xml.line(tabs, line);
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
    XMLWriter xml = MzMLWrite::on(os);
    // " >": the form this element has always had.
    xml.start(2, "software").attribute("id", id).attribute("version", software.getVersion()).close(" >");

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
      MzMLWrite::msTerm(xml, 3, "MS:1000799", "custom unreleased software tool").plainAttribute("value", "").close();
    }
    else if (!term.id.empty())
    {
      writeTermElement_(xml, 3, term);
    }
    else
    {
      MzMLWrite::msTerm(xml, 3, "MS:1000799", "custom unreleased software tool")
        .attribute("value", software.getName())
        .close();
    }

    writeUserParam_(os, software, 3, "/mzML/Software/cvParam/@accession", validator);
    xml.end(2, "software");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeSourceFile_(std::ostream& os, const String& id, const SourceFile& source_file,
                                              const Internal::MzMLValidator& validator)
  {
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(3, "sourceFile")
      .attribute("id", id)
      .attribute("name", source_file.getNameOfFile())
      .attribute("location", fileURI_(source_file.getPathToFile()))
      .open();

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
      writeTermElement_(xml, 4, format);
    }
    else if (!source_file.getFileType().empty())
    {
      warning(STORE, "The file format '" + source_file.getFileType() + "' of source file '" +
                       source_file.getNameOfFile() + "' has no term and is not written.");
    }

    const ControlledVocabulary::CVTerm native_id = getChildWithName_("MS:1000767", source_file.getNativeIDType());
    if (!native_id.id.empty())
    {
      writeTermElement_(xml, 4, native_id);
    }
    else if (!source_file.getNativeIDType().empty())
    {
      warning(STORE, "The native id format '" + source_file.getNativeIDType() + "' of source file '" +
                       source_file.getNameOfFile() + "' has no term and is not written.");
    }

    writeUserParam_(os, source_file, 4, "/mzML/fileDescription/sourceFileList/sourceFile/cvParam/@accession",
                    validator);
    xml.end(3, "sourceFile");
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
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(2, "dataProcessing").attribute("id", id).open();

    // mzML wants at least one processingMethod per dataProcessing element.
    if (steps.empty())
    {
      xml.start(3, "processingMethod").plainAttribute("order", "0").plainAttribute("softwareRef", "so_default").open();
      MzMLWrite::msTerm(xml, 4, "MS:1000544", "Conversion to mzML").close();
      writeStringUserParam_(xml, 4, "warning", "fictional processing method used to fulfill format requirements");
      xml.end(3, "processingMethod");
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
      xml.start(3, "processingMethod").attribute("order", order).attribute("softwareRef", software_id).open();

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
        MzMLWrite::msTerm(xml, 4, "MS:1000747", "completion time")
          .plainAttribute("value", step.getCompletionTime().getXsdDateTime())
          .close();
      }
      writeUserParam_(os, kept.rest, 4, "/mzML/dataProcessingList/dataProcessing/processingMethod/cvParam/@accession",
                      validator);
      xml.end(3, "processingMethod");
    }

    xml.end(2, "dataProcessing");
  }
}
