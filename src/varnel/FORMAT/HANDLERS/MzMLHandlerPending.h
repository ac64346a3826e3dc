#pragma once

// Stand-ins for the mapping-rule types the handler holds, used only while their own headers are
// not in the tree yet. Each block disappears by itself once the real header exists; the file is
// deleted when the last one has landed.

#if __has_include(<varnel/core/cv/CVMappings.h>)
#include <varnel/core/cv/CVMappings.h>
#else
namespace Varnel
{
  class CVMappings
  {
  };
}
#endif

#if __has_include(<varnel/core/cv/CVMappingFile.h>)
#include <varnel/core/cv/CVMappingFile.h>
#else
#include <varnel/core/datastructures/String.h>
namespace Varnel
{
  class CVMappingFile
  {
  public:
    void load(const String&, CVMappings&, bool) {}
  };
}
#endif

#if __has_include(<varnel/core/cv/SemanticValidator.h>)
#include <varnel/core/cv/SemanticValidator.h>
#else
#include <varnel/core/datastructures/String.h>
namespace Varnel::Internal
{
  class SemanticValidator
  {
  public:
    struct CVTerm
    {
      String accession;
      String name;
      String value;
      bool has_value = false;
      String unit_accession;
      bool has_unit_accession = false;
      String unit_name;
      bool has_unit_name = false;
    };
  };
}
#endif

#if __has_include(<varnel/core/cv/MzMLValidator.h>)
#include <varnel/core/cv/MzMLValidator.h>
#else
namespace Varnel::Internal
{
  class MzMLValidator;
}
#endif

#if __has_include(<varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>)
#include <varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>
#else
#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/core/metadata/MetaInfoDescription.h>
#include <cstdint>
#include <utility>
#include <vector>
namespace Varnel::Internal
{
  // Declarations only: a program that reads mzML cannot link before the real helper is there.
  class MzMLHandlerHelper
  {
  public:
    struct BinaryData
    {
      enum Precision { PRE_NONE = 0, PRE_32 = 1, PRE_64 = 2 };
      enum DataType { DT_NONE = 0, DT_FLOAT = 1, DT_INT = 2, DT_STRING = 3 };
      String base64;
      Precision precision = PRE_NONE;
      std::uint64_t size = 0;
      bool compression = false;
      DataType data_type = DT_NONE;
      std::vector<float> floats_32;
      std::vector<double> floats_64;
      std::vector<std::int32_t> ints_32;
      std::vector<std::int64_t> ints_64;
      std::vector<String> decoded_char;
      MetaInfoDescription meta;
      MSNumpressCoder::NumpressCompression np_compression = MSNumpressCoder::NONE;
    };
    using OffsetList = std::vector<std::pair<std::string, std::int64_t>>;
    static bool handleBinaryDataArrayCVParam(std::vector<BinaryData>& data, const String& accession,
                                             const String& value, const String& name);
    static void decodeBase64Arrays(std::vector<BinaryData>& data, bool skipXMLCheck = false);
    static void computeDataProperties_(const std::vector<BinaryData>& data, bool& precision_64, int& index,
                                       const String& array_name);
  };
}
#endif
