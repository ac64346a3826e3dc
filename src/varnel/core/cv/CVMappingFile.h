#pragma once

#include <varnel/core/cv/CVMappings.h>
#include <varnel/core/xml/XMLFile.h>
#include <varnel/core/xml/XMLHandler.h>

namespace Varnel
{
  /// Reader of PSI CV-mapping files (CvMapping / CvReferenceList / CvMappingRuleList).
  class CVMappingFile : public Internal::XMLFile, public Internal::XMLHandler
  {
  public:
    CVMappingFile();
    ~CVMappingFile() override;

    /// Reads the rules and references of `filename` into `mappings` (added to what it holds).
    /// `strip_namespaces` removes a namespace prefix from element names. Raises
    /// Exception::FileNotFound, or Exception::ParseError naming the file for a file that is not
    /// XML or a rule or term without its required attributes.
    void load(const String& filename, CVMappings& mappings, bool strip_namespaces = false);

    void startElement(const XMLCh* const uri, const XMLCh* const local_name, const XMLCh* const qname,
                      const xercesc::Attributes& attributes) override;
    void endElement(const XMLCh* const uri, const XMLCh* const local_name, const XMLCh* const qname) override;

  private:
    bool flag_(const xercesc::Attributes& attributes, const char* name, bool fallback) const;

    CVMappings* mappings_ = nullptr;
    bool strip_namespaces_ = false;
    CVMappingRule rule_;
    bool in_rule_ = false;
  };
}
