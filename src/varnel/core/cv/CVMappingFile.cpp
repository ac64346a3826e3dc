/*
 * Reads a CV mapping XML file into a CVMappings object while the parser runs. load sets up the
 * state and starts the parse, which calls back into startElement and endElement. References are
 * stored as soon as their tag opens, whereas a rule is built up in rule_ from its own attributes
 * and its nested CvTerm elements and stored when it closes. The stack of open tags tells
 * endElement which element is ending.
 */
#include <varnel/core/cv/CVMappingFile.h>

namespace Varnel
{
  CVMappingFile::CVMappingFile() : XMLFile("", "1.0.0"), XMLHandler("", "1.0.0")
  {
  }

  CVMappingFile::~CVMappingFile() = default;

  // The mappings object belongs to the caller and is only pointed to during the parse. It is not
  // cleared here first.
  void CVMappingFile::load(const String& filename, CVMappings& mappings, bool strip_namespaces)
  {
    file_name_ = filename;
    mappings_ = &mappings;
    strip_namespaces_ = strip_namespaces;
    // Resetting the rule flag and the stack keeps an earlier parse that stopped midway from
    // affecting this one.
    in_rule_ = false;
    open_tag_stack_.clear();
    parse_(filename, this);
    mappings_ = nullptr;
  }

  // An absent attribute gives the fallback, but one that is present must be exactly true, false, 1
  // or 0; "TRUE" is an error.
  bool CVMappingFile::flag_(const xercesc::Attributes& attributes, const char* name, bool fallback) const
  {
    String value;
    if (!optionalAttributeAsString_(value, attributes, name))
    {
      return fallback;
    }
    if (value == "true" || value == "1")
    {
      return true;
    }
    if (value == "false" || value == "0")
    {
      return false;
    }
    // No return follows, so this relies on fatalError not returning.
    fatalError(LOAD, String("Attribute '") + name + "' must be true or false, not '" + value + "'");
  }

  void CVMappingFile::startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                                   const xercesc::Attributes& attributes)
  {
    String tag = Internal::StringManager::toString(qname);
    if (strip_namespaces_ && tag.has(':'))
    {
      // With stripping on, "ns:CvTerm" becomes "CvTerm". The shortened name is what goes on the
      // stack, so endElement can compare it without handling prefixes.
      tag = tag.substr(tag.find(':') + 1);
    }
    open_tag_stack_.push_back(tag);

    if (tag == "CvReference")
    {
      mappings_->addCVReference(CVReference(attributeAsString_(attributes, "cvName"),
                                            attributeAsString_(attributes, "cvIdentifier")));
    }
    else if (tag == "CvMappingRule")
    {
      // Starting from a fresh rule keeps terms and an optional scope path of the previous one from
      // carrying over.
      rule_ = CVMappingRule();
      in_rule_ = true;
      rule_.setIdentifier(attributeAsString_(attributes, "id"));
      rule_.setElementPath(attributeAsString_(attributes, "cvElementPath"));
      String scope;
      if (optionalAttributeAsString_(scope, attributes, "scopePath"))
      {
        rule_.setScopePath(scope);
      }
      const String level = attributeAsString_(attributes, "requirementLevel");
      if (level == "MUST")
      {
        rule_.setRequirementLevel(CVMappingRule::MUST);
      }
      else if (level == "SHOULD")
      {
        rule_.setRequirementLevel(CVMappingRule::SHOULD);
      }
      else if (level == "MAY")
      {
        rule_.setRequirementLevel(CVMappingRule::MAY);
      }
      else
      {
        fatalError(LOAD, "Unknown requirementLevel '" + level + "' in rule '" + rule_.getIdentifier() + "'");
      }
      // The combination logic is optional and defaults to OR, unlike requirementLevel, which has
      // no default.
      String logic = "OR";
      optionalAttributeAsString_(logic, attributes, "cvTermsCombinationLogic");
      if (logic == "OR")
      {
        rule_.setCombinationsLogic(CVMappingRule::OR);
      }
      else if (logic == "AND")
      {
        rule_.setCombinationsLogic(CVMappingRule::AND);
      }
      else if (logic == "XOR")
      {
        rule_.setCombinationsLogic(CVMappingRule::XOR);
      }
      else
      {
        fatalError(LOAD, "Unknown cvTermsCombinationLogic '" + logic + "' in rule '" + rule_.getIdentifier() + "'");
      }
    }
    else if (tag == "CvTerm")
    {
      if (!in_rule_)
      {
        fatalError(LOAD, "CvTerm outside a CvMappingRule");
      }
      CVMappingTerm term;
      term.setAccession(attributeAsString_(attributes, "termAccession"));
      String name;
      if (optionalAttributeAsString_(name, attributes, "termName"))
      {
        term.setTermName(name);
      }
      term.setUseTermName(flag_(attributes, "useTermName", false));
      term.setUseTerm(flag_(attributes, "useTerm", false));
      // The only flag that is true when absent; the other three default to false.
      term.setIsRepeatable(flag_(attributes, "isRepeatable", true));
      term.setAllowChildren(flag_(attributes, "allowChildren", false));
      String ref;
      if (optionalAttributeAsString_(ref, attributes, "cvIdentifierRef"))
      {
        term.setCVIdentifierRef(ref);
      }
      rule_.addCVTerm(term);
    }
    string_manager_.clear();
  }

  void CVMappingFile::endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const)
  {
    if (!open_tag_stack_.empty())
    {
      if (open_tag_stack_.back() == "CvMappingRule" && in_rule_)
      {
        // The rule is stored at its closing tag because its terms arrive after the opening one.
        // Clearing in_rule_ then makes a CvTerm that follows outside a rule an error.
        mappings_->addMappingRule(rule_);
        in_rule_ = false;
      }
      open_tag_stack_.pop_back();
    }
  }
}
