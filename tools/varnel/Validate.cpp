// varnel validate FILE...: the checks a lab runs before submitting data. Well-formedness and the
// structure of the PSI mzML 1.1.0 schema (Xerces-C's schema validator over the installed XSDs),
// the version, every CV term (known, not obsolete, its current name, the type of its value, its
// unit), the mapping rules (allowed, required, repeatable), ids and references, array lengths
// against the decoded arrays, the offset index and the SHA-1 checksum. Each finding is an error or
// a warning (kChecks below).
// A plain file is checked on the workers: each takes documents made of the file's header and a run
// of its items (ValidatePieces.h), and what spans the document (ids, references, the schema's
// keys, list counts) is checked once from what the pieces collect, to the same findings in the same
// order as one parse of the whole file, which remains for compressed input and documents the cut
// cannot take.
#include "Common.h"
#include "MzMLScan.h"
#include "Subcommands.h"
#include "ValidatePieces.h"
#include "ValidateSchema.h"
#include "ValidateValues.h"

#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/FORMAT/HANDLERS/BinaryTextDiverter.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/WorkerPool.h>
#include <varnel/core/cv/CVMappingFile.h>
#include <varnel/core/cv/CVMappings.h>
#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/cv/SemanticValidator.h>
#include <varnel/core/system/File.h>
#include <varnel/core/xml/SafeSAX2Reader.h>
#include <varnel/core/xml/StringManager.h>
#include <varnel/core/xml/XMLHandler.h>

