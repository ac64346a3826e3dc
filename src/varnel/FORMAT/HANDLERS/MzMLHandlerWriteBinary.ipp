// Writing side of MzMLHandler: binaryDataArray elements for the peak arrays and the extra
// data arrays of spectra and chromatograms.
//
// Included by MzMLHandler.cpp only; not a header of its own.

#include <varnel/core/concept/Exception.h>
#include <varnel/core/cv/MzMLValidator.h>
#include <varnel/core/metadata/CVTermTables.h>
#include <varnel/core/xml/XMLWriter.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

namespace Varnel::Internal
{
  namespace MzMLWriteBinary
  {
    /// The unit of a peak array, and which numpress setting it follows; its own term comes from
    /// the array codec's table.
    struct PeakArrayKind
    {
      const char* type;
      BinaryArrayEncoding::ArrayKind array;
      const char* unit_accession;
      const char* unit_name;
      const char* unit_cv;
      const char* end;
      bool mass_or_time;
    };
    constexpr PeakArrayKind kPeakArrayKinds[] = {
      {"mz", BinaryArrayEncoding::ArrayKind::Mz, "MS:1000040", "m/z", "MS", " />", true},
      // "second" is a UO term, so its reference is UO as well.
      {"time", BinaryArrayEncoding::ArrayKind::Time, "UO:0000010", "second", "UO", " />", true},
      // This line has always ended without the blank.
      {"intensity", BinaryArrayEncoding::ArrayKind::Intensity, "MS:1000131", "number of detector counts", "MS", "/>",
       false},
    };
  }

  template <typename MapType>
  template <typename ContainerT>
  void MzMLHandler<MapType>::writeContainerData(std::ostream& os, const PeakFileOptions& pf_options,
                                                const ContainerT& container, String array_type,
                                                const String& processing_ref)
  {
    // Numpress encodes doubles, so any m/z or time numpress setting keeps both arrays at 64 bit.
    const bool is32bit = ((array_type == "intensity" && pf_options.getIntensity32Bit()) || pf_options.getMz32Bit()) &&
                         pf_options.getNumpressConfigurationMassTime().np_compression == MSNumpressCoder::NONE;
    const bool intensity = array_type == "intensity";
    if (is32bit)
    {
      std::vector<float> values;
      values.reserve(container.size());
      for (const auto& peak : container)
      {
        values.push_back(static_cast<float>(intensity ? peak.getIntensity() : peak.getPosition()[0]));
      }
      writeBinaryDataArray(os, pf_options, std::move(values), true, std::move(array_type), processing_ref);
    }
    else
    {
      std::vector<double> values;
      values.reserve(container.size());
      for (const auto& peak : container)
      {
        values.push_back(static_cast<double>(intensity ? peak.getIntensity() : peak.getPosition()[0]));
      }
      writeBinaryDataArray(os, pf_options, std::move(values), false, std::move(array_type), processing_ref);
    }
  }

