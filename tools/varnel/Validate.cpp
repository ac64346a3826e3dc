// varnel validate FILE...: the checks a lab runs before submitting data. Well-formedness (the
// library's locked-down SAX parser), the structure the mzML 1.1 schema gives (elements, their
// order and number, required attributes), the version, every CV term (known, not obsolete,
// name, value type, unit), the mapping rules, references, array lengths against the decoded
// arrays, the offset index and the SHA-1 checksum.
#include "Common.h"
#include "MzMLScan.h"
#include "Subcommands.h"

#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/cv/CVMappingFile.h>
#include <varnel/core/cv/CVMappings.h>
#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/cv/SemanticValidator.h>
#include <varnel/core/system/File.h>
#include <varnel/core/xml/XMLFile.h>
#include <varnel/core/xml/XMLHandler.h>

#include <nlohmann/json.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/TransService.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace Varnel::Cli
{
  namespace
  {
    struct Problem
    {
      std::uint64_t line = 0;
      std::string item; ///< spectrum or chromatogram id, when inside one
      std::string check;
      std::string text;
    };

    // ------------------------------------------------------------------ the schema's structure

    struct Child
    {
      const char* name;
      int min;
      bool many;
    };

    struct ElementRule
    {
      std::vector<const char*> required;  ///< required attributes
      std::vector<const char*> numeric;   ///< attributes that must be non-negative integers
      bool params = false;                ///< starts with referenceableParamGroupRef*, cvParam*, userParam*
      std::vector<Child> children;        ///< in schema order, after the params
      std::vector<const char*> counted;   ///< children the count attribute counts
      bool text = false;                  ///< holds text (binary, offset, ...)
    };

    const std::unordered_map<std::string, ElementRule>& structure()
    {
      static const std::unordered_map<std::string, ElementRule> rules = [] {
        std::unordered_map<std::string, ElementRule> r;
        const bool P = true;
        r["indexedmzML"] = {{}, {}, false, {{"mzML", 1, false}, {"indexList", 1, false}, {"indexListOffset", 1, false}, {"fileChecksum", 1, false}}, {}};
        r["mzML"] = {{"version"}, {}, false,
                     {{"cvList", 1, false}, {"fileDescription", 1, false}, {"referenceableParamGroupList", 0, false}, {"sampleList", 0, false},
                      {"softwareList", 1, false}, {"scanSettingsList", 0, false}, {"instrumentConfigurationList", 1, false},
                      {"dataProcessingList", 1, false}, {"run", 1, false}}, {}};
        r["cvList"] = {{"count"}, {"count"}, false, {{"cv", 1, true}}, {"cv"}};
        r["cv"] = {{"id", "fullName", "URI"}, {}, false, {}, {}};
        r["fileDescription"] = {{}, {}, false, {{"fileContent", 1, false}, {"sourceFileList", 0, false}, {"contact", 0, true}}, {}};
        r["fileContent"] = {{}, {}, P, {}, {}};
        r["contact"] = {{}, {}, P, {}, {}};
        r["sourceFileList"] = {{"count"}, {"count"}, false, {{"sourceFile", 1, true}}, {"sourceFile"}};
        r["sourceFile"] = {{"id", "name", "location"}, {}, P, {}, {}};
        r["referenceableParamGroupList"] = {{"count"}, {"count"}, false, {{"referenceableParamGroup", 1, true}}, {"referenceableParamGroup"}};
        r["referenceableParamGroup"] = {{"id"}, {}, false, {{"cvParam", 0, true}, {"userParam", 0, true}}, {}};
        r["sampleList"] = {{"count"}, {"count"}, false, {{"sample", 1, true}}, {"sample"}};
        r["sample"] = {{"id"}, {}, P, {}, {}};
        r["softwareList"] = {{"count"}, {"count"}, false, {{"software", 1, true}}, {"software"}};
        r["software"] = {{"id", "version"}, {}, P, {}, {}};
        r["scanSettingsList"] = {{"count"}, {"count"}, false, {{"scanSettings", 1, true}}, {"scanSettings"}};
        r["scanSettings"] = {{"id"}, {}, P, {{"sourceFileRefList", 0, false}, {"targetList", 0, false}}, {}};
        r["sourceFileRefList"] = {{"count"}, {"count"}, false, {{"sourceFileRef", 0, true}}, {"sourceFileRef"}};
        r["sourceFileRef"] = {{"ref"}, {}, false, {}, {}};
        r["targetList"] = {{"count"}, {"count"}, false, {{"target", 1, true}}, {"target"}};
        r["target"] = {{}, {}, P, {}, {}};
        r["instrumentConfigurationList"] = {{"count"}, {"count"}, false, {{"instrumentConfiguration", 1, true}}, {"instrumentConfiguration"}};
        r["instrumentConfiguration"] = {{"id"}, {}, P, {{"componentList", 0, false}, {"softwareRef", 0, false}}, {}};
        r["componentList"] = {{"count"}, {"count"}, false, {{"source", 1, true}, {"analyzer", 1, true}, {"detector", 1, true}}, {"source", "analyzer", "detector"}};
        r["source"] = {{"order"}, {}, P, {}, {}};
        r["analyzer"] = {{"order"}, {}, P, {}, {}};
        r["detector"] = {{"order"}, {}, P, {}, {}};
        r["softwareRef"] = {{"ref"}, {}, false, {}, {}};
        r["dataProcessingList"] = {{"count"}, {"count"}, false, {{"dataProcessing", 1, true}}, {"dataProcessing"}};
        r["dataProcessing"] = {{"id"}, {}, false, {{"processingMethod", 1, true}}, {}};
        r["processingMethod"] = {{"order", "softwareRef"}, {"order"}, P, {}, {}};
        r["run"] = {{"id", "defaultInstrumentConfigurationRef"}, {}, P, {{"spectrumList", 0, false}, {"chromatogramList", 0, false}}, {}};
        r["spectrumList"] = {{"count", "defaultDataProcessingRef"}, {"count"}, false, {{"spectrum", 0, true}}, {"spectrum"}};
        r["spectrum"] = {{"id", "index", "defaultArrayLength"}, {"index", "defaultArrayLength"}, P,
                         {{"scanList", 0, false}, {"precursorList", 0, false}, {"productList", 0, false}, {"binaryDataArrayList", 0, false}}, {}};
        r["scanList"] = {{"count"}, {"count"}, P, {{"scan", 1, true}}, {"scan"}};
        r["scan"] = {{}, {}, P, {{"scanWindowList", 0, false}}, {}};
        r["scanWindowList"] = {{"count"}, {}, false, {{"scanWindow", 1, true}}, {"scanWindow"}};
        r["scanWindow"] = {{}, {}, P, {}, {}};
        r["precursorList"] = {{"count"}, {"count"}, false, {{"precursor", 1, true}}, {"precursor"}};
        r["precursor"] = {{}, {}, false, {{"isolationWindow", 0, false}, {"selectedIonList", 0, false}, {"activation", 1, false}}, {}};
        r["isolationWindow"] = {{}, {}, P, {}, {}};
        r["selectedIonList"] = {{"count"}, {"count"}, false, {{"selectedIon", 1, true}}, {"selectedIon"}};
        r["selectedIon"] = {{}, {}, P, {}, {}};
        r["activation"] = {{}, {}, P, {}, {}};
        r["productList"] = {{"count"}, {"count"}, false, {{"product", 1, true}}, {"product"}};
        r["product"] = {{}, {}, false, {{"isolationWindow", 0, false}}, {}};
        r["binaryDataArrayList"] = {{"count"}, {"count"}, false, {{"binaryDataArray", 2, true}}, {"binaryDataArray"}};
        r["binaryDataArray"] = {{"encodedLength"}, {"encodedLength", "arrayLength"}, P, {{"binary", 1, false}}, {}};
        r["binary"] = {{}, {}, false, {}, {}, true};
        r["chromatogramList"] = {{"count", "defaultDataProcessingRef"}, {"count"}, false, {{"chromatogram", 1, true}}, {"chromatogram"}};
        r["chromatogram"] = {{"id", "index", "defaultArrayLength"}, {"index", "defaultArrayLength"}, P,
                             {{"precursor", 0, false}, {"product", 0, false}, {"binaryDataArrayList", 1, false}}, {}};
        r["cvParam"] = {{"cvRef", "accession", "name"}, {}, false, {}, {}};
        r["userParam"] = {{"name"}, {}, false, {}, {}};
        r["referenceableParamGroupRef"] = {{"ref"}, {}, false, {}, {}};
        r["indexList"] = {{"count"}, {"count"}, false, {{"index", 1, true}}, {"index"}};
        r["index"] = {{"name"}, {}, false, {{"offset", 1, true}}, {}};
        r["offset"] = {{"idRef"}, {}, false, {}, {}, true};
        r["indexListOffset"] = {{}, {}, false, {}, {}, true};
        r["fileChecksum"] = {{}, {}, false, {}, {}, true};
        return r;
      }();
      return rules;
    }

    // ------------------------------------------------------------------ helpers

    std::string utf8(const XMLCh* text, XMLSize_t length)
    {
      if (text == nullptr || length == 0) return {};
      xercesc::TranscodeToStr out(text, length, "UTF-8");
      return std::string(reinterpret_cast<const char*>(out.str()), out.length());
    }

    std::string utf8(const XMLCh* text) { return text == nullptr ? std::string() : utf8(text, xercesc::XMLString::stringLen(text)); }

    std::string localName(std::string qname)
    {
      const std::size_t colon = qname.find(':');
      return colon == std::string::npos ? qname : qname.substr(colon + 1);
    }

    bool isNonNegativeInteger(const std::string& s)
    {
      if (s.empty()) return false;
      std::uint64_t v = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      return r.ec == std::errc() && r.ptr == s.data() + s.size();
    }

    std::string trimmed(const std::string& s)
    {
      const std::size_t a = s.find_first_not_of(" \t\r\n");
      if (a == std::string::npos) return {};
      return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
    }

    bool valueHasType(const std::string& raw, ControlledVocabulary::CVTerm::XRefType type)
    {
      using T = ControlledVocabulary::CVTerm;
      const std::string v = trimmed(raw);
      auto integer = [&v](long long& out) {
        const auto r = std::from_chars(v.data() + (v.size() > 0 && v[0] == '+' ? 1 : 0), v.data() + v.size(), out);
        return !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size();
      };
      long long i = 0;
      switch (type)
      {
        case T::XSD_INTEGER: return integer(i);
        case T::XSD_NEGATIVE_INTEGER: return integer(i) && i < 0;
        case T::XSD_POSITIVE_INTEGER: return integer(i) && i > 0;
        case T::XSD_NON_NEGATIVE_INTEGER: return integer(i) && i >= 0;
        case T::XSD_NON_POSITIVE_INTEGER: return integer(i) && i <= 0;
        case T::XSD_DECIMAL:
        {
          double d = 0;
          const char* begin = v.data() + (v.size() > 0 && v[0] == '+' ? 1 : 0);
          const auto r = std::from_chars(begin, v.data() + v.size(), d);
          return !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size() && std::isfinite(d);
        }
        case T::XSD_BOOLEAN: return v == "true" || v == "false" || v == "1" || v == "0";
        case T::XSD_DATE: return v.size() >= 10 && v[4] == '-' && v[7] == '-';
        default: return true;
      }
    }

    // ------------------------------------------------------------------ the handler

    struct Term
    {
      std::string accession, name, value, unit_accession, unit_name, cv_ref, unit_cv_ref;
      bool has_value = false, has_unit = false;
      std::uint64_t line = 0;
    };

    struct Open
    {
      std::string name;
      std::uint64_t line = 0;
      std::vector<std::pair<std::string, std::uint64_t>> children; ///< runs of equal names
      std::map<std::string, std::uint64_t> child_counts;
      std::string count_attribute;
      bool has_count = false;
      std::set<std::string> accessions; ///< terms of this element (also through groups)
      std::string path;
    };

    struct Reference
    {
      std::string kind, id, what, item;
      std::uint64_t line;
    };

    class Validator : public Internal::XMLHandler
    {
    public:
      Validator(const std::string& file, const ControlledVocabulary& cv, const CVMappings& mappings,
                const Internal::SemanticValidator& semantic, std::vector<Problem>& problems) :
        Internal::XMLHandler(file, "1.1.0"), cv_(cv), mappings_(mappings), semantic_(semantic), problems_(problems)
      {
        for (const CVMappingRule& rule : mappings_.getMappingRules())
        {
          String path = rule.getElementPath();
          ruled_paths_.insert(path);
          if (rule.getRequirementLevel() == CVMappingRule::MUST) must_by_scope_[rule.getScopePath()].push_back(&rule);
        }
      }

      void setDocumentLocator(const xercesc::Locator* const locator) override { locator_ = locator; }

      void fatalError(const xercesc::SAXParseException& e) override
      {
        add(static_cast<std::uint64_t>(e.getLineNumber()), "well-formed", "not well-formed XML: " + utf8(e.getMessage()));
        well_formed_ = false;
        throw EndParsingSoftly(__FILE__, __LINE__, "fatalError");
      }
      void error(const xercesc::SAXParseException& e) override
      {
        add(static_cast<std::uint64_t>(e.getLineNumber()), "well-formed", utf8(e.getMessage()));
      }
      void warning(const xercesc::SAXParseException&) override {}

      void startElement(const XMLCh*, const XMLCh*, const XMLCh* qname, const xercesc::Attributes& attributes) override
      {
        const std::uint64_t line = here();
        const std::string name = localName(utf8(qname));
        attrs_.clear();
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) attrs_[utf8(attributes.getQName(i))] = utf8(attributes.getValue(i));

        if (stack_.empty()) startRoot(name, line);
        else
        {
          Open& parent = stack_.back();
          if (parent.children.empty() || parent.children.back().first != name) parent.children.emplace_back(name, line);
          ++parent.child_counts[name];
        }
        Open open;
        open.name = name;
        open.line = line;
        open.path = (stack_.empty() || stack_.back().name == "indexedmzML" ? std::string() : stack_.back().path) + "/" + name;
        if (name == "indexedmzML") open.path.clear();
        checkAttributes(name, line, open);
        stack_.push_back(std::move(open));
        handleStart(name, line);
      }

      void endElement(const XMLCh*, const XMLCh*, const XMLCh*) override
      {
        if (stack_.empty()) return;
        Open& open = stack_.back();
        handleEnd(open);
        checkChildren(open);
        checkRequiredTerms(open);
        stack_.pop_back();
      }

      void characters(const XMLCh* chars, const XMLSize_t length) override
      {
        if (in_binary_) binary_text_ += utf8(chars, length);
      }

      void finish()
      {
        if (!well_formed_ || old_version_) return;
        // References, now that every id is known.
        for (const Reference& r : references_)
        {
          const auto& known = ids_[r.kind];
          if (!known.count(r.id))
            problems_.push_back({r.line, r.item, "reference", r.what + " '" + r.id + "' names no " + r.kind + " of the file"});
        }
      }

      bool wellFormed() const { return well_formed_; }
      /// Why the file cannot be checked, when its arrays are kept elsewhere.
      const std::string& external() const { return external_; }
      bool oldVersion() const { return old_version_; }

    private:
      std::uint64_t here() const { return locator_ != nullptr ? static_cast<std::uint64_t>(locator_->getLineNumber()) : 0; }

      void add(std::uint64_t line, const std::string& check, const std::string& text)
      {
        problems_.push_back({line, item_, check, text});
      }

      std::optional<std::string> attr(const char* name) const
      {
        auto it = attrs_.find(name);
        if (it == attrs_.end()) return std::nullopt;
        return it->second;
      }

      void startRoot(const std::string& name, std::uint64_t line)
      {
        if (name != "mzML" && name != "indexedmzML")
        {
          add(line, "schema", "the document element is <" + name + ">, not <mzML> or <indexedmzML>");
          return;
        }
        std::string ns;
        for (const auto& [k, v] : attrs_)
          if (k == "xmlns" || (k.rfind("xmlns:", 0) == 0 && v == "http://psi.hupo.org/ms/mzml")) ns = v;
        if (ns != "http://psi.hupo.org/ms/mzml")
          add(line, "schema", "the document element is not in the mzML namespace http://psi.hupo.org/ms/mzml");
      }

      void checkAttributes(const std::string& name, std::uint64_t line, Open& open)
      {
        auto it = structure().find(name);
        if (it == structure().end()) return; // reported by the parent's check
        const ElementRule& rule = it->second;
        for (const char* a : rule.required)
          if (!attr(a)) add(line, "schema", "<" + name + "> lacks the required attribute '" + a + "'");
        for (const char* a : rule.numeric)
        {
          auto v = attr(a);
          if (v && !isNonNegativeInteger(trimmed(*v)))
            add(line, "schema", "<" + name + "> attribute " + a + "=\"" + *v + "\" is not a non-negative integer");
        }
        if (!rule.counted.empty())
        {
          if (auto c = attr("count"); c && isNonNegativeInteger(trimmed(*c)))
          {
            open.has_count = true;
            open.count_attribute = trimmed(*c);
          }
        }
      }

      void checkChildren(const Open& open)
      {
        auto it = structure().find(open.name);
        if (it == structure().end()) return;
        const ElementRule& rule = it->second;
        std::vector<Child> sequence;
        if (rule.params) sequence = {{"referenceableParamGroupRef", 0, true}, {"cvParam", 0, true}, {"userParam", 0, true}};
        sequence.insert(sequence.end(), rule.children.begin(), rule.children.end());

        std::vector<std::uint64_t> counts(sequence.size(), 0);
        std::size_t at = 0;
        for (const auto& entry : open.children)
        {
          // Not a structured binding: lambdas may not capture those before C++20.
          const auto& child = entry.first;
          const auto& line = entry.second;
          std::size_t j = at;
          while (j < sequence.size() && child != sequence[j].name) ++j;
          if (j == sequence.size())
          {
            const bool known = std::any_of(sequence.begin(), sequence.end(), [&](const Child& c) { return child == c.name; });
            add(line, "schema", known ? "<" + child + "> is out of order in <" + open.name + ">"
                                      : "<" + child + "> is not allowed in <" + open.name + ">");
            continue;
          }
          at = j;
          counts[j] += 1;
        }
        for (std::size_t j = 0; j < sequence.size(); ++j)
        {
          const std::uint64_t n = open.child_counts.count(sequence[j].name) ? open.child_counts.at(sequence[j].name) : 0;
          if (static_cast<int>(n) < sequence[j].min)
            add(open.line, "schema", "<" + open.name + "> needs " + (sequence[j].min > 1 ? "at least " + std::to_string(sequence[j].min) + " " : std::string("a ")) +
                                       "<" + sequence[j].name + ">");
          if (!sequence[j].many && n > 1) add(open.line, "schema", "<" + open.name + "> has more than one <" + sequence[j].name + ">");
        }
        if (open.has_count)
        {
          std::uint64_t n = 0;
          for (const char* c : rule.counted) n += open.child_counts.count(c) ? open.child_counts.at(c) : 0;
          if (std::to_string(n) != open.count_attribute)
            add(open.line, "schema", "<" + open.name + "> says count=\"" + open.count_attribute + "\" but holds " + std::to_string(n));
        }
      }

      // ---- CV terms

      void checkTerm(const Term& t, bool in_group)
      {
        if (!cv_ids_.count(t.cv_ref)) add(t.line, "cv", "cvRef '" + t.cv_ref + "' of " + t.accession + " names no <cv> of the cvList");
        const std::string prefix = t.accession.substr(0, t.accession.find(':'));
        const bool checkable = std::find(cv_.getNames().begin(), cv_.getNames().end(), prefix) != cv_.getNames().end();
        if (!checkable) return;
        if (!cv_.exists(t.accession))
        {
          add(t.line, "cv", "unknown term " + t.accession + " ('" + t.name + "')");
          return;
        }
        const ControlledVocabulary::CVTerm& term = cv_.getTerm(t.accession);
        if (term.obsolete) add(t.line, "cv", "obsolete term " + t.accession + " ('" + term.name + "')");
        if (t.name != term.name) add(t.line, "cv", "the name of " + t.accession + " is '" + term.name + "', not '" + t.name + "'");
        if (term.xref_type != ControlledVocabulary::CVTerm::NONE && term.xref_type != ControlledVocabulary::CVTerm::XSD_STRING &&
            term.xref_type != ControlledVocabulary::CVTerm::XSD_ANYURI && !valueHasType(t.value, term.xref_type))
        {
          add(t.line, "cv", t.accession + " ('" + term.name + "') needs a value of type " +
                              ControlledVocabulary::CVTerm::getXRefTypeName(term.xref_type) + ", not '" + t.value + "'");
        }
        if (t.has_unit)
        {
          if (!t.unit_cv_ref.empty() && !cv_ids_.count(t.unit_cv_ref))
            add(t.line, "cv", "unitCvRef '" + t.unit_cv_ref + "' of " + t.accession + " names no <cv> of the cvList");
          if (!cv_.exists(t.unit_accession)) add(t.line, "units", "unknown unit " + t.unit_accession + " of " + t.accession);
          else
          {
            const auto& unit = cv_.getTerm(t.unit_accession);
            if (!t.unit_name.empty() && t.unit_name != unit.name)
              add(t.line, "units", "the name of unit " + t.unit_accession + " is '" + unit.name + "', not '" + t.unit_name + "'");
            if (!term.units.empty() && !term.units.count(t.unit_accession))
              add(t.line, "units", "unit " + t.unit_accession + " ('" + unit.name + "') is not a unit of " + t.accession + " ('" + term.name + "')");
          }
        }
        (void)in_group;
      }

      // A term as it stands at the element it describes (directly or through a group).
      void termAt(Open& element, const Term& t, std::uint64_t line)
      {
        // Arrays kept in another file cannot be checked: the file is judged neither valid nor not.
        if (element.name == "binaryDataArray" && Internal::BinaryArrayEncoding::isExternalDataTerm(t.accession))
        {
          external_ = (item_.empty() ? std::string("an array") : "'" + item_ + "'") + " (line " + std::to_string(line) +
                      ") holds " + Internal::BinaryArrayEncoding::kExternalData;
          throw EndParsingSoftly(__FILE__, __LINE__, "termAt");
        }
        element.accessions.insert(t.accession);
        const std::string path = element.path + "/cvParam/@accession";
        if (!ruled_paths_.count(path)) return;
        Internal::SemanticValidator::CVTerm term;
        term.accession = t.accession;
        term.name = t.name;
        if (!semantic_.locateTerm(path, term))
          add(line, "mapping", t.accession + " ('" + t.name + "') is not allowed in <" + element.name + "> by the mapping rules");
        // Encoding terms describe the array.
        if (element.name == "binaryDataArray") applyEncodingTerm(array_.encoding, t.accession);
      }

      bool satisfies(const Open& open, const CVMappingTerm& rule_term) const
      {
        for (const std::string& a : open.accessions)
        {
          if (rule_term.getUseTerm() && a == rule_term.getAccession()) return true;
          if (rule_term.getAllowChildren() && cv_.isChildOf(a, rule_term.getAccession())) return true;
        }
        return false;
      }

      void checkRequiredTerms(const Open& open)
      {
        auto it = must_by_scope_.find(open.path);
        if (it == must_by_scope_.end()) return;
        for (const CVMappingRule* rule : it->second)
        {
          std::vector<std::string> missing;
          int met = 0;
          for (const CVMappingTerm& t : rule->getCVTerms())
          {
            if (satisfies(open, t)) ++met;
            else missing.push_back("'" + t.getTermName() + "' (" + t.getAccession() + ")");
          }
          const auto logic = rule->getCombinationsLogic();
          const std::size_t n = rule->getCVTerms().size();
          if (logic == CVMappingRule::AND && met != static_cast<int>(n))
          {
            for (const std::string& m : missing) add(open.line, "mapping", "<" + open.name + "> lacks a term " + m + " that the mapping rules require");
          }
          else if (logic == CVMappingRule::OR && met == 0)
            add(open.line, "mapping", "<" + open.name + "> lacks every term of mapping rule '" + std::string(rule->getIdentifier()) + "'");
          else if (logic == CVMappingRule::XOR && met != 1)
            add(open.line, "mapping", "<" + open.name + "> needs exactly one term of mapping rule '" + std::string(rule->getIdentifier()) + "'");
        }
      }

      // ---- element handling

      void id(const std::string& kind, std::uint64_t line)
      {
        auto v = attr("id");
        if (!v) return;
        if (!ids_[kind].insert(*v).second) add(line, "reference", "the " + kind + " id '" + *v + "' is used twice");
      }

      void ref(const char* attribute, const std::string& kind, std::uint64_t line)
      {
        if (auto v = attr(attribute)) references_.push_back({kind, *v, std::string(attribute), item_, line});
      }

      void handleStart(const std::string& name, std::uint64_t line)
      {
        Open& open = stack_.back();
        const std::string parent = stack_.size() > 1 ? stack_[stack_.size() - 2].name : std::string();
        if (stack_.size() > 1 && structure().count(parent) && !structure().count(name))
          add(line, "schema", "<" + name + "> is not an element of mzML 1.1");

        if (name == "mzML")
        {
          const std::string version = attr("version").value_or("");
          if (version.compare(0, 3, "1.1") != 0)
          {
            // Everything else differs before 1.1; one line says why the file is not valid.
            add(line, "version", "mzML version '" + version + "': only mzML 1.1 is valid here (nothing else was checked)");
            old_version_ = true;
            throw EndParsingSoftly(__FILE__, __LINE__, "startElement");
          }
          else if (version != "1.1.0")
            add(line, "version", "mzML version '" + version + "' is not a released version (1.1.0)");
        }
        else if (name == "cv")
        {
          if (auto v = attr("id")) cv_ids_.insert(*v);
        }
        else if (name == "cvParam")
        {
          Term t;
          t.accession = attr("accession").value_or("");
          t.name = attr("name").value_or("");
          t.value = attr("value").value_or("");
          t.has_value = attr("value").has_value();
          t.cv_ref = attr("cvRef").value_or("");
          t.unit_accession = attr("unitAccession").value_or("");
          t.has_unit = !t.unit_accession.empty();
          t.unit_name = attr("unitName").value_or("");
          t.unit_cv_ref = attr("unitCvRef").value_or("");
          t.line = line;
          checkTerm(t, parent == "referenceableParamGroup");
          if (parent == "referenceableParamGroup") groups_[current_group_].push_back(t);
          else if (stack_.size() > 1) termAt(stack_[stack_.size() - 2], t, line);
        }
        else if (name == "referenceableParamGroup")
        {
          current_group_ = attr("id").value_or("");
          id("referenceableParamGroup", line);
        }
        else if (name == "referenceableParamGroupRef")
        {
          const std::string group = attr("ref").value_or("");
          auto it = groups_.find(group);
          if (it == groups_.end()) add(line, "reference", "referenceableParamGroupRef '" + group + "' names no referenceableParamGroup before it");
          else if (stack_.size() > 1)
            for (const Term& t : it->second) termAt(stack_[stack_.size() - 2], t, line);
        }
        else if (name == "sourceFile") id("sourceFile", line);
        else if (name == "sample") id("sample", line);
        else if (name == "software") id("software", line);
        else if (name == "scanSettings") id("scanSettings", line);
        else if (name == "instrumentConfiguration")
        {
          id("instrumentConfiguration", line);
          ref("scanSettingsRef", "scanSettings", line);
        }
        else if (name == "dataProcessing") id("dataProcessing", line);
        else if (name == "softwareRef" || (name == "processingMethod"))
          ref(name == "softwareRef" ? "ref" : "softwareRef", "software", line);
        else if (name == "sourceFileRef") ref("ref", "sourceFile", line);
        else if (name == "run")
        {
          ref("defaultInstrumentConfigurationRef", "instrumentConfiguration", line);
          ref("defaultSourceFileRef", "sourceFile", line);
          ref("sampleRef", "sample", line);
        }
        else if (name == "spectrumList" || name == "chromatogramList")
        {
          ref("defaultDataProcessingRef", "dataProcessing", line);
          item_position_ = 0;
        }
        else if (name == "spectrum" || name == "chromatogram")
        {
          item_ = attr("id").value_or("");
          id(name, line);
          ref("dataProcessingRef", "dataProcessing", line);
          ref("sourceFileRef", "sourceFile", line);
          default_length_ = 0;
          const std::string dal = trimmed(attr("defaultArrayLength").value_or(""));
          std::from_chars(dal.data(), dal.data() + dal.size(), default_length_);
          const std::string index = trimmed(attr("index").value_or(""));
          if (isNonNegativeInteger(index) && index != std::to_string(item_position_))
            add(line, "schema", "<" + name + "> has index=\"" + index + "\" at position " + std::to_string(item_position_));
          ++item_position_;
        }
        else if (name == "scan" || name == "precursor")
        {
          ref("sourceFileRef", "sourceFile", line);
          if (name == "scan") ref("instrumentConfigurationRef", "instrumentConfiguration", line);
          // A spectrum of another file is named with its source file.
          if (!attr("sourceFileRef") && !attr("externalSpectrumID")) ref("spectrumRef", "spectrum", line);
        }
        else if (name == "binaryDataArray")
        {
          array_ = ArrayState();
          array_.line = line;
          ref("dataProcessingRef", "dataProcessing", line);
          const std::string length = trimmed(attr("arrayLength").value_or(""));
          if (isNonNegativeInteger(length))
          {
            std::from_chars(length.data(), length.data() + length.size(), array_.length);
            array_.has_length = true;
          }
          const std::string encoded = trimmed(attr("encodedLength").value_or(""));
          if (isNonNegativeInteger(encoded))
          {
            std::from_chars(encoded.data(), encoded.data() + encoded.size(), array_.encoded_length);
            array_.has_encoded_length = true;
          }
        }
        else if (name == "binary")
        {
          in_binary_ = true;
          binary_text_.clear();
        }
        (void)open;
      }

      void handleEnd(Open& open)
      {
        if (open.name == "binary")
        {
          in_binary_ = false;
          checkArray(open.line);
        }
        else if (open.name == "spectrum" || open.name == "chromatogram") item_.clear();
        else if (open.name == "referenceableParamGroup") current_group_.clear();
      }

      void checkArray(std::uint64_t line)
      {
        const std::string text = trimmed(binary_text_);
        if (array_.has_encoded_length && array_.encoded_length != text.size())
          add(line, "arrays", "encodedLength is " + std::to_string(array_.encoded_length) + " but the array text has " +
                                std::to_string(text.size()) + " characters");
        const auto& e = array_.encoding;
        if (e.bits == 0 && e.numpress == Internal::BinaryArrayEncoding::Numpress::None) return; // no precision: a mapping problem
        const std::uint64_t expected = array_.has_length ? array_.length : default_length_;
        try
        {
          Internal::BinaryArrayEncoding::decode(text, e, static_cast<std::size_t>(expected));
        }
        catch (const std::exception& ex)
        {
          add(line, "arrays", std::string(array_.has_length ? "arrayLength " : "defaultArrayLength ") + std::to_string(expected) +
                                ": the array does not decode to that many values (" + reason(ex) + ")");
        }
      }

      struct ArrayState
      {
        Internal::BinaryArrayEncoding::Encoding encoding;
        bool has_length = false, has_encoded_length = false;
        std::uint64_t length = 0, encoded_length = 0, line = 0;
      };

      const ControlledVocabulary& cv_;
      const CVMappings& mappings_;
      const Internal::SemanticValidator& semantic_;
      std::vector<Problem>& problems_;
      const xercesc::Locator* locator_ = nullptr;
      bool well_formed_ = true;
      bool old_version_ = false;
      std::string external_;
      std::vector<Open> stack_;
      std::map<std::string, std::string> attrs_;
      std::set<String> ruled_paths_;
      std::map<String, std::vector<const CVMappingRule*>> must_by_scope_;
      std::unordered_set<std::string> cv_ids_;
      std::map<std::string, std::vector<Term>> groups_;
      std::string current_group_;
      std::map<std::string, std::unordered_set<std::string>> ids_;
      std::vector<Reference> references_;
      std::string item_;
      std::uint64_t item_position_ = 0;
      std::uint64_t default_length_ = 0;
      ArrayState array_;
      bool in_binary_ = false;
      std::string binary_text_;
    };

    class ValidatingFile : public Internal::XMLFile
    {
    public:
      void run(const std::string& file, Internal::XMLHandler& handler) { parse_(file, &handler); }
    };

    // The mapping rules and the validator over them, loaded once.
    struct Rules
    {
      CVMappings mappings;
      Internal::SemanticValidator semantic;
      Rules() : mappings(load()), semantic(mappings, vocabulary()) {}
      static CVMappings load()
      {
        CVMappings m;
        CVMappingFile().load(File::find("/CV/ms-mapping.xml"), m, false);
        return m;
      }
    };

    const Rules& rules()
    {
      static const Rules loaded;
      return loaded;
    }

    std::vector<Problem> validate(const std::string& file)
    {
      std::vector<Problem> problems;
      const Rules& r = rules();
      Validator handler(file, vocabulary(), r.mappings, r.semantic, problems);
      ValidatingFile parser;
      parser.run(file, handler);
      if (!handler.external().empty()) throw Failure("cannot validate '" + file + "': " + handler.external());
      handler.finish();
      if (!handler.wellFormed() || handler.oldVersion()) return problems;

      const IndexCheck index = checkIndex(file);
      if (!index.problems.empty())
      {
        // The problems come in the order of the document, but for a closing count at its end.
        std::vector<std::uint64_t> positions;
        for (const IndexProblem& p : index.problems) positions.push_back(p.position);
        std::vector<std::uint64_t> sorted = positions;
        std::sort(sorted.begin(), sorted.end());
        const std::vector<std::uint64_t> lines = linesAt(file, sorted);
        for (std::size_t i = 0; i < index.problems.size(); ++i)
        {
          const IndexProblem& p = index.problems[i];
          const auto at = std::lower_bound(sorted.begin(), sorted.end(), positions[i]) - sorted.begin();
          problems.push_back({lines[static_cast<std::size_t>(at)], p.item_id, "index", p.text});
        }
      }
      std::stable_sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) { return a.line < b.line; });
      return problems;
    }

    struct ValidateOptions
    {
      std::vector<std::string> files;
      CommonOptions common;
    };

    int run(const ValidateOptions& o)
    {
      setQuiet(true); // the library's reading warnings are not what this reports
      int status = OK;
      nlohmann::json all = nlohmann::json::array();
      for (const std::string& file : o.files)
      {
        std::vector<Problem> problems;
        try
        {
          const std::string path = readablePath(file);
          requireInput(path);
          problems = validate(path);
        }
        catch (const Failure& e)
        {
          message(e.what());
          status = FAILURE;
          if (o.common.json) all.push_back({{"file", file}, {"error", e.what()}});
          continue;
        }
        catch (const std::exception& e)
        {
          const Failure failure = readFailure(file, e);
          message(failure.what());
          status = FAILURE;
          if (o.common.json) all.push_back({{"file", file}, {"error", failure.what()}});
          continue;
        }
        // A file that could not be read (3) outweighs one with problems (1): the run is to be retried.
        if (!problems.empty() && status == OK) status = PROBLEMS;
        std::map<std::string, std::size_t> by_check;
        for (const Problem& p : problems) ++by_check[p.check];
        if (o.common.json)
        {
          nlohmann::json j;
          j["file"] = file;
          j["valid"] = problems.empty();
          nlohmann::json list = nlohmann::json::array();
          for (const Problem& p : problems)
            list.push_back({{"line", p.line}, {"item", p.item}, {"check", p.check}, {"message", p.text}});
          j["problems"] = list;
          j["problems_per_check"] = by_check;
          all.push_back(j);
          continue;
        }
        std::string out;
        // A fault repeated through the file is shown a few times, then counted.
        struct Repeats
        {
          std::size_t seen = 0;
          std::string example;
        };
        std::map<std::string, Repeats> kinds;
        std::vector<const Repeats*> counted;
        for (const Problem& p : problems)
        {
          std::string line = file + ":" + std::to_string(p.line) + ": ";
          if (!p.item.empty()) line += "[" + p.item + "] ";
          line += p.check + ": " + p.text;
          for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
          // Names and values come from the file: nothing in them may act on the terminal.
          line = Log::escapeControls(line);
          Repeats& kind = kinds[p.check + ": " + Log::messageKind(p.text)];
          if (++kind.seen <= Log::RepeatLimit::kShown) out += line + "\n";
          else if (kind.seen == Log::RepeatLimit::kShown + 1)
          {
            kind.example = line;
            counted.push_back(&kind);
          }
        }
        for (const Repeats* kind : counted)
          out += file + ": and " + Log::groupedCount(kind->seen - Log::RepeatLimit::kShown) + " more like this: " +
                 kind->example + "\n";
        if (problems.empty())
        {
          if (!o.common.quiet) out += file + ": valid\n";
        }
        else
        {
          out += file + ": " + std::to_string(problems.size()) + (problems.size() == 1 ? " problem (" : " problems (");
          bool first = true;
          for (const auto& [check, n] : by_check)
          {
            out += (first ? "" : ", ") + check + " " + std::to_string(n);
            first = false;
          }
          out += ")\n";
        }
        std::cout << out;
      }
      // Bytes that are not UTF-8 (a document mislabelled) become U+FFFD rather than end the report.
      if (o.common.json) std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
      return status;
    }
  }

  Subcommand addValidate(CLI::App& parent)
  {
    auto o = std::make_shared<ValidateOptions>();
    CLI::App* app = parent.add_subcommand(
      "validate", "Check mzML files: well-formedness, the schema's structure, version, CV terms and units, mapping "
                  "rules, references, array lengths, index offsets and checksum. One line per problem; status 1 when "
                  "anything is wrong.");
    app->add_option("FILE", o->files, "mzML files (.mzML or .mzML.gz; - for standard input)")->required();
    addCommonOptions(*app, o->common, "no line for a valid file: only the problems and their summary",
                     "print the problems as one JSON array (one object per file; a file that cannot be "
                     "read is an object with \"file\" and \"error\")");
    app->footer(helpFooter({"varnel validate run.mzML", "varnel validate --json runs/*.mzML > report.json"}));
    return {app, [o] { return run(*o); }};
  }
}
