// Structure is checked by Xerces-C's own XML Schema validator against the PSI mzML 1.1.0
// schemas installed with Varnel: nothing is fetched and nothing the document names is loaded.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

namespace XERCES_CPP_NAMESPACE
{
  class SAX2XMLReader;
}

namespace Varnel::Cli
{
  /// Turns on namespaces and schema validation in `reader` (a SafeSAX2Reader's, whose locks stay)
  /// with the indexed mzML schema, which includes the plain one, as the only grammar: a document's
  /// own schemaLocation is ignored. Raises Failure when the installed schema cannot be read.
  /// Without `keys` the schema's xs:key and xs:keyref are left to the caller.
  void useMzMLSchema(xercesc::SAX2XMLReader& reader, bool keys = true);
}