  template <typename MapType>
  template <typename DataType>
  void MzMLHandler<MapType>::writeBinaryDataArray(std::ostream& os, const PeakFileOptions& pf_options,
                                                  std::vector<DataType> data_to_encode, bool is32bit,
                                                  String array_type, const String& processing_ref)
  {
    const MzMLWriteBinary::PeakArrayKind* kind = nullptr;
    for (const auto& known : MzMLWriteBinary::kPeakArrayKinds)
    {
      if (array_type == known.type) kind = &known;
    }
    if (kind == nullptr)
    {
      throw Exception::InvalidValue("FORMAT/HANDLERS/MzMLHandler", __LINE__, "<unknown>", "Unknown array type", array_type);
    }
    const MSNumpressCoder::NumpressConfig* np_config = kind->mass_or_time ? &pf_options.getNumpressConfigurationMassTime()
                                                                          : &pf_options.getNumpressConfigurationIntensity();

    // Everything is encoded before the first line, so a failing encoder leaves no half element.
    String encoded;
    String compression_term;
    bool numpress_used = false;
    if (np_config->np_compression != MSNumpressCoder::NONE)
    {
      MSNumpressCoder numpress_coder;
      numpress_coder.encodeNP(data_to_encode, encoded, pf_options.getCompression(), *np_config);
      numpress_used = !encoded.empty();
    }
    if (numpress_used)
    {
      compression_term = MzMLHandlerHelper::getCompressionTerm_(pf_options, *np_config, true);
    }
    else
    {
      base64_coder_.encode(data_to_encode, Base64::BYTEORDER_LITTLEENDIAN, encoded, pf_options.getCompression());
      compression_term = MzMLHandlerHelper::getCompressionTerm_(pf_options, *np_config, false);
    }
    const bool write32 = is32bit && !numpress_used;

    XMLWriter xml = MzMLWrite::on(os);
    xml.start(5, "binaryDataArray").attribute("encodedLength", encoded.size());
    if (!processing_ref.empty())
    {
      xml.plainAttribute("dataProcessingRef", processing_ref);
    }
    xml.open();
    const BinaryArrayEncoding::Term& array_term = BinaryArrayEncoding::arrayTerm(kind->array);
    MzMLWrite::msTerm(xml, 6, array_term.accession, array_term.name);
    MzMLWrite::unit(xml, kind->unit_accession, kind->unit_name, kind->unit_cv).close(kind->end);
    if (write32)
    {
      MzMLWrite::precisionTerm(xml, 32, false);
    }
    else
    {
      MzMLWrite::precisionTerm(xml, 64, false);
    }
    xml.line(6, compression_term).markup("\n");
    writeBinary_(xml, encoded);
  }

