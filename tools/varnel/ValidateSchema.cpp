/*
 * Prepares a Xerces reader so that each later parse is validated against one preloaded grammar.
 * useMzMLSchema finds both installed schema files, swaps in a resolver and an error handler of its
 * own, sets the features and loads the indexed schema. While that loads, the resolver answers the
 * include of the plain schema, and any schema error becomes a Failure that ends the load. The
 * reader's own resolver and handler are put back on success and on failure alike.
 */
#include "ValidateSchema.h"

#include "Common.h"

#include <varnel/core/system/File.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <string>

namespace Varnel::Cli
{
  namespace
  {
    const char* const kIndexedSchema = "mzML1.1.0_idx.xsd";
    const char* const kPlainSchema = "mzML1.1.0.xsd";

    std::string text(const XMLCh* s)
    {
      // A SAXParseException or a resolver call may carry no system id, and null then reads as an
      // empty string.
      if (s == nullptr) return {};
      xercesc::TranscodeToStr out(s, xercesc::XMLString::stringLen(s), "UTF-8");
      return std::string(reinterpret_cast<const char*>(out.str()), out.length());
    }

    // While the grammar loads, the include of the plain schema is the one entity read: from the
    // installed copy. Anything else is empty, as in the safe reader.
    class InstalledSchemas : public xercesc::EntityResolver
    {
    public:
      explicit InstalledSchemas(std::string plain) : plain_(std::move(plain)) {}
      xercesc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const system_id) override
      {
        const std::string name = text(system_id);
        const std::size_t slash = name.find_last_of('/');
        // Only the last path segment is compared: "schema/mzML1.1.0.xsd" has its slash at 6, so
        // the name starts at 7. Without a slash the whole id is the name.
        if (name.substr(slash == std::string::npos ? 0 : slash + 1) == kPlainSchema)
        {
          const xercesc::TranscodeFromStr path(reinterpret_cast<const XMLByte*>(plain_.data()), plain_.size(), "UTF-8");
          return new xercesc::LocalFileInputSource(path.str());
        }
        static const XMLByte empty[1] = {0};
        // Returning null instead would make Xerces open the system id itself. The buffer is static
        // because the source neither copies nor frees it; the parser owns the returned source.
        return new xercesc::MemBufInputSource(empty, 0, system_id ? system_id : u"", false);
      }

    private:
      std::string plain_;
    };

    // A broken installation is the one way the schema fails to load: say which file.
    class SchemaErrors : public xercesc::ErrorHandler
    {
    public:
      void warning(const xercesc::SAXParseException&) override {}
      void error(const xercesc::SAXParseException& e) override { fail(e); }
      void fatalError(const xercesc::SAXParseException& e) override { fail(e); }
      void resetErrors() override {}

    private:
      // The throw passes out through loadGrammar to the catch in useMzMLSchema, which restores the
      // reader before passing it on.
      [[noreturn]] static void fail(const xercesc::SAXParseException& e)
      {
        throw Failure("cannot load the mzML schema '" + text(e.getSystemId()) + "' (line " + std::to_string(e.getLineNumber()) +
                      "): " + text(e.getMessage()));
      }
    };

    std::string installed(const char* name)
    {
      try
      {
        return File::find(std::string("/schema/") + name);
      }
      catch (const std::exception&)
      {
        throw Failure(std::string("cannot find the mzML schema '") + name + "' of this installation (share/varnel/schema)");
      }
    }
  }

  void useMzMLSchema(xercesc::SAX2XMLReader& reader, bool keys)
  {
    using xercesc::XMLUni;
    // Both files are looked up before the reader is touched, so a missing one leaves it unchanged.
    const std::string indexed = installed(kIndexedSchema);
    InstalledSchemas schemas(installed(kPlainSchema));
    SchemaErrors errors;
    xercesc::EntityResolver* const safe = reader.getEntityResolver();
    xercesc::ErrorHandler* const handler = reader.getErrorHandler();
    // These two are locals of this function, so the reader must not keep pointing at them after it
    // returns.
    reader.setEntityResolver(&schemas);
    reader.setErrorHandler(&errors);
    reader.setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    reader.setFeature(XMLUni::fgXercesSchema, true);
    reader.setFeature(XMLUni::fgSAX2CoreValidation, true);
    // With dynamic validation a document that names no grammar would go unchecked.
    reader.setFeature(XMLUni::fgXercesDynamic, false);
    reader.setFeature(XMLUni::fgXercesLoadSchema, false); // the document's schemaLocation is a URL
    reader.setFeature(XMLUni::fgXercesUseCachedGrammarInParse, true);
    reader.setFeature(XMLUni::fgXercesIdentityConstraintChecking, keys);
    const xercesc::TranscodeFromStr path(reinterpret_cast<const XMLByte*>(indexed.data()), indexed.size(), "UTF-8");
    xercesc::LocalFileInputSource source(path.str());
    const xercesc::Grammar* grammar = nullptr;
    try
    {
      // The last argument puts the grammar in the reader's cache, which the cached-grammar feature
      // above makes later parses use.
      grammar = reader.loadGrammar(source, xercesc::Grammar::SchemaGrammarType, true);
    }
    catch (...)
    {
      reader.setEntityResolver(safe);
      reader.setErrorHandler(handler);
      throw;
    }
    reader.setEntityResolver(safe);
    reader.setErrorHandler(handler);
    if (grammar == nullptr) throw Failure("cannot load the mzML schema '" + indexed + "'");
  }
}