#include <nlohmann/json.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <future>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace Varnel::Cli
{
  namespace
  {
    enum class Severity
    {
      Error,
      Warning
    };

    const char* severityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

    struct Problem
    {
      std::uint64_t line = 0;
      std::string item; ///< spectrum or chromatogram id, when inside one
      std::string check;
      std::string text;
      Severity severity = Severity::Error;
    };

    /// What is checked, and how grave a finding is: the table of the help text and the README.
    struct CheckRow
    {
      const char* check;
      const char* errors;
      const char* warnings;
    };

    const CheckRow kChecks[] = {
      {"well-formed", "not well-formed XML (stops the file, at the line of the first fault)", ""},
      {"schema", "what the PSI mzML 1.1.0 schema does not allow: elements, their order, attributes, value types, id patterns, ids used twice", ""},
      {"version", "an empty or damaged version; an mzML older than 1.1 (stops the file)", "a version that is no release (1.1.0)"},
      {"cv", "an unknown accession; a value not of the term's type (an array kind, a child of MS:1000513, may have an empty value, as every writer does); a cvRef that names no <cv>",
       "a name other than the vocabulary's current one (files keep the names of their release); an obsolete term; terms of a vocabulary Varnel does not ship (once per vocabulary, \"not checked\")"},
      {"units", "a unit missing where the term needs one (a time, an m/z); a unit not of the term; an unknown unit",
       "an intensity without its unit; a unit name other than the current one"},
      {"mapping", "a term the mapping rules do not allow there; a term a MUST rule requires missing; a term the rules allow once, repeated",
       "a term a SHOULD rule asks for missing"},
      {"consistency", "\"ms level\" against the spectrum type (\"MS1 spectrum\" with level 2, \"MSn spectrum\" with level 1)", ""},
      {"reference", "a reference that names nothing; a spectrum or chromatogram id used twice, or equal to another id of the document", ""},
      {"position", "an index attribute other than the item's position", ""},
      {"count", "", "a count attribute other than the number of elements listed"},
      {"arrays", "arrayLength/defaultArrayLength or encodedLength against the decoded array", ""},
      {"index", "an offset, the indexListOffset or the SHA-1 checksum wrong; an item missing from the index",
       "an indexListOffset on the blanks before <indexList>"},
    };

    // ------------------------------------------------------------------ helpers

    // Called for every name and value of the document: the library's converter, with its ASCII
    // fast path (a transcoder made per call would be most of the handler's time).
    std::string utf8(const XMLCh* text, XMLSize_t length)
    {
      if (text == nullptr) return std::string();
      return Internal::StringManager::toString(text, length);
    }

    std::string utf8(const XMLCh* text) { return text == nullptr ? std::string() : utf8(text, xercesc::XMLString::stringLen(text)); }

    // True when the whole string is digits that fit 64 bits. "12a" fails because parsing stops
    // before the end, "-1" because an unsigned parse takes no sign, and 18446744073709551616
    // because it overflows. Blanks are not accepted either, so callers trim first.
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
      // A string of nothing but blanks has no first character to start from. Without this return,
      // substr would be called with npos and throw.
      if (a == std::string::npos) return {};
      return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
    }

    /// As for every other document the library reads.
    constexpr XMLSize_t kEntityExpansionLimit = 10000;

    const char* const kDivertedMark = "'divertedText'";
    const char* const kMzMLNamespace = "http://psi.hupo.org/ms/mzml";
    const char* const kArrayKind = "MS:1000513";   ///< binary data array: its children name an array
    const char* const kMsLevel = "MS:1000511";
    const char* const kIntensityUnit = "MS:1000043";
    const char* const kMS1Spectrum = "MS:1000579";
    const char* const kMSnSpectrum = "MS:1000580";

    // ------------------------------------------------------------------ the handler

    struct Term
    {
      std::string accession, name, value, unit_accession, unit_name, cv_ref, unit_cv_ref;
      bool has_unit = false;
      std::uint64_t line = 0;
    };

    struct Open
    {
      std::string name;
      std::uint64_t line = 0;
      std::map<std::string, std::uint64_t> child_counts;
      std::vector<String> accessions; ///< terms of this element (also through groups), in order
      std::string ms_level;           ///< the value of "ms level", when given
      std::optional<std::string> count; ///< the count attribute, when a number
      std::string path;
      std::string term_path; ///< the mapping rules' path of its terms, once one is met
    };

    // A reference to be resolved after parsing. `kind` is the sort of element it must name, `what`
    // the attribute it came from. `item` is copied when it is read, because the current spectrum
    // has changed by the time finish() reports it.
    struct Reference
    {
      std::string kind, id, what, item;
      std::uint64_t line;
    };

    struct ArrayState
    {
      Internal::BinaryArrayEncoding::Encoding encoding;
      bool has_length = false, has_encoded_length = false;
      std::uint64_t length = 0, encoded_length = 0, line = 0;
    };

    // Elements whose id attribute is an id of the document (xs:ID in the schema, and the items).
    const std::unordered_set<std::string> kIdentified = {
      "cv", "referenceableParamGroup", "sourceFile", "sample", "software", "scanSettings", "instrumentConfiguration",
      "dataProcessing", "run", "spectrum", "chromatogram"};
    const std::unordered_set<std::string> kItems = {"spectrum", "chromatogram"};
    const std::unordered_set<std::string> kParams = {"cvParam", "userParam", "referenceableParamGroupRef"};

    /// What a piece of a cut document hands on to the checks across the whole document.
    struct PieceFacts
    {
      struct Id
      {
        std::string kind, value;
        std::uint64_t line, slot;
        bool keyed; ///< where the schema keys the ids of its kind
      };
      struct ListCount
      {
        std::string list;
        std::optional<std::string> count;
        std::uint64_t held, line, slot;
      };
      struct KeyRef
      {
        const char* constraint;
        const char* key; ///< the kind of element it names
        std::string value;
        std::uint64_t line;
      };
      std::vector<Id> ids;
      std::vector<ListCount> lists;
      std::vector<KeyRef> keyrefs;
      /// Findings (by index) the document reports once, at the first: the key of each
      std::map<std::size_t, std::string> once;
      std::vector<std::pair<std::string, std::uint64_t>> undeclared; ///< IDREFs the parser found no ID for, at the end
      std::uint64_t mzml_end_line = 0, mzml_end_slot = 0;
      std::string root;
      bool keyless = false; ///< an element the schema keys has no id: the parser says how
      // Where the piece is in the document.
      bool spectra = true, spectra_cut = false, chromatograms_cut = false;
      std::uint64_t first_position = 0;
    };

    /// The schema's key references (its xs:keyref): they name ids of the whole document, which a
    /// piece does not hold, so they are checked once from what the pieces collect. An empty path:
    /// anywhere in <mzML>.
    struct KeyRefRule
    {
      const char* element;
      const char* attribute;
      const char* constraint;
      const char* key;
      const char* path;
    };
    const KeyRefRule kKeyRefs[] = {
      {"precursor", "spectrumRef", "precursor spectrumRef", "spectrum", "/mzML/run/spectrumList/spectrum/precursorList/precursor"},
      {"scan", "spectrumRef", "scan spectrumRef", "spectrum", "/mzML/run/spectrumList/spectrum/scanList/scan"},
      {"precursor", "sourceFileRef", "sourceFileRef", "sourceFile", ""},
      {"scan", "sourceFileRef", "sourceFileRef", "sourceFile", ""},
      {"run", "sampleRef", "sampleRef", "sample", "/mzML/run"},
      {"processingMethod", "softwareRef", "softwareRef", "software", ""},
      {"spectrumList", "defaultDataProcessingRef", "defaultDataProcessingRef", "dataProcessing", "/mzML/run/spectrumList"},
      {"chromatogramList", "defaultDataProcessingRef", "defaultDataProcessingRef", "dataProcessing", "/mzML/run/chromatogramList"},
      {"spectrum", "dataProcessingRef", "dataProcessingRef", "dataProcessing", ""},
      {"chromatogram", "dataProcessingRef", "dataProcessingRef", "dataProcessing", ""},
      {"binaryDataArray", "dataProcessingRef", "dataProcessingRef", "dataProcessing", ""},
      {"cvParam", "cvRef", "cvRef", "cv", ""},
      {"cvParam", "unitCvRef", "unitCvRef", "cv", ""},
      {"userParam", "unitCvRef", "unitCvRef", "cv", ""},
      {"referenceableParamGroupRef", "ref", "referenceableParamGroupRef", "referenceableParamGroup", ""},
      {"spectrumList", "defaultInstrumentConfigurationRef", "defaultInstrumentConfigurationRef", "instrumentConfiguration", "/mzML/run/spectrumList"},
      {"chromatogramList", "defaultInstrumentConfigurationRef", "defaultInstrumentConfigurationRef", "instrumentConfiguration", "/mzML/run/chromatogramList"},
      {"scan", "instrumentConfigurationRef", "instrumentConfigurationRef", "instrumentConfiguration", ""},
    };
    /// Where the schema keys the ids of each kind (its xs:key), all in the scope of <mzML>.
    const std::unordered_map<std::string, std::string> kKeyPaths = {
      {"cv", "/mzML/cvList/cv"},
      {"sourceFile", "/mzML/fileDescription/sourceFileList/sourceFile"},
      {"referenceableParamGroup", "/mzML/referenceableParamGroupList/referenceableParamGroup"},
      {"sample", "/mzML/sampleList/sample"},
      {"instrumentConfiguration", "/mzML/instrumentConfigurationList/instrumentConfiguration"},
      {"dataProcessing", "/mzML/dataProcessingList/dataProcessing"},
      {"software", "/mzML/softwareList/software"},
      {"scanSettings", "/mzML/scanSettingsList/scanSettings"},
      {"spectrum", "/mzML/run/spectrumList/spectrum"},
      {"chromatogram", "/mzML/run/chromatogramList/chromatogram"},
    };
    const char* const kKeyNotFound = "identity constraint key for element 'mzML' not found";
    const char* const kUndeclared = "is referenced but was never declared";

    class Validator : public Internal::XMLHandler
    {
    public:
      Validator(const std::string& file, const ControlledVocabulary& cv, const Internal::SemanticValidator& semantic,
                const CVMappings& mappings, std::vector<Problem>& problems) :
        Internal::XMLHandler(file, "1.1.0"), cv_(cv), semantic_(semantic), problems_(problems)
      {
        for (const CVMappingRule& rule : mappings.getMappingRules())
        {
          if (rule.getRequirementLevel() != CVMappingRule::MAY) required_by_scope_[rule.getScopePath()].push_back(&rule);
        }
      }

      /// The document's bytes as the library reads them (a .gz file inflated as it goes), with
      /// the array text taken aside: the parser and the schema need not scan it, the array check
      /// reads it from there.
      std::unique_ptr<xercesc::InputSource> source(const std::string& path) { return diverter_.source(inputSource_(String(path))); }
      /// The same for a piece in memory, which must outlive the source.
      std::unique_ptr<xercesc::InputSource> pieceSource(const std::string& document) { return diverter_.source(document); }

      /// Checks a piece of a cut document: what only the whole document can tell goes to `facts`.
      void inPiece(PieceFacts& facts) { piece_ = &facts; }

      // The parser hands this over before the document starts. It is good only while parsing runs,
      // which is why findings copy the line number.
      void setDocumentLocator(const xercesc::Locator* const locator) override { locator_ = locator; }

      void fatalError(const xercesc::SAXParseException& e) override
      {
        add(static_cast<std::uint64_t>(e.getLineNumber()), "well-formed", "not well-formed XML: " + utf8(e.getMessage()));
        well_formed_ = false;
        throw EndParsingSoftly(__FILE__, __LINE__, "fatalError");
      }
      void error(const xercesc::SAXParseException& e) override
      {
        const std::string text = utf8(e.getMessage());
        // The mark the diverter leaves in place of the text is not the document's.
        if (text.find(kDivertedMark) != std::string::npos) return;
        if (piece_ != nullptr && text == kKeyNotFound) return; // checked across the pieces
        if (piece_ != nullptr && text.find(kUndeclared) != std::string::npos)
        {
          piece_->undeclared.emplace_back(text, static_cast<std::uint64_t>(e.getLineNumber()));
          return;
        }
        add(static_cast<std::uint64_t>(e.getLineNumber()), "schema", text);
      }
      void warning(const xercesc::SAXParseException&) override {}

      void startElement(const XMLCh* uri, const XMLCh* local, const XMLCh*, const xercesc::Attributes& attributes) override
      {
        const std::uint64_t line = here();
        const std::string name = utf8(local);
        attributes_ = &attributes;

        if (stack_.empty()) startRoot(name, utf8(uri), line);
        else ++stack_.back().child_counts[name];
        Open open;
        open.name = name;
        open.line = line;
        // Mapping rules name paths from <mzML>, also in an indexed document.
        if (name != "indexedmzML") open.path = (stack_.empty() ? std::string() : stack_.back().path) + "/" + name;
        stack_.push_back(std::move(open));
        handleStart(name, line);
      }

      void endElement(const XMLCh*, const XMLCh*, const XMLCh*) override
      {
        if (stack_.empty()) return;
        Open& open = stack_.back();
        if (piece_ != nullptr && open.name == "mzML")
        {
          piece_->mzml_end_line = here();
          piece_->mzml_end_slot = problems_.size();
        }
        handleEnd(open);
        checkCount(open);
        checkRequiredTerms(open);
        checkRepeats(open);
        if (open.name == "spectrum") checkMsLevel(open);
        stack_.pop_back();
      }

      void characters(const XMLCh* chars, const XMLSize_t length) override
      {
        if (!in_binary_ && !in_index_list_offset_) return;
        // Base64 and digits are ASCII: anything else stands as '?', which no decoder takes.
        const std::size_t at = text_.size();
        text_.resize(at + length);
        for (XMLSize_t i = 0; i < length; ++i) text_[at + i] = chars[i] < 0x80 ? static_cast<char>(chars[i]) : '?';
      }

      void finish()
      {
        // After an early stop many ids were not reached, and references to them would be reported
        // wrongly.
        if (!well_formed_ || old_version_) return;
        // References, now that every id is known.
        for (const Reference& r : references_)
        {
          // Indexing creates an empty set for a kind with no ids at all, so a reference to it is
          // reported like any other unknown one.
          const auto& known = ids_[r.kind];
          if (!known.count(r.id))
            problems_.push_back({r.line, r.item, "reference", r.what + " '" + r.id + "' names no " + r.kind + " of the file"});
        }
      }

      bool wellFormed() const { return well_formed_; }
      /// Why the file cannot be checked, when its arrays are kept elsewhere.
      const std::string& external() const { return external_; }
      bool oldVersion() const { return old_version_; }
      /// The text of <indexListOffset> and its line, when the document has one.
      const std::optional<std::string>& indexListOffset() const { return index_list_offset_; }
      std::uint64_t indexListOffsetLine() const { return index_list_offset_line_; }
      const std::vector<Reference>& references() const { return references_; }

    private:
      std::uint64_t here() const { return locator_ != nullptr ? static_cast<std::uint64_t>(locator_->getLineNumber()) : 0; }

      void add(std::uint64_t line, const std::string& check, const std::string& text, Severity severity = Severity::Error)
      {
        problems_.push_back({line, item_, check, text, severity});
      }
      void warn(std::uint64_t line, const std::string& check, const std::string& text) { add(line, check, text, Severity::Warning); }

      std::optional<std::string> attr(const char* name) const
      {
        // A few attributes per element: a look through them costs less than a table of them.
        for (XMLSize_t i = 0; i < attributes_->getLength(); ++i)
        {
          const XMLCh* q = attributes_->getQName(i);
          std::size_t k = 0;
          while (name[k] != '\0' && q[k] == static_cast<unsigned char>(name[k])) ++k;
          if (name[k] == '\0' && q[k] == 0) return utf8(attributes_->getValue(i));
        }
        return std::nullopt;
      }

      void startRoot(const std::string& name, const std::string& uri, std::uint64_t line)
      {
        if (piece_ != nullptr) piece_->root = name;
        if (name != "mzML" && name != "indexedmzML")
          add(line, "schema", "the document element is <" + name + ">, not <mzML> or <indexedmzML>");
        else if (uri != kMzMLNamespace)
          add(line, "schema", "the document element is not in the mzML namespace " + std::string(kMzMLNamespace));
      }

      // ---- version

      void checkVersion(std::uint64_t line)
      {
        const std::string version = attr("version").value_or("");
        static const std::regex number("([0-9]+)\\.([0-9]+)(\\.[0-9]+)?");
        std::smatch m;
        if (!std::regex_match(version, m, number))
        {
          // The reader goes by the elements, not the version: so does every other check.
          add(line, "version", "mzML version '" + version + "' is no version number (checked as 1.1.0)");
          return;
        }
        const std::pair<long, long> given(std::stol(m[1].str()), std::stol(m[2].str()));
        if (given < std::pair<long, long>(1, 1))
        {
          // Everything else differs before 1.1; one line says why the file is not valid.
          add(line, "version", "mzML version '" + version + "': only mzML 1.1 is valid here (nothing else was checked)");
          old_version_ = true;
          throw EndParsingSoftly(__FILE__, __LINE__, "checkVersion");
        }
        if (given > std::pair<long, long>(1, 1))
          add(line, "version", "mzML version '" + version + "' is no version of mzML 1.1 (checked as 1.1.0)");
        else if (version != "1.1.0")
          warn(line, "version", "mzML version '" + version + "' is not a released version (1.1.0)");
      }

      // ---- counts and positions

      /// Whether the items of this list are spread over pieces.
      bool cutList(const std::string& name) const
      {
        return piece_ != nullptr && ((name == "spectrumList" && piece_->spectra_cut) || (name == "chromatogramList" && piece_->chromatograms_cut));
      }

      void checkCount(const Open& open)
      {
        if (!open.count && !cutList(open.name)) return;
        std::uint64_t n = 0;
        for (const auto& [child, k] : open.child_counts)
          if (!kParams.count(child)) n += k;
        if (cutList(open.name))
        {
          piece_->lists.push_back({open.name, open.count, n, open.line, problems_.size()});
          return;
        }
        if (std::to_string(n) != *open.count)
          warn(open.line, "count", "<" + open.name + "> says count=\"" + *open.count + "\" but holds " + std::to_string(n));
      }

      // ---- CV terms

      bool checkable(const std::string& accession, std::uint64_t line)
      {
        const std::string prefix = accession.substr(0, accession.find(':'));
        if (std::find(cv_.getNames().begin(), cv_.getNames().end(), prefix) != cv_.getNames().end()) return true;
        if (unchecked_.insert(prefix).second)
        {
          warn(line, "cv", "terms of the vocabulary '" + prefix + "' are not checked (not shipped with Varnel), from " + accession + " on");
          if (piece_ != nullptr) piece_->once[problems_.size() - 1] = prefix;
        }
        return false;
      }

      void checkTerm(const Term& t)
      {
        if (!cv_ids_.count(t.cv_ref)) add(t.line, "cv", "cvRef '" + t.cv_ref + "' of " + t.accession + " names no <cv> of the cvList");
        if (!checkable(t.accession, t.line)) return;
        const ControlledVocabulary::CVTerm* term = cv_.findTerm(t.accession);
        if (term == nullptr)
        {
          add(t.line, "cv", "unknown term " + t.accession + " ('" + t.name + "')");
          return;
        }
        if (term->obsolete) warn(t.line, "cv", "obsolete term " + t.accession + " ('" + term->name + "')");
        // A file keeps the names of the release it was written with.
        if (t.name != term->name) warn(t.line, "cv", "the name of " + t.accession + " is '" + term->name + "', not '" + t.name + "'");
        checkValue(t, *term);
        if (t.has_unit) checkUnit(t, *term);
        else if (!term->units.empty() && (!trimmed(t.value).empty() || cv_.isChildOf(t.accession, kArrayKind)))
          add(t.line, "units", t.accession + " ('" + term->name + "') needs a unit, such as " + unitNames(*term), missingUnitSeverity(*term));
      }

      // An intensity without its unit is read as the counts of the file, as writers have long
      // left it; a time or an m/z without one means nothing.
      Severity missingUnitSeverity(const ControlledVocabulary::CVTerm& term) const
      {
        const bool intensity =
          std::any_of(term.units.begin(), term.units.end(), [&](const String& u) { return cv_.isChildOf(u, kIntensityUnit); });
        return intensity ? Severity::Warning : Severity::Error;
      }

      void checkValue(const Term& t, const ControlledVocabulary::CVTerm& term)
      {
        if (term.value_type.empty()) return;
        // Every writer leaves the value of an array's kind empty.
        if (trimmed(t.value).empty() && cv_.isChildOf(t.accession, kArrayKind)) return;
        if (!valueHasType(t.value, term.value_type))
          add(t.line, "cv", t.accession + " ('" + term.name + "') needs a value of type " + term.value_type + ", not '" + t.value + "'");
      }

      std::string unitNames(const ControlledVocabulary::CVTerm& term) const
      {
        std::string names;
        for (const String& u : term.units)
        {
          const ControlledVocabulary::CVTerm* unit = cv_.findTerm(u);
          names += (names.empty() ? "" : ", ") + u + (unit != nullptr ? " ('" + unit->name + "')" : std::string());
        }
        return names;
      }

      void checkUnit(const Term& t, const ControlledVocabulary::CVTerm& term)
      {
        if (!t.unit_cv_ref.empty() && !cv_ids_.count(t.unit_cv_ref))
          add(t.line, "cv", "unitCvRef '" + t.unit_cv_ref + "' of " + t.accession + " names no <cv> of the cvList");
        if (!checkable(t.unit_accession, t.line)) return;
        const ControlledVocabulary::CVTerm* unit = cv_.findTerm(t.unit_accession);
        if (unit == nullptr)
        {
          add(t.line, "units", "unknown unit " + t.unit_accession + " of " + t.accession);
          return;
        }
        if (!t.unit_name.empty() && t.unit_name != unit->name)
          warn(t.line, "units", "the name of unit " + t.unit_accession + " is '" + unit->name + "', not '" + t.unit_name + "'");
        if (!term.units.empty() && !term.units.count(t.unit_accession))
          add(t.line, "units", "unit " + t.unit_accession + " ('" + unit->name + "') is not a unit of " + t.accession + " ('" + term.name + "')");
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
        element.accessions.push_back(t.accession);
        if (t.accession == kMsLevel) element.ms_level = trimmed(t.value);
        // Encoding terms describe the array.
        if (element.name == "binaryDataArray") Internal::BinaryArrayEncoding::applyTerm(array_.encoding, t.accession);
        if (element.term_path.empty()) element.term_path = element.path + "/cvParam/@accession";
        const std::string& path = element.term_path;
        if (semantic_.rulesAt(path).empty() || !checkable(t.accession, line)) return;
        Internal::SemanticValidator::CVTerm term;
        term.accession = t.accession;
        term.name = t.name;
        if (!semantic_.locateTerm(path, term))
          add(line, "mapping", t.accession + " ('" + t.name + "') is not allowed in <" + element.name + "> by the mapping rules");
      }

      bool satisfies(const Open& open, const CVMappingTerm& rule_term) const
      {
        return std::any_of(open.accessions.begin(), open.accessions.end(), [&](const String& a) { return semantic_.meets(rule_term, a); });
      }

      void checkRequiredTerms(const Open& open)
      {
        auto it = required_by_scope_.find(open.path);
        if (it == required_by_scope_.end()) return;
        for (const CVMappingRule* rule : it->second)
        {
          const Severity severity = rule->getRequirementLevel() == CVMappingRule::MUST ? Severity::Error : Severity::Warning;
          std::vector<std::string> missing;
          int met = 0;
          for (const CVMappingTerm& t : rule->getCVTerms())
          {
            if (satisfies(open, t)) ++met;
            else missing.push_back("'" + t.getTermName() + "' (" + t.getAccession() + ")");
          }
          const auto logic = rule->getCombinationsLogic();
          const std::size_t n = rule->getCVTerms().size();
          const std::string rule_id = "'" + std::string(rule->getIdentifier()) + "'";
          if (logic == CVMappingRule::AND && met != static_cast<int>(n))
          {
            for (const std::string& m : missing) add(open.line, "mapping", "<" + open.name + "> lacks a term " + m + " that the mapping rules require", severity);
          }
          else if (logic == CVMappingRule::OR && met == 0)
            add(open.line, "mapping", "<" + open.name + "> lacks every term of mapping rule " + rule_id, severity);
          else if (logic == CVMappingRule::XOR && met != 1)
            add(open.line, "mapping", "<" + open.name + "> needs exactly one term of mapping rule " + rule_id, severity);
        }
      }

      void checkRepeats(const Open& open)
      {
        if (open.accessions.size() < 2) return; // nothing repeated
        for (const auto& r : semantic_.repeatedTerms(open.path + "/cvParam/@accession", open.accessions))
        {
          std::string found;
          for (const String& a : r.accessions) found += (found.empty() ? "" : ", ") + a;
          add(open.line, "mapping", "<" + open.name + "> has " + std::to_string(r.accessions.size()) + " terms of '" + r.term->getTermName() +
                                      "' (" + found + "), which the mapping rules allow once");
        }
      }

      void checkMsLevel(const Open& open)
      {
        if (open.ms_level.empty()) return;
        const auto has = [&](const char* a) { return std::find(open.accessions.begin(), open.accessions.end(), a) != open.accessions.end(); };
        if (has(kMS1Spectrum) && open.ms_level != "1")
          add(open.line, "consistency", "\"ms level\" " + open.ms_level + " in a spectrum typed \"MS1 spectrum\" (" + std::string(kMS1Spectrum) + ")");
        else if (has(kMSnSpectrum) && open.ms_level == "1")
          add(open.line, "consistency", "\"ms level\" 1 in a spectrum typed \"MSn spectrum\" (" + std::string(kMSnSpectrum) + ")");
      }

      // ---- element handling

      void id(const std::string& kind, std::uint64_t line)
      {
        auto v = attr("id");
        if (piece_ != nullptr && !v && keyed(kind)) piece_->keyless = true;
        if (!v) return;
        ids_[kind].insert(*v);
        if (piece_ != nullptr)
        {
          // Ids are unique in the whole document: checked across the pieces.
          piece_->ids.push_back({kind, *v, line, problems_.size(), keyed(kind)});
          if (keyed(kind)) keys_[kind].insert(*v);
          return;
        }
        const auto [it, fresh] = id_kinds_.emplace(*v, std::make_pair(kind, line));
        // The schema makes the ids of all but the items xs:ID, and reports those twice itself.
        const std::string& first = it->second.first;
        if (fresh || (!kItems.count(kind) && !kItems.count(first))) return;
        if (first == kind) add(line, "reference", "the " + kind + " id '" + *v + "' is used twice");
        else
          add(line, "reference", "the " + kind + " id '" + *v + "' is the id of the <" + first + "> on line " +
                                   std::to_string(it->second.second) + " too: ids are unique in a document");
      }

      bool keyed(const std::string& kind) const
      {
        const auto it = kKeyPaths.find(kind);
        return it != kKeyPaths.end() && it->second == stack_.back().path;
      }

      // Queues the reference instead of resolving it, since its target may come later in the file.
      // An attribute that is absent queues nothing; if it was required, checkAttributes has
      // reported it.
      void ref(const char* attribute, const std::string& kind, std::uint64_t line)
      {
        if (auto v = attr(attribute)) references_.push_back({kind, *v, std::string(attribute), item_, line});
      }

      void readTerm(const std::string& parent, std::uint64_t line)
      {
        Term t;
        t.accession = attr("accession").value_or("");
        t.name = attr("name").value_or("");
        t.value = attr("value").value_or("");
        t.cv_ref = attr("cvRef").value_or("");
        t.unit_accession = attr("unitAccession").value_or("");
        t.has_unit = !t.unit_accession.empty();
        t.unit_name = attr("unitName").value_or("");
        t.unit_cv_ref = attr("unitCvRef").value_or("");
        t.line = line;
        checkTerm(t);
        if (parent == "referenceableParamGroup") groups_[current_group_].push_back(t);
        else if (stack_.size() > 1) termAt(stack_[stack_.size() - 2], t, line);
      }

      void readGroupRef(std::uint64_t line)
      {
        const std::string group = attr("ref").value_or("");
        auto it = groups_.find(group);
        if (it == groups_.end()) add(line, "reference", "referenceableParamGroupRef '" + group + "' names no referenceableParamGroup before it");
        else if (stack_.size() > 1)
          for (const Term& t : it->second) termAt(stack_[stack_.size() - 2], t, line);
      }

      void startItem(const std::string& name, std::uint64_t line)
      {
        item_ = attr("id").value_or("");
        ref("dataProcessingRef", "dataProcessing", line);
        ref("sourceFileRef", "sourceFile", line);
        default_length_ = 0;
        const std::string dal = trimmed(attr("defaultArrayLength").value_or(""));
        std::from_chars(dal.data(), dal.data() + dal.size(), default_length_);
        const std::string index = trimmed(attr("index").value_or(""));
        if (isNonNegativeInteger(index) && index != std::to_string(item_position_))
          add(line, "position", "<" + name + "> has index=\"" + index + "\" at position " + std::to_string(item_position_));
        ++item_position_;
      }

      void startArray(std::uint64_t line)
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

      // The references of each element: (attribute, kind of element it names).
      using Refs = std::vector<std::pair<const char*, const char*>>;
      const std::unordered_map<std::string, Refs>& referencesOf() const
      {
        static const std::unordered_map<std::string, Refs> table = {
          {"instrumentConfiguration", {{"scanSettingsRef", "scanSettings"}}},
          {"softwareRef", {{"ref", "software"}}},
          {"processingMethod", {{"softwareRef", "software"}}},
          {"sourceFileRef", {{"ref", "sourceFile"}}},
          {"run", {{"defaultInstrumentConfigurationRef", "instrumentConfiguration"}, {"defaultSourceFileRef", "sourceFile"}, {"sampleRef", "sample"}}},
          {"spectrumList", {{"defaultDataProcessingRef", "dataProcessing"}}},
          {"chromatogramList", {{"defaultDataProcessingRef", "dataProcessing"}}},
          {"scan", {{"sourceFileRef", "sourceFile"}, {"instrumentConfigurationRef", "instrumentConfiguration"}}},
          {"precursor", {{"sourceFileRef", "sourceFile"}}},
        };
        return table;
      }

      void keyRefs(const std::string& name, std::uint64_t line)
      {
        for (const KeyRefRule& rule : kKeyRefs)
        {
          if (name != rule.element || (*rule.path && stack_.back().path != rule.path)) continue;
          // An id the piece knows is an id of the document: only the others need the whole of it.
          if (auto v = attr(rule.attribute); v && !keys_[rule.key].count(*v)) piece_->keyrefs.push_back({rule.constraint, rule.key, *v, line});
        }
      }

      void handleStart(const std::string& name, std::uint64_t line)
      {
        const std::string parent = stack_.size() > 1 ? stack_[stack_.size() - 2].name : std::string();
        if (auto c = attr("count"); c && isNonNegativeInteger(trimmed(*c))) stack_.back().count = trimmed(*c);
        if (kIdentified.count(name)) id(name, line);
        if (auto it = referencesOf().find(name); it != referencesOf().end())
          for (const auto& [attribute, kind] : it->second) ref(attribute, kind, line);
        if (piece_ != nullptr) keyRefs(name, line);

        if (name == "mzML") checkVersion(line);
        else if (name == "cv")
        {
          if (auto v = attr("id")) cv_ids_.insert(*v);
        }
        else if (name == "cvParam") readTerm(parent, line);
        else if (name == "referenceableParamGroup") current_group_ = attr("id").value_or("");
        else if (name == "referenceableParamGroupRef") readGroupRef(line);
        else if (name == "spectrumList" || name == "chromatogramList")
          item_position_ = cutList(name) && piece_->spectra == (name == "spectrumList") ? piece_->first_position : 0;
        else if (name == "spectrum" || name == "chromatogram") startItem(name, line);
        else if (name == "scan" || name == "precursor")
        {
          // A spectrum of another file is named with its source file.
          if (!attr("sourceFileRef") && !attr("externalSpectrumID")) ref("spectrumRef", "spectrum", line);
        }
        else if (name == "binaryDataArray") startArray(line);
        else if (name == "binary")
        {
          in_binary_ = true;
          text_.clear();
          if (const XMLCh* id = attributes_->getValue(Internal::BinaryTextDiverter::attribute))
          {
            String taken;
            if (diverter_.take(id, taken)) text_ = std::move(taken);
          }
        }
        else if (name == "indexListOffset")
        {
          in_index_list_offset_ = true;
          index_list_offset_line_ = line;
          text_.clear();
        }
      }

      void handleEnd(Open& open)
      {
        if (open.name == "binary")
        {
          in_binary_ = false;
          checkArray(open.line);
        }
        else if (open.name == "indexListOffset")
        {
          in_index_list_offset_ = false;
          index_list_offset_ = trimmed(text_);
        }
        else if (open.name == "spectrum" || open.name == "chromatogram") item_.clear();
        else if (open.name == "referenceableParamGroup") current_group_.clear();
      }

      void checkArray(std::uint64_t line)
      {
        const std::string text = trimmed(text_);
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

      Internal::BinaryTextDiverter diverter_;
      const xercesc::Attributes* attributes_ = nullptr; ///< of the element being started
      const ControlledVocabulary& cv_;
      const Internal::SemanticValidator& semantic_;
      std::vector<Problem>& problems_;
      const xercesc::Locator* locator_ = nullptr;
      PieceFacts* piece_ = nullptr;
      bool well_formed_ = true;
      bool old_version_ = false;
      std::string external_;
      std::vector<Open> stack_;
      std::unordered_map<std::string, std::vector<const CVMappingRule*>> required_by_scope_;
      std::unordered_set<std::string> cv_ids_;
      std::set<std::string> unchecked_; ///< vocabularies reported as not checked
      std::map<std::string, std::vector<Term>> groups_;
      std::string current_group_;
      std::map<std::string, std::unordered_set<std::string>> ids_;
      std::map<std::string, std::unordered_set<std::string>> keys_; ///< ids where the schema keys them, in a piece
      /// every id -> the kind of its element and its line
      std::unordered_map<std::string, std::pair<std::string, std::uint64_t>> id_kinds_;
      std::vector<Reference> references_;
      std::string item_;
      std::uint64_t item_position_ = 0;
      std::uint64_t default_length_ = 0;
      ArrayState array_;
      bool in_binary_ = false, in_index_list_offset_ = false;
      std::string text_;
      std::optional<std::string> index_list_offset_;
      std::uint64_t index_list_offset_line_ = 0;
    };

    // The mapping rules and the validator over them, loaded once.
    struct Rules
    {
      // Members are initialised in the order they are declared, and `semantic` is built from
      // `mappings`. Swapping the two would hand it an object that does not exist yet.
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
      // Loaded on the first file and shared by the rest of the run. If loading throws, the static
      // stays uninitialised and the next call tries again; run() reports the failure for the file
      // at hand.
      static const Rules loaded;
      return loaded;
    }

    /// Runs the handler over the document with the schema validator on; a fault of the parser
    /// itself (not of the document) is a Failure.
    template <class Parse>
    void parseSafely(const std::string& file, const Parse& parse)
    {
      try
      {
        parse();
      }
      catch (const Internal::XMLHandler::EndParsingSoftly&)
      {
        // the handler has all it can check
      }
      catch (const xercesc::OutOfMemoryException&)
      {
        throw Failure("cannot validate '" + file + "': out of memory");
      }
      catch (const xercesc::XMLException& e)
      {
        throw Failure("cannot validate '" + file + "': " + utf8(e.getMessage()));
      }
      catch (const xercesc::SAXException& e)
      {
        throw Failure("cannot validate '" + file + "': " + utf8(e.getMessage()));
      }
    }

    /// A reader that checks against the schema, for one document after another.
    struct SchemaReader
    {
      Internal::SafeSAX2Reader safe;
      SchemaReader(const std::string& file, bool keys) : safe(file, kEntityExpansionLimit) { useMzMLSchema(safe.reader(), keys); }
      void parse(Validator& handler, const xercesc::InputSource& source)
      {
        xercesc::SAX2XMLReader& reader = safe.reader();
        reader.setContentHandler(&handler);
        reader.setErrorHandler(&handler);
        reader.parse(source);
      }
    };

    void parse(const std::string& file, Validator& handler)
    {
      Internal::XMLHandler::initializeParser();
      parseSafely(file, [&] {
        SchemaReader reader(file, true);
        const std::unique_ptr<xercesc::InputSource> source = handler.source(file);
        reader.parse(handler, *source);
      });
    }

    void addIndexProblems(const std::string& file, const IndexCheck& index, std::vector<Problem>& problems)
    {
      if (index.problems.empty()) return;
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

    /// The bytes of the document (inflated, for a .gz file) from `offset` on, at most `n`.
    std::string bytesAt(const std::string& file, std::uint64_t offset, unsigned n)
    {
      gzFile in = gzopen(file.c_str(), "rb");
      if (in == nullptr) return {};
      std::string bytes(n, '\0');
      int got = -1;
      if (gzseek(in, static_cast<z_off_t>(offset), SEEK_SET) == static_cast<z_off_t>(offset))
        got = gzread(in, bytes.data(), n);
      gzclose(in);
      bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      return bytes;
    }

    // The index check takes an offset on the blanks before <indexList> as right (readers cope, and
    // some writers do it): exact is <indexList itself.
    struct IndexListOffset
    {
      std::optional<std::string> text;
      std::uint64_t line = 0;
    };

    void checkIndexListOffset(const std::string& file, const IndexListOffset& given, const IndexCheck& index,
                              std::vector<Problem>& problems)
    {
      if (!index.indexed || !given.text) return;
      for (const IndexProblem& p : index.problems)
        if (p.text.find("indexListOffset") != std::string::npos) return;
      const std::string& text = *given.text;
      std::uint64_t offset = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), offset).ec != std::errc()) return;
      const std::string at = bytesAt(file, offset, 256);
      if (at.compare(0, 10, "<indexList") == 0) return;
      const std::size_t tag = at.find("<indexList");
      problems.push_back({given.line, "", "index",
                          "indexListOffset is " + text + ", on the blanks before <indexList>" +
                            (tag == std::string::npos ? std::string() : " at byte " + std::to_string(offset + tag)),
                          Severity::Warning});
    }

    // ------------------------------------------------------------------ in pieces

    /// What one piece found, and where its segments start among its lines.
    struct PieceRun
    {
      std::vector<Problem> problems;
      PieceFacts facts;
      std::vector<Reference> references;
      bool usable = false; ///< well-formed, mzML 1.1, its arrays in the file: else the file is checked whole
      IndexListOffset offset;
      std::vector<std::uint64_t> first_lines, newlines; ///< per segment
    };

    void runPiece(const std::string& file, SchemaReader& reader, std::string_view bytes, const PiecePlan& plan, const Piece& piece,
                  PieceRun& run)
    {
      run.facts.spectra = piece.spectra;
      run.facts.first_position = piece.first_position;
      run.facts.spectra_cut = plan.spectra_cut;
      run.facts.chromatograms_cut = plan.chromatograms_cut;
      std::uint64_t line = 1;
      for (const PieceSegment& s : piece.segments)
      {
        run.first_lines.push_back(line);
        run.newlines.push_back(static_cast<std::uint64_t>(std::count(bytes.data() + s.begin, bytes.data() + s.end, '\n')));
        line += run.newlines.back();
      }
      const std::string document = pieceDocument(bytes, piece);
      const Rules& r = rules();
      Validator handler(file, vocabulary(), r.semantic, r.mappings, run.problems);
      handler.inPiece(run.facts);
      parseSafely(file, [&] {
        const std::unique_ptr<xercesc::InputSource> source = handler.pieceSource(document);
        reader.parse(handler, *source);
      });
      run.usable = handler.wellFormed() && !handler.oldVersion() && handler.external().empty() && !run.facts.keyless;
      run.references = handler.references();
      run.offset = {handler.indexListOffset(), handler.indexListOffsetLine()};
    }

    /// A piece's lines as lines of the file.
    class PieceLines
    {
    public:
      PieceLines(const Piece& piece, const PieceRun& run, const std::map<std::uint64_t, std::uint64_t>& line_at) : piece_(piece), run_(run), line_at_(line_at) {}
      /// The file's line of a line of the piece, and whether the piece answers for it.
      std::pair<std::uint64_t, bool> operator()(std::uint64_t line) const
      {
        const auto& starts = run_.first_lines;
        std::size_t s = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), line) - starts.begin());
        s = s == 0 ? 0 : s - 1;
        const PieceSegment& segment = piece_.segments[s];
        return {line_at_.at(segment.begin) + (line < starts[s] ? 0 : line - starts[s]), segment.owned};
      }

    private:
      const Piece& piece_;
      const PieceRun& run_;
      const std::map<std::uint64_t, std::uint64_t>& line_at_;
    };

    /// A finding with its place in the serial order: the line, then findings of the parse before
    /// those of references, each in document order.
    struct Placed
    {
      Problem problem;
      int phase;
      std::uint64_t order;
      std::string once; ///< when set, only the document's first finding with this key is reported
    };

    /// The checks across the whole document, from what the pieces collected.
    class Merge
    {
    public:
      Merge(const PiecePlan& plan, const std::vector<PieceRun>& runs) : plan_(plan), runs_(runs)
      {
        std::map<std::uint64_t, std::uint64_t> newlines;
        for (std::size_t i = 0; i < runs.size(); ++i)
          for (std::size_t s = 0; s < plan.pieces[i].segments.size(); ++s) newlines[plan.pieces[i].segments[s].begin] = runs[i].newlines[s];
        std::uint64_t line = 1;
        for (const std::uint64_t bound : plan.bounds)
        {
          line_at_[bound] = line;
          line += newlines[bound];
        }
        for (std::size_t i = 0; i < runs.size(); ++i) lines_.emplace_back(plan.pieces[i], runs[i], line_at_);
      }

      /// The findings in the order a check of the whole document gives; nullopt when only that
      /// check can order them.
      std::optional<std::vector<Problem>> problems(IndexListOffset& offset)
      {
        for (std::size_t i = 0; i < runs_.size(); ++i)
        {
          const PieceRun& run = runs_[i];
          for (std::size_t j = 0; j < run.problems.size(); ++j)
            if (const auto [line, owned] = lines_[i](run.problems[j].line); owned)
            {
              place(run.problems[j], line, 0, 2 * j + 1);
              if (auto it = run.facts.once.find(j); it != run.facts.once.end()) placed_.back().once = it->second;
            }
          if (run.offset.text)
            if (const auto [line, owned] = lines_[i](run.offset.line); owned) offset = {run.offset.text, line};
        }
        checkIds();
        checkListCounts();
        checkKeyRefs();
        if (!undeclared()) return std::nullopt;
        checkReferences();
        std::stable_sort(placed_.begin(), placed_.end(), [](const Placed& a, const Placed& b) {
          return std::tie(a.problem.line, a.phase, a.order) < std::tie(b.problem.line, b.phase, b.order);
        });
        std::vector<Problem> out;
        std::set<std::string> once;
        for (Placed& p : placed_)
          if (p.once.empty() || once.insert(p.once).second) out.push_back(std::move(p.problem));
        return out;
      }

    private:
      void place(Problem p, std::uint64_t line, int phase, std::uint64_t order)
      {
        p.line = line;
        placed_.push_back({std::move(p), phase, order, {}});
      }

      template <class Record>
      std::vector<std::pair<std::size_t, const Record*>> owned(const std::vector<Record> PieceFacts::*member)
      {
        std::vector<std::pair<std::size_t, const Record*>> out;
        for (std::size_t i = 0; i < runs_.size(); ++i)
          for (const Record& r : runs_[i].facts.*member)
            if (lines_[i](r.line).second) out.emplace_back(i, &r);
        std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return fileLine(a) < fileLine(b); });
        return out;
      }
      template <class Record>
      std::uint64_t fileLine(const std::pair<std::size_t, const Record*>& r) const { return lines_[r.first](r.second->line).first; }

      void checkIds()
      {
        std::unordered_map<std::string, std::set<std::string>> items; ///< keyed item id -> its kinds
        std::unordered_map<std::string, std::pair<std::string, std::uint64_t>> kinds;
        const bool indexed = runs_.front().facts.root == "indexedmzML";
        for (const auto& [piece, id] : owned(&PieceFacts::ids))
        {
          const std::uint64_t line = fileLine(std::make_pair(piece, id));
          const std::uint64_t order = 2 * id->slot;
          ids_[id->kind].insert(id->value);
          if (id->keyed)
          {
            // The schema's keys, as its validator reports them: the items also under <indexedmzML>.
            const bool again = !keys_[id->kind].insert(id->value).second;
            if (kItems.count(id->kind))
            {
              std::set<std::string>& kinds_of = items[id->value];
              if (indexed && !kinds_of.empty())
                place({0, "", "schema", "element 'indexedmzML' declares duplicate identity constraint key values"}, line, 0, order);
              kinds_of.insert(id->kind);
            }
            if (again) place({0, "", "schema", "element 'mzML' declares duplicate identity constraint key values"}, line, 0, order);
          }
          const auto [it, fresh] = kinds.emplace(id->value, std::make_pair(id->kind, line));
          const std::string& first = it->second.first;
          if (fresh || (!kItems.count(id->kind) && !kItems.count(first))) continue;
          if (first == id->kind) place({0, "", "reference", "the " + id->kind + " id '" + id->value + "' is used twice"}, line, 0, order);
          else
            place({0, "", "reference", "the " + id->kind + " id '" + id->value + "' is the id of the <" + first + "> on line " +
                                         std::to_string(it->second.second) + " too: ids are unique in a document"},
                  line, 0, order);
        }
      }

      void checkListCounts()
      {
        std::map<std::string, std::uint64_t> held;
        for (const PieceRun& run : runs_)
          for (const PieceFacts::ListCount& c : run.facts.lists) held[c.list] += c.held;
        for (const auto& [piece, c] : owned(&PieceFacts::lists))
          if (c->count && std::to_string(held[c->list]) != *c->count)
            place({0, "", "count", "<" + c->list + "> says count=\"" + *c->count + "\" but holds " + std::to_string(held[c->list]), Severity::Warning},
                  fileLine(std::make_pair(piece, c)), 0, 2 * c->slot);
      }

      void checkKeyRefs()
      {
        std::set<std::pair<std::string, std::string>> missing;
        for (const auto& [piece, k] : owned(&PieceFacts::keyrefs))
          if (!keys_[k->key].count(k->value)) missing.emplace(k->constraint, k->value);
        if (missing.empty()) return;
        for (std::size_t i = 0; i < runs_.size(); ++i)
        {
          const PieceFacts& f = runs_[i].facts;
          if (const auto [line, is_owned] = lines_[i](f.mzml_end_line); f.mzml_end_line != 0 && is_owned)
          {
            for (std::size_t n = 0; n < missing.size(); ++n) place({0, "", "schema", kKeyNotFound}, line, 0, 2 * f.mzml_end_slot);
            return;
          }
        }
      }

      /// The IDREFs without an ID, which the parser gives at the document's end in an order of
      /// its own: false when more than one.
      bool undeclared()
      {
        std::optional<std::pair<std::string, std::uint64_t>> found;
        for (std::size_t i = 0; i < runs_.size(); ++i)
          for (const auto& [text, line] : runs_[i].facts.undeclared)
          {
            if (found && found->first != text) return false;
            if (!found) found.emplace(text, lines_[i](line).first);
          }
        if (found) place({0, "", "schema", found->first}, found->second, 0, std::numeric_limits<std::uint64_t>::max());
        return true;
      }

      void checkReferences()
      {
        std::vector<std::pair<std::uint64_t, const Reference*>> refs;
        for (std::size_t i = 0; i < runs_.size(); ++i)
          for (const Reference& r : runs_[i].references)
            if (const auto [line, is_owned] = lines_[i](r.line); is_owned) refs.emplace_back(line, &r);
        std::stable_sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::uint64_t order = 0;
        for (const auto& [line, r] : refs)
          if (!ids_[r->kind].count(r->id)) place({0, r->item, "reference", r->what + " '" + r->id + "' names no " + r->kind + " of the file"}, line, 1, order++);
      }

      const PiecePlan& plan_;
      const std::vector<PieceRun>& runs_;
      std::map<std::uint64_t, std::uint64_t> line_at_; ///< the file's line at each bound
      std::vector<PieceLines> lines_;
      std::map<std::string, std::unordered_set<std::string>> ids_, keys_;
      std::vector<Placed> placed_;
    };

    /// The parse on the workers, a piece each: nullopt when the file is to be checked whole (a
    /// compressed file, a document the cut cannot take, or findings only that check
    /// tells rightly: a document not well-formed or not mzML 1.1, arrays in another file).
    std::optional<std::vector<Problem>> validateInPieces(const std::string& file, IndexListOffset& offset)
    {
      // Also worth it on one thread: the pieces leave the schema's keys to the merge, which checks
      // them for a fraction of what the parser's own check costs.
      const unsigned threads = WorkerPool::threadCount();
      const MappedBytes mapped(file);
      const std::string_view bytes = mapped.bytes();
      if (bytes.size() < 2 || (bytes[0] == '\x1f' && bytes[1] == '\x8b')) return std::nullopt;
      // A few pieces a thread even out pieces of unequal cost; pieces of a few MiB keep what is
      // held at once small (each is copied, parsed and its array text held while checked).
      constexpr std::size_t kPieceBytes = std::size_t(4) << 20;
      const PiecePlan plan = planPieces(bytes, std::max(3 * std::size_t(threads), bytes.size() / kPieceBytes));
      if (plan.pieces.size() < 2) return std::nullopt;

      Internal::XMLHandler::initializeParser();
      std::vector<PieceRun> runs(plan.pieces.size());
      std::atomic<std::size_t> next{0};
      std::atomic<bool> whole{false};
      WorkerPool::instance().forEach(std::min<std::size_t>(threads, runs.size()), [&](std::size_t) {
        std::optional<SchemaReader> reader;
        for (std::size_t i = next++; i < runs.size() && !whole; i = next++)
        {
          // The keys of the schema span the document: the merge checks them.
          if (!reader) reader.emplace(file, false);
          runPiece(file, *reader, bytes, plan, plan.pieces[i], runs[i]);
          if (!runs[i].usable) whole = true;
        }
      });
      if (whole) return std::nullopt;
      return Merge(plan, runs).problems(offset);
    }

    std::vector<Problem> validate(const std::string& file)
    {
      // The index and checksum are a pass of their own over the bytes: beside the parse.
      std::future<IndexCheck> checked = std::async(std::launch::async, [&file] { return checkIndex(file); });
      IndexListOffset offset;
      if (std::optional<std::vector<Problem>> found = validateInPieces(file, offset))
      {
        std::vector<Problem> problems = std::move(*found);
        const IndexCheck index = checked.get();
        addIndexProblems(file, index, problems);
        checkIndexListOffset(file, offset, index, problems);
        std::stable_sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) { return a.line < b.line; });
        return problems;
      }

      std::vector<Problem> problems;
      const Rules& r = rules();
      Validator handler(file, vocabulary(), r.semantic, r.mappings, problems);
      parse(file, handler);
      if (!handler.external().empty()) throw Failure("cannot validate '" + file + "': " + handler.external());
      handler.finish();
      if (!handler.wellFormed()) return problems;
      if (handler.oldVersion())
      {
        // An older mzML has another namespace and elements: the schema's view of it says nothing more.
        problems.erase(std::remove_if(problems.begin(), problems.end(), [](const Problem& p) { return p.check == "schema"; }), problems.end());
        return problems;
      }

      const IndexCheck index = checked.get();
      addIndexProblems(file, index, problems);
      checkIndexListOffset(file, {handler.indexListOffset(), handler.indexListOffsetLine()}, index, problems);
      std::stable_sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) { return a.line < b.line; });
      return problems;
    }

    struct ValidateOptions
    {
      std::vector<std::string> files;
      bool strict = false;
      CommonOptions common;
    };

    struct Tally
    {
      std::size_t errors = 0, warnings = 0;
      std::map<std::string, std::size_t> by_check;
      explicit Tally(const std::vector<Problem>& problems)
      {
        for (const Problem& p : problems)
        {
          ++(p.severity == Severity::Error ? errors : warnings);
          ++by_check[p.check];
        }
      }
      /// Whether the file fails: an error, or with --strict any finding.
      bool fails(bool strict) const { return errors > 0 || (strict && warnings > 0); }
    };

    std::string plural(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

    nlohmann::json jsonReport(const std::string& file, const std::vector<Problem>& problems, const Tally& tally, bool strict)
    {
      nlohmann::json j;
      j["file"] = file;
      j["valid"] = !tally.fails(strict);
      j["errors"] = tally.errors;
      j["warnings"] = tally.warnings;
      nlohmann::json list = nlohmann::json::array();
      for (const Problem& p : problems)
        list.push_back({{"line", p.line}, {"item", p.item}, {"check", p.check}, {"severity", severityName(p.severity)}, {"message", p.text}});
      j["problems"] = list;
      j["problems_per_check"] = tally.by_check;
      return j;
    }

    std::string problemLine(const std::string& file, const Problem& p)
    {
      std::string line = file + ":" + std::to_string(p.line) + ": " + severityName(p.severity) + ": ";
      if (!p.item.empty()) line += "[" + p.item + "] ";
      line += p.check + ": " + p.text;
      for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
      // Names and values come from the file: nothing in them may act on the terminal.
      return Log::escapeControls(line);
    }

    std::string textReport(const std::string& file, const std::vector<Problem>& problems, const Tally& tally, const ValidateOptions& o)
    {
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
        const std::string line = problemLine(file, p);
        Repeats& kind = kinds[p.check + ": " + Log::messageKind(p.text)];
        if (++kind.seen <= Log::RepeatLimit::kShown) out += line + "\n";
        else if (kind.seen == Log::RepeatLimit::kShown + 1)
        {
          kind.example = line;
          counted.push_back(&kind);
        }
      }
      for (const Repeats* kind : counted)
        out += file + ": and " + Log::groupedCount(kind->seen - Log::RepeatLimit::kShown) + " more like this: " + kind->example + "\n";
      if (problems.empty())
      {
        if (!o.common.quiet) out += file + ": valid\n";
        return out;
      }
      out += file + ": " + (tally.fails(o.strict) ? "not valid: " : "valid: ") + plural(tally.errors, "error") + ", " +
             plural(tally.warnings, "warning") + " (";
      bool first = true;
      for (const auto& [check, n] : tally.by_check)
      {
        out += (first ? "" : ", ") + check + " " + std::to_string(n);
        first = false;
      }
      return out + ")\n";
    }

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
        const Tally tally(problems);
        // A file that could not be read (3) outweighs one with problems (1): the run is to be retried.
        if (tally.fails(o.strict) && status == OK) status = PROBLEMS;
        if (o.common.json) all.push_back(jsonReport(file, problems, tally, o.strict));
        else std::cout << textReport(file, problems, tally, o);
      }
      // Bytes that are not UTF-8 (a document mislabelled) become U+FFFD rather than end the report.
      if (o.common.json) std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
      return status;
    }

    /// The table of checks and their severities, for the help text.
    std::string checksTable()
    {
      std::string out = "Checks (an error makes the status 1; warnings only, 0; --strict counts warnings too):\n";
      for (const CheckRow& row : kChecks)
      {
        out += "  " + std::string(row.check) + "\n";
        if (*row.errors) out += "      error:   " + std::string(row.errors) + "\n";
        if (*row.warnings) out += "      warning: " + std::string(row.warnings) + "\n";
      }
      return out;
    }
  }

  Subcommand addValidate(CLI::App& parent)
  {
    auto o = std::make_shared<ValidateOptions>();
    CLI::App* app = parent.add_subcommand(
      "validate", "Check mzML files: well-formedness and the PSI mzML 1.1.0 schema, version, CV terms and units, "
                  "mapping rules, ids and references, array lengths, index offsets and checksum. One line per "
                  "finding, each an error or a warning; status 1 when a file has an error.");
    app->add_option("FILE", o->files, "mzML files (.mzML or .mzML.gz; - for standard input)")->required();
    app->add_flag("--strict", o->strict, "warnings count as errors: status 1 when a file has any finding");
    addCommonOptions(*app, o->common, "no line for a file without findings: only the findings and their summary",
                     "print the findings as one JSON array (one object per file, each finding with its "
                     "\"severity\"; a file that cannot be read is an object with \"file\" and \"error\")");
    app->footer(checksTable() + "\n" +
                helpFooter({"varnel validate run.mzML", "varnel validate --strict --json runs/*.mzML > report.json"}));
    return {app, [o] { return run(*o); }};
  }
}