  template <typename MapType>
  template <typename ContainerT>
  void MzMLHandler<MapType>::writeExtraDataArrays_(std::ostream& os, const ContainerT& container, bool is_spectrum,
                                                   const Internal::MzMLValidator& validator)
  {
    if (container.getFloatArrays().empty() && container.getIntegerArrays().empty() &&
        container.getStringArrays().empty())
    {
      return;
    }

    const String compression_term =
      MzMLHandlerHelper::getCompressionTerm_(file_options_, file_options_.getNumpressConfigurationIntensity(), false);
    const char* path = is_spectrum
                         ? "/mzML/run/spectrumList/spectrum/binaryDataArrayList/binaryDataArray/cvParam/@accession"
                         : "/mzML/run/chromatogramList/chromatogram/binaryDataArrayList/binaryDataArray/cvParam/@accession";
    const bool zlib = file_options_.getCompression();
    String encoded;

    const auto& float_arrays = container.getFloatArrays();
    for (std::size_t b = 0; b < float_arrays.size(); ++b)
    {
      const auto& array = float_arrays[b];
      // Held in single precision, so labelled as such: 64 bits would claim digits it lacks.
      std::vector<float> values(array.begin(), array.end());
      base64_coder_.encode(values, Base64::BYTEORDER_LITTLEENDIAN, encoded, zlib);

      // The header listed the history of each processed array of the spectra it saw; one it
      // did not see gets no reference rather than one to an element that is not there.
      const String ref = is_spectrum ? processingIdOf_(array.getDataProcessing(), header_processing_lists_) : String();
      writeExtraArrayStart_(os, array.size(), encoded.size(), ref);
      XMLWriter xml = MzMLWrite::on(os);
      MzMLWrite::precisionTerm(xml, 32, false);
      writeExtraArrayBody_(os, compression_term, array, true, encoded, path, validator);
    }

    for (const auto& array : container.getIntegerArrays())
    {
      const bool narrow = writesAs32BitIntegers_(array);
      if (narrow)
      {
        std::vector<std::int32_t> values(array.begin(), array.end());
        base64_coder_.encodeIntegers(values, Base64::BYTEORDER_LITTLEENDIAN, encoded, zlib);
      }
      else
      {
        std::vector<long long> values(array.begin(), array.end());
        base64_coder_.encodeIntegers(values, Base64::BYTEORDER_LITTLEENDIAN, encoded, zlib);
      }
      writeExtraArrayStart_(os, array.size(), encoded.size(), String());
      XMLWriter xml = MzMLWrite::on(os);
      MzMLWrite::precisionTerm(xml, narrow ? 32 : 64, true);
      writeExtraArrayBody_(os, compression_term, array, true, encoded, path, validator);
    }

    for (const auto& array : container.getStringArrays())
    {
      std::vector<String> values(array.begin(), array.end());
      base64_coder_.encodeStrings(values, encoded, zlib, true);
      writeExtraArrayStart_(os, array.size(), encoded.size(), String());
      XMLWriter xml = MzMLWrite::on(os);
      MzMLWrite::precisionTerm(xml, 0, false, true);
      writeExtraArrayBody_(os, compression_term, array, false, encoded, path, validator);
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeBinary_(XMLWriter& xml, const String& encoded)
  {
    // Base64 text needs no escaping.
    xml.start(6, "binary").openInline().markup(encoded).endInline("binary");
    xml.end(5, "binaryDataArray");
  }

  template <typename MapType>
  template <typename ArrayT>
  bool MzMLHandler<MapType>::writesAs32BitIntegers_(const ArrayT& array)
  {
    // As wide as the file had them; an array without a width, or with a value that no longer
    // fits 32 bits, is written with 64.
    return array.getBitWidth() == 32 && std::all_of(array.begin(), array.end(), [](std::int64_t v) {
             return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
           });
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeExtraArrayStart_(std::ostream& os, std::size_t array_length,
                                                   std::size_t encoded_length, const String& processing_ref)
  {
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(5, "binaryDataArray").attribute("arrayLength", array_length).attribute("encodedLength", encoded_length);
    // The blank after the last attribute (before ">" when there is no reference) has always been there.
    xml.markup(" ");
    if (!processing_ref.empty())
    {
      xml.markup("dataProcessingRef=\"").markup(processing_ref).markup("\"");
    }
    xml.open();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeExtraArrayBody_(std::ostream& os, const String& compression_term,
                                                  const MetaInfoDescription& description, bool look_up_name,
                                                  const String& encoded, const char* path,
                                                  const Internal::MzMLValidator& validator) const
  {
    XMLWriter xml = MzMLWrite::on(os);
    xml.line(6, compression_term).markup("\n");
    ControlledVocabulary::CVTerm term;
    if (look_up_name)
    {
      term = getChildWithName_("MS:1000513", description.getName());
    }
    if (!term.id.empty())
    {
      xml.start(6, "cvParam").plainAttribute("cvRef", "MS").attribute("accession", term.id).attribute("name", term.name);
    }
    else
    {
      MzMLWrite::msTerm(xml, 6, "MS:1000786", "non-standard data array").attribute("value", description.getName());
    }
    writeArrayUnit_(os, description.getUnit());
    xml.close();
    writeUserParam_(os, description, 6, path, validator);
    writeBinary_(xml, encoded);
  }
}

namespace Varnel::Internal
{
  template <typename MapType>
  void MzMLHandler<MapType>::writeArrayUnit_(std::ostream& os, const String& unit) const
  {
    if (unit.empty())
    {
      return;
    }
    XMLWriter xml = MzMLWrite::on(os);
    xml.attribute("unitAccession", unit);
    // A unit the vocabularies do not know keeps its accession, without a name.
    if (vocabulary_.exists(unit))
    {
      xml.attribute("unitName", vocabulary_.getTerm(unit).name);
    }
    if (isDeclaredCV_(cvRefOf_(unit)))
    {
      xml.plainAttribute("unitCvRef", cvRefOf_(unit));
    }
  }
}

// The two widths are callable from outside this translation unit as well (the class's own
// explicit instantiation does not cover member templates).
namespace Varnel::Internal
{
  template void MzMLHandler<MSExperiment<Peak1D, ChromatogramPeak>>::writeBinaryDataArray<double>(
    std::ostream&, const PeakFileOptions&, std::vector<double>, bool, String, const String&);
  template void MzMLHandler<MSExperiment<Peak1D, ChromatogramPeak>>::writeBinaryDataArray<float>(
    std::ostream&, const PeakFileOptions&, std::vector<float>, bool, String, const String&);
}
