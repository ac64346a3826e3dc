// Writing side of MzMLHandler: the whole document and its header, from the XML declaration
// to the open run element.
//
// Included by MzMLHandler.cpp only; not a header of its own.

#include <varnel/core/concept/ClassicLocale.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/cv/MzMLValidator.h>
#include <varnel/core/metadata/CVTermTables.h>
#include <varnel/core/xml/XMLWriter.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace Varnel::Internal
{
  template <typename MapType>
  void MzMLHandler<MapType>::writeTo(std::ostream& os)
  {
    const ClassicLocaleScope classic_numbers(os);
    const MapType& exp = *const_experiment_;
    const std::size_t spectrum_count = exp.size();
    const std::size_t chromatogram_count = exp.getChromatograms().size();

    progress_logger_.startProgress(0, static_cast<long long>(spectrum_count + chromatogram_count),
                                   "storing mzML file");
    // An index needs an item to point at, so a run without any is written as plain mzML.
    struct IndexSwitch
    {
      PeakFileOptions& options;
      const bool was_on = options.getWriteIndex();
      ~IndexSwitch() { options.setWriteIndex(was_on); }
    } index_switch{file_options_};
    if (spectrum_count == 0 && chromatogram_count == 0 && file_options_.getWriteIndex())
    {
      warning(STORE, kEmptyRunNotIndexed, 0, 0);
      file_options_.setWriteIndex(false);
    }

    Internal::MzMLValidator validator(cv_mappings_, vocabulary_);
    std::vector<ProcessingList> processing_lists;
    writeHeader_(os, exp, processing_lists, validator);
    checkStream_(os);

    XMLWriter xml = MzMLWrite::on(os);
    if (spectrum_count > 0)
    {
      xml.start(2, "spectrumList").attribute("count", spectrum_count).plainAttribute("defaultDataProcessingRef", "dp_sp_0").open();

      // One spectrum without a key=value native ID makes the id scheme of the document
      // unusable, so all of them are numbered instead.
      bool renew_native_ids = false;
      for (std::size_t s = 0; s < spectrum_count; ++s)
      {
        if (!exp[s].getNativeID().has('='))
        {
          warning(STORE, "Invalid native IDs detected. Using spectrum identifier nativeID format "
                         "(spectrum=xsd:nonNegativeInteger) for all spectra.", 0, 0);
          renew_native_ids = true;
          break;
        }
      }

      if (!renew_native_ids)
      {
        for (std::size_t s = 0; s < spectrum_count; ++s) referable_native_ids_.insert(exp[s].getNativeID());
      }
      for (std::size_t s = 0; s < spectrum_count; ++s)
      {
        progress_logger_.setProgress(static_cast<long long>(s));
        writeSpectrum_(os, exp[s], s, validator, renew_native_ids, processing_lists);
        checkStream_(os);
      }
      xml.end(2, "spectrumList");
    }

    if (chromatogram_count > 0)
    {
      xml.start(2, "chromatogramList")
        .attribute("count", chromatogram_count)
        .plainAttribute("defaultDataProcessingRef", "dp_sp_0")
        .open();
      for (std::size_t c = 0; c < chromatogram_count; ++c)
      {
        progress_logger_.setProgress(static_cast<long long>(c + spectrum_count));
        writeChromatogram_(os, exp.getChromatograms()[c], c, validator);
        checkStream_(os);
      }
      xml.end(2, "chromatogramList");
    }

    MzMLHandlerHelper::writeFooter_(os, file_options_, spectrum_offsets_, chromatogram_offsets_);
    checkStream_(os);
    progress_logger_.endProgress();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::checkStream_(std::ostream& os) const
  {
    // A stream that failed swallows everything after it: stop instead of "writing" on.
    if (os.fail())
    {
      throw Exception::UnableToCreateFile("FORMAT/HANDLERS/MzMLHandler", __LINE__, "<unknown>", file_name_,
                                          "the output stream failed while the document was written");
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeHeader_(std::ostream& os, const MapType& exp,
                                          std::vector<ProcessingList>& dps,
                                          const Internal::MzMLValidator& validator)
  {
    // Every id below that a later element may refer to is recorded, so that writers of
    // spectra and arrays never point at an element that is not in the document.
    written_ref_ids_.clear();
    referable_native_ids_.clear();
    lost_reference_kinds_.clear();

    writeDocumentStart_(os, exp);
    writeFileDescription_(os, exp, validator);
    writeSampleList_(os, exp, validator);
    collectProcessingLists_(exp, dps);
    header_processing_lists_ = dps;
    writeSoftwareList_(os, exp, dps, validator);
    writeScanSettings_(os, exp, validator);
    writeInstrumentConfigurationList_(os, exp, validator);
    writeDataProcessingList_(os, dps, validator);
    writeRunStart_(os, exp, validator);
  }

  namespace MzMLWriteHeader
  {
    /// A vocabulary the document declares, with the version it has when a loaded document named none.
    struct DeclaredCV
    {
      const char* id;
      const char* full_name;
      const char* version;
      const char* uri;
    };
    constexpr DeclaredCV kDeclaredCVs[] = {
      {"MS", "Proteomics Standards Initiative Mass Spectrometry Ontology", "",
       "https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo"},
      {"UO", "Unit Ontology", "", "http://purl.obolibrary.org/obo/uo.obo"},
      {"BTO", "BrendaTissue545", "unknown", "http://purl.obolibrary.org/obo/bto.obo"},
      {"GO", "Gene Ontology - Slim Versions", "unknown", "http://current.geneontology.org/ontology/subsets/goslim_generic.obo"},
      {"PATO", "Quality ontology", "unknown", "http://purl.obolibrary.org/obo/pato.obo"},
    };
    constexpr const char* kMzMLNamespace = "http://psi.hupo.org/ms/mzml";
    constexpr const char* kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeDocumentStart_(std::ostream& os, const MapType& exp)
  {
    using namespace MzMLWriteHeader;
    XMLWriter xml = MzMLWrite::on(os);
    xml.markup("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    if (file_options_.getWriteIndex())
    {
      xml.start(0, "indexedmzML")
        .plainAttribute("xmlns", kMzMLNamespace)
        .plainAttribute("xmlns:xsi", kSchemaInstance)
        .plainAttribute("xsi:schemaLocation", "http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0_idx.xsd")
        .open();
    }
    xml.start(0, "mzML")
      .plainAttribute("xmlns", kMzMLNamespace)
      .plainAttribute("xmlns:xsi", kSchemaInstance)
      .plainAttribute("xsi:schemaLocation", "http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0.xsd");
    // An accession the document has none of is left out, not written empty.
    if (!exp.getIdentifier().empty()) xml.attribute("accession", exp.getIdentifier());
    if (exp.metaValueExists("mzml_id")) xml.attribute("id", exp.getMetaValue("mzml_id").toString());
    xml.attribute("version", handler_version_).open();

    // The versions a loaded document named are kept; the others are what they have always been.
    xml.start(1, "cvList").attribute("count", std::size(kDeclaredCVs)).open();
    for (const DeclaredCV& cv : kDeclaredCVs)
    {
      xml.start(2, "cv").plainAttribute("id", cv.id).plainAttribute("fullName", cv.full_name);
      const auto found = exp.getCVVersions().find(cv.id);
      const String version = found != exp.getCVVersions().end() ? found->second : String(cv.version);
      if (!version.empty()) xml.attribute("version", version);
      xml.plainAttribute("URI", cv.uri).close("/>");
    }
    xml.end(1, "cvList");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeFileDescription_(std::ostream& os, const MapType& exp,
                                                   const Internal::MzMLValidator& validator)
  {
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(1, "fileDescription").open();
    xml.start(2, "fileContent").open();
    writeFileContent_(os, exp);
    xml.end(2, "fileContent");
    writeSourceFileList_(os, exp, validator);
    for (const ContactPerson& contact : exp.getContacts())
    {
      writeContact_(os, contact, validator);
    }
    xml.end(1, "fileDescription");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeSourceFileList_(std::ostream& os, const MapType& exp,
                                                  const Internal::MzMLValidator& validator)
  {
    // A spectrum's source file that the run lists is referred to there; any other is written
    // once, for the first spectrum that has it.
    const SourceFile default_source_file;
    source_file_ids_.clear();
    for (std::size_t j = 0; j < exp.getSourceFiles().size(); ++j)
    {
      const String id = "sf_ru_" + String::number(static_cast<unsigned long long>(j));
      source_file_ids_.emplace_back(exp.getSourceFiles()[j], id);
      written_ref_ids_.insert(id);
    }
    for (std::size_t s = 0; s < exp.size(); ++s)
    {
      const SourceFile& file = exp[s].getSourceFile();
      if (file == default_source_file || !sourceFileIdOf_(file).empty()) continue;
      const String id = "sf_sp_" + String::number(static_cast<unsigned long long>(s));
      source_file_ids_.emplace_back(file, id);
      written_ref_ids_.insert(id);
    }
    if (source_file_ids_.empty()) return;
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(2, "sourceFileList").attribute("count", source_file_ids_.size()).open();
    for (const auto& [file, id] : source_file_ids_)
    {
      writeSourceFile_(os, id, file, validator);
    }
    xml.end(2, "sourceFileList");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeContact_(std::ostream& os, const ContactPerson& contact,
                                           const Internal::MzMLValidator& validator)
  {
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(2, "contact").open();
    // A contact without a name or affiliation gets none: an empty line would claim one.
    ContactPerson as_read;
    as_read.setName(contact.getNameText());
    if (!contact.getNameText().empty() && as_read.getFirstName() == contact.getFirstName() &&
        as_read.getLastName() == contact.getLastName())
    {
      writeValueLine_(os, 3, "MS:1000586", "contact name", contact.getNameText());
    }
    else if (!contact.getFirstName().empty() || !contact.getLastName().empty())
    {
      writeValueLine_(os, 3, "MS:1000586", "contact name", contact.getLastName() + ", " + contact.getFirstName());
    }
    writeValueLine_(os, 3, "MS:1000590", "contact affiliation", contact.getInstitution());
    writeValueLine_(os, 3, "MS:1000587", "contact address", contact.getAddress());
    writeValueLine_(os, 3, "MS:1000588", "contact URL", contact.getURL());
    writeValueLine_(os, 3, "MS:1000589", "contact email", contact.getEmail());
    // The meta values may hold cvParams, which the schema wants before any userParam.
    writeUserParam_(os, contact, 3, "/mzML/fileDescription/contact/cvParam/@accession", validator);
    if (!contact.getContactInfo().empty())
    {
      writeStringUserParam_(xml, 3, "contact_info", contact.getContactInfo());
    }
    xml.end(2, "contact");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeStringUserParam_(XMLWriter& xml, unsigned depth, const char* name, const String& value)
  {
    xml.start(depth, "userParam").plainAttribute("name", name).plainAttribute("type", "xsd:string").attribute("value", value).close();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeSampleList_(std::ostream& os, const MapType& exp,
                                              const Internal::MzMLValidator& validator)
  {
    // The run's own sample first; a document that says nothing of it gets none.
    const Sample& sample = exp.getSample();
    const bool has_sample = sample != Sample();
    std::vector<const Sample*> samples;
    if (has_sample) samples.push_back(&sample);
    for (const Sample& other : exp.getOtherSamples()) samples.push_back(&other);
    if (samples.empty()) return;
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(1, "sampleList").attribute("count", samples.size()).open();
    for (std::size_t k = 0; k < samples.size(); ++k)
    {
      writeSample_(os, "sa_" + String::number(static_cast<unsigned long long>(k + (has_sample ? 0 : 1))),
                   *samples[k], validator);
    }
    xml.end(1, "sampleList");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::collectProcessingLists_(const MapType& exp, std::vector<ProcessingList>& dps)
  {
    // The unique processing lists, in order of discovery; those the document listed besides.
    for (std::size_t s = 0; s < exp.size(); ++s)
    {
      collectProcessingList_(dps, exp[s].getDataProcessing());
    }
    for (std::size_t c = 0; c < exp.getChromatograms().size(); ++c)
    {
      collectProcessingList_(dps, exp.getChromatograms()[c].getDataProcessing());
    }
    const auto collectOwn = [&dps](const ProcessingList& list) {
      if (!list.empty() && !dps.empty()) collectProcessingList_(dps, list);
    };
    // An extra array shares the element of an equal list, as its peers and the reader do.
    for (std::size_t s = 0; s < exp.size(); ++s)
    {
      collectOwn(exp[s].getPeakArrayProcessing(0));
      collectOwn(exp[s].getPeakArrayProcessing(1));
      for (const auto& array : exp[s].getFloatArrays()) collectOwn(array.getDataProcessing());
    }
    for (std::size_t c = 0; c < exp.getChromatograms().size(); ++c)
    {
      collectOwn(exp.getChromatograms()[c].getPeakArrayProcessing(0));
      collectOwn(exp.getChromatograms()[c].getPeakArrayProcessing(1));
    }
    for (const ProcessingList& list : exp.getDataProcessingLists())
    {
      if (!list.empty()) collectProcessingList_(dps, list);
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeSoftwareList_(std::ostream& os, const MapType& exp,
                                                const std::vector<ProcessingList>& dps,
                                                const Internal::MzMLValidator& validator)
  {
    // One element per place that names a program; places that named the same element of a
    // loaded document share it again.
    software_ids_.clear();
    const auto addSoftware = [this](const Software& software, const String& id) {
      if (softwareIdOf_(software).empty()) software_ids_.emplace_back(software, id);
    };
    const auto addStepSoftware = [this](const Software& software, const String& id) {
      if (software.getIdentifier().empty() || readSoftwareIdOf_(software).empty())
      {
        software_ids_.emplace_back(software, id);
      }
    };
    // An instrument without software names none rather than a stand-in.
    if (exp.getInstrument().getSoftware() != Software()) addSoftware(exp.getInstrument().getSoftware(), "so_in_0");
    for (std::size_t k = 0; k < exp.getInstrumentConfigurations().size(); ++k)
    {
      const Software& software = exp.getInstrumentConfigurations()[k].getSoftware();
      if (software != Software())
      {
        addSoftware(software, "so_in_" + String::number(static_cast<unsigned long long>(k + 1)));
      }
    }
    // The stand-in processing of a list without steps needs a software to name.
    const bool needs_default = dps.empty() || std::any_of(dps.begin(), dps.end(), [](const ProcessingList& list) {
                                 return list.empty();
                               });
    if (needs_default) software_ids_.emplace_back(Software(), "so_default");
    for (std::size_t i = 0; i < dps.size(); ++i)
    {
      for (std::size_t j = 0; j < dps[i].size(); ++j)
      {
        addStepSoftware(dps[i][j]->getSoftware(), "so_dp_sp_" + String::number(static_cast<unsigned long long>(i)) + "_pm_" +
                                                String::number(static_cast<unsigned long long>(j)));
      }
    }
    for (std::size_t k = 0; k < exp.getSoftwareList().size(); ++k)
    {
      addSoftware(exp.getSoftwareList()[k], "so_sw_" + String::number(static_cast<unsigned long long>(k)));
    }
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(1, "softwareList").attribute("count", software_ids_.size()).open();
    for (const auto& [software, id] : software_ids_)
    {
      writeSoftware_(os, id, software, validator);
    }
    xml.end(1, "softwareList");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeInstrumentConfigurationList_(std::ostream& os, const MapType& exp,
                                                               const Internal::MzMLValidator& validator)
  {
    // The default configuration, then the others; each keeps the id its scans refer to it by.
    instrument_ids_.clear();
    const auto idOf = [&](const Instrument& instrument, std::size_t k) {
      String id = instrument.getIdentifier();
      if (id.empty() || std::find(instrument_ids_.begin(), instrument_ids_.end(), id) != instrument_ids_.end())
      {
        id = "ic_" + String::number(static_cast<unsigned long long>(k));
      }
      instrument_ids_.push_back(id);
      return id;
    };
    const auto softwareOf = [this](const Instrument& instrument) {
      return instrument.getSoftware() == Software() ? String() : softwareIdOf_(instrument.getSoftware());
    };
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(1, "instrumentConfigurationList").attribute("count", 1 + exp.getInstrumentConfigurations().size()).open();
    writeInstrument_(os, idOf(exp.getInstrument(), 0), softwareOf(exp.getInstrument()), exp.getInstrument(),
                     exp.getScanSettings(), validator);
    for (std::size_t k = 0; k < exp.getInstrumentConfigurations().size(); ++k)
    {
      const Instrument& other = exp.getInstrumentConfigurations()[k];
      writeInstrument_(os, idOf(other, k + 1), softwareOf(other), other, exp.getScanSettings(), validator);
    }
    xml.end(1, "instrumentConfigurationList");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeDataProcessingList_(std::ostream& os, const std::vector<ProcessingList>& dps,
                                                      const Internal::MzMLValidator& validator)
  {
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(1, "dataProcessingList").attribute("count", std::max<std::size_t>(1, dps.size())).open();
    if (dps.empty())
    {
      // Nothing to describe, but the spectrum and chromatogram lists refer to dp_sp_0.
      writeDataProcessing_(os, "dp_sp_0", ProcessingList(), validator);
    }
    for (std::size_t i = 0; i < dps.size(); ++i)
    {
      writeDataProcessing_(os, "dp_sp_" + String::number(static_cast<unsigned long long>(i)), dps[i], validator);
    }
    xml.end(1, "dataProcessingList");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeRunStart_(std::ostream& os, const MapType& exp,
                                            const Internal::MzMLValidator& validator)
  {
    // The run stays open for the spectrum and chromatogram lists.
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(1, "run")
      .attribute("id", exp.getRunIdentifier().empty() ? String("ru_0") : exp.getRunIdentifier())
      .attribute("defaultInstrumentConfigurationRef", instrument_ids_.front());
    if (exp.getSample() != Sample())
    {
      xml.plainAttribute("sampleRef", "sa_0");
    }
    if (exp.getDateTime().isValid())
    {
      // The stamp as read (fraction of a second, time zone) while it still names the same time.
      String stamp = exp.getDateTime().getXsdDateTime();
      if (!exp.getDateTimeText().empty() && asDateTime_(exp.getDateTimeText()) == exp.getDateTime())
      {
        stamp = exp.getDateTimeText();
      }
      xml.attribute("startTimeStamp", stamp);
    }
    run_source_file_id_.clear();
    if (!exp.getSourceFiles().empty() && exp.hasDefaultSourceFile())
    {
      run_source_file_id_ = "sf_ru_0";
      xml.plainAttribute("defaultSourceFileRef", "sf_ru_0");
    }
    xml.open();
    writeValueLine_(os, 2, "MS:1000858", "fraction identifier", exp.getFractionIdentifier());
    // The document's id went into the mzML element.
    MetaInfoInterface run_meta = exp;
    run_meta.removeMetaValue("mzml_id");
    writeUserParam_(os, run_meta, 2, "/mzML/run/cvParam/@accession", validator);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeSample_(std::ostream& os, const String& id, const Sample& sample,
                                          const Internal::MzMLValidator& validator)
  {
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(2, "sample").plainAttribute("id", id).attribute("name", sample.getName()).open();
    writeValueLine_(os, 3, "MS:1000001", "sample number", sample.getNumber());
    // 0 is what an unset value holds: it is left out rather than written as a measurement.
    writeMeasurementLine_(os, 3, "MS:1000004", "sample mass", sample.getMass(), "UO:0000021", "gram");
    writeMeasurementLine_(os, 3, "MS:1000005", "sample volume", sample.getVolume(), "UO:0000098", "milliliter");
    writeMeasurementLine_(os, 3, "MS:1000006", "sample concentration", sample.getConcentration(), "UO:0000175",
                          "gram per liter");
    const TermsAsRead kept = termsAsRead_(sample, CVRuleSet::Sample, [&sample](CVAction, int value) {
      return sample.getState() == value;
    });
    if (!kept.covers(CVAction::SampleState, sample.getState()))
    {
      writeTermLine_(os, 3, CVTermTables::sampleState().lookup(sample.getState()));
    }
    kept.writeLines(os, 3);
    writeUserParam_(os, kept.rest, 3, "/mzML/sampleList/sample/cvParam/@accession", validator);
    if (!sample.getComment().empty())
    {
      writeStringUserParam_(xml, 3, "comment", sample.getComment());
    }
    xml.end(2, "sample");
  }

  template <typename MapType>
  String MzMLHandler<MapType>::softwareIdOf_(const Software& software) const
  {
    // Read software is the element it was read as; software made in code is found by value.
    if (!software.getIdentifier().empty()) return readSoftwareIdOf_(software);
    for (const auto& [written, id] : software_ids_)
    {
      if (written == software) return id;
    }
    return String();
  }

  template <typename MapType>
  String MzMLHandler<MapType>::readSoftwareIdOf_(const Software& software) const
  {
    for (const auto& [written, id] : software_ids_)
    {
      if (written.getIdentifier() == software.getIdentifier() && written == software) return id;
    }
    return String();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeScanSettings_(std::ostream& os, const MapType& exp,
                                                const Internal::MzMLValidator& validator)
  {
    const std::vector<ScanSettings>& all = exp.getScanSettings();
    if (all.empty()) return;
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(1, "scanSettingsList").attribute("count", all.size()).open();
    for (std::size_t k = 0; k < all.size(); ++k)
    {
      const ScanSettings& settings = all[k];
      xml.start(2, "scanSettings").plainAttribute("id", "ss_" + String::number(static_cast<unsigned long long>(k))).open();
      writeUserParam_(os, settings, 3, "/mzML/scanSettingsList/scanSettings/cvParam/@accession", validator);
      // A file the settings name is referred to where the list holds it; no reference dangles.
      std::vector<String> refs;
      for (const SourceFile& file : settings.getSourceFiles())
      {
        const String id = sourceFileIdOf_(file);
        if (!id.empty()) refs.push_back(id);
      }
      if (!refs.empty())
      {
        xml.start(3, "sourceFileRefList").attribute("count", refs.size()).open();
        for (const String& id : refs) xml.start(4, "sourceFileRef").plainAttribute("ref", id).close();
        xml.end(3, "sourceFileRefList");
      }
      if (!settings.getTargets().empty())
      {
        xml.start(3, "targetList").attribute("count", settings.getTargets().size()).open();
        for (const MetaInfoInterface& target : settings.getTargets())
        {
          xml.start(4, "target").open();
          writeUserParam_(os, target, 5, "/mzML/scanSettingsList/scanSettings/targetList/target/cvParam/@accession",
                          validator);
          xml.end(4, "target");
        }
        xml.end(3, "targetList");
      }
      xml.end(2, "scanSettings");
    }
    xml.end(1, "scanSettingsList");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeInstrument_(std::ostream& os, const String& id, const String& software_id,
                                              const Instrument& instrument,
                                              const std::vector<ScanSettings>& scan_settings,
                                              const Internal::MzMLValidator& validator)
  {
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(2, "instrumentConfiguration").attribute("id", id);
    for (std::size_t k = 0; k < scan_settings.size(); ++k)
    {
      if (!instrument.getScanSettingsRef().empty() && scan_settings[k].getIdentifier() == instrument.getScanSettingsRef())
      {
        xml.plainAttribute("scanSettingsRef", "ss_" + String::number(static_cast<unsigned long long>(k)));
        break;
      }
    }
    xml.open();
    const ControlledVocabulary::CVTerm model = getChildWithName_("MS:1000031", instrument.getName());
    if (!model.id.empty())
    {
      writeTermElement_(xml, 3, model);
    }
    else
    {
      MzMLWrite::msTerm(xml, 3, "MS:1000031", "instrument model").close();
    }
    writeValueLine_(os, 3, "MS:1000032", "customization", instrument.getCustomizations());
    const TermsAsRead kept = termsAsRead_(instrument, CVRuleSet::InstrumentConfiguration,
                                          [&instrument](CVAction, int value) { return instrument.getIonOptics() == value; });
    if (!kept.covers(CVAction::IonOptics, instrument.getIonOptics()))
    {
      writeTermLine_(os, 3, CVTermTables::ionOptics().lookup(instrument.getIonOptics()));
    }
    kept.writeLines(os, 3);
    writeUserParam_(os, kept.rest, 3,
                    "/mzML/instrumentConfigurationList/instrumentConfiguration/cvParam/@accession", validator);
    writeComponentList_(os, instrument, validator);
    if (!software_id.empty())
    {
      xml.start(3, "softwareRef").attribute("ref", software_id).close();
    }
    xml.end(2, "instrumentConfiguration");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::collectProcessingList_(std::vector<ProcessingList>& dps,
                                                    const ProcessingList& list)
  {
    // The first list is always taken, even an empty one: it becomes dp_sp_0, the default
    // of both lists.
    for (const auto& known : dps)
    {
      if (Varnel::equalProcessing(known, list))
      {
        return;
      }
    }
    dps.push_back(list);
  }

  namespace MzMLWriteHeader
  {
    /// Whether a spectrum may be of the scan mode a file content term names: its own mode says
    /// so, or it has no mode more precise than "mass spectrum" and its MS level allows it.
    template <typename SpectrumT>
    bool mayBeOfScanMode(const SpectrumT& spectrum, int mode)
    {
      const int own = static_cast<int>(spectrum.getInstrumentSettings().getScanMode());
      if (own == mode || mode == InstrumentSettings::MASSSPECTRUM) return true;
      if (own != InstrumentSettings::UNKNOWN && own != InstrumentSettings::MASSSPECTRUM) return false;
      if (mode == InstrumentSettings::MS1SPECTRUM) return spectrum.getMsLevel() <= 1;
      if (mode == InstrumentSettings::MSNSPECTRUM) return spectrum.getMsLevel() != 1;
      return true;
    }

    /// The declared file content term of a kind of spectrum that none of the experiment's
    /// spectra can be (all of that kind were filtered out): the document no longer holds it.
    template <typename MapType>
    bool noSpectrumOfDeclaredKind(const MapType& exp, const String& accession)
    {
      for (const CVTermRow& row : CVTermTables::scanMode())
      {
        if (accession != row.accession) continue;
        return std::none_of(exp.begin(), exp.end(), [&](const auto& s) { return mayBeOfScanMode(s, row.value); });
      }
      return false;
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeFileContent_(std::ostream& os, const MapType& exp)
  {
    std::set<int> modes;
    for (std::size_t s = 0; s < exp.size(); ++s)
    {
      modes.insert(static_cast<int>(exp[s].getInstrumentSettings().getScanMode()));
    }
    std::vector<const CVTermRow*> rows = CVTermTables::fileContentScanModes(modes);
    const std::vector<String>& declared = exp.getFileContent();
    // What a loaded or streamed document declared stays declared; the stand-in for spectra of
    // unknown kind is not needed next to it.
    if (!declared.empty() && !rows.empty() && rows.back() == CVTermTables::scanMode().fallback &&
        std::find(declared.begin(), declared.end(), String(rows.back()->accession)) == declared.end())
    {
      rows.pop_back();
    }
    for (const CVTermRow* row : rows)
    {
      writeTermLine_(os, 3, row);
    }
    std::size_t lines = rows.size();
    for (const String& accession : declared)
    {
      const bool written = std::any_of(rows.begin(), rows.end(), [&](const CVTermRow* row) {
        return accession == row->accession;
      });
      if (header_from_every_item_ && MzMLWriteHeader::noSpectrumOfDeclaredKind(exp, accession)) continue;
      if (!written && vocabulary_.exists(accession))
      {
        MzMLWrite::on(os).line(3, writeCV_(vocabulary_.getTerm(accession), DataValue::EMPTY));
        ++lines;
      }
    }
    // The element needs a term: when filters left no spectrum of any declared kind, the document
    // says what an empty one says.
    if (lines == 0) writeTermLine_(os, 3, CVTermTables::scanMode().fallback);
  }

  namespace MzMLWriteHeader
  {
    /// The stand-in for a kind of component an instrument lacks (mzML wants one of each).
    struct InventedComponent
    {
      const char* element;
      const char* accession;
      const char* name;
      unsigned term_depth; // the analyzer's term has always been one level deeper
      const char* warning;
    };
    constexpr InventedComponent kInventedSource{"source", "MS:1000446", "fast ion bombardment", 5,
                                                "invented ion source, to fulfill mzML schema"};
    constexpr InventedComponent kInventedAnalyzer{"analyzer", "MS:1000288", "cyclotron", 6,
                                                  "invented mass analyzer, to fulfill mzML schema"};
    constexpr InventedComponent kInventedDetector{"detector", "MS:1000107", "channeltron", 5,
                                                  "invented ion detector, to fulfill mzML schema"};

    inline void writeInventedComponent(XMLWriter& xml, const InventedComponent& component)
    {
      xml.start(4, component.element).plainAttribute("order", "1234").open();
      MzMLWrite::msTerm(xml, component.term_depth, component.accession, component.name).close();
      xml.start(5, "userParam")
        .plainAttribute("name", "warning")
        .plainAttribute("type", "xsd:string")
        .plainAttribute("value", component.warning)
        .close();
      xml.end(4, component.element);
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeComponentList_(std::ostream& os, const Instrument& instrument,
                                                 const Internal::MzMLValidator& validator)
  {
    using namespace MzMLWriteHeader;
    const auto& sources = instrument.getIonSources();
    const auto& analyzers = instrument.getMassAnalyzers();
    const auto& detectors = instrument.getIonDetectors();
    const std::size_t n = sources.size() + analyzers.size() + detectors.size();
    if (n == 0)
    {
      return;
    }

    // mzML requires at least one component of each kind: a missing kind is stood in for by
    // an invented component that says so, and the count is that of the components written.
    const std::size_t written = n + (sources.empty() ? 1 : 0) + (analyzers.empty() ? 1 : 0) +
                                (detectors.empty() ? 1 : 0);
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(3, "componentList").attribute("count", written).open();
    for (const IonSource& source : sources) writeIonSource_(xml, source, validator);
    if (sources.empty()) writeInventedComponent(xml, kInventedSource);
    for (const MassAnalyzer& analyzer : analyzers) writeMassAnalyzer_(xml, analyzer, validator);
    if (analyzers.empty()) writeInventedComponent(xml, kInventedAnalyzer);
    for (const IonDetector& detector : detectors) writeIonDetector_(xml, detector, validator);
    if (detectors.empty()) writeInventedComponent(xml, kInventedDetector);
    xml.end(3, "componentList");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeIonSource_(XMLWriter& xml, const IonSource& source,
                                             const Internal::MzMLValidator& validator)
  {
    std::ostream& os = xml.stream();
    xml.start(4, "source").attribute("order", source.getOrder()).open();
    const TermsAsRead kept = termsAsRead_(source, CVRuleSet::Source, [&source](CVAction action, int value) {
      return (action == CVAction::InletType ? static_cast<int>(source.getInletType())
                                             : static_cast<int>(source.getIonizationMethod())) == value;
    });
    if (!kept.covers(CVAction::InletType, source.getInletType()))
    {
      writeTermLine_(os, 5, CVTermTables::inletType().lookup(source.getInletType()));
    }
    if (!kept.replaces(CVAction::IonizationMethod, source.getIonizationMethod()))
    {
      writeTermLine_(os, 5, CVTermTables::ionizationMethod().lookup(source.getIonizationMethod()));
    }
    kept.writeLines(os, 5);
    writeUserParam_(os, kept.rest, 5,
                    "/mzML/instrumentConfigurationList/instrumentConfiguration/componentList/source/cvParam/@accession",
                    validator);
    xml.end(4, "source");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeMassAnalyzer_(XMLWriter& xml, const MassAnalyzer& analyzer,
                                                const Internal::MzMLValidator& validator)
  {
    std::ostream& os = xml.stream();
    xml.start(4, "analyzer").attribute("order", analyzer.getOrder()).open();
    writeMeasurementLine_(os, 5, "MS:1000014", "accuracy", analyzer.getAccuracy(), "UO:0000169", "parts per million");
    writeMeasurementLine_(os, 5, "MS:1000022", "TOF Total Path Length", analyzer.getTOFTotalPathLength(),
                          "UO:0000008", "meter");
    writeMeasurementLine_(os, 5, "MS:1000024", "final MS exponent", analyzer.getFinalMSExponent(), nullptr, nullptr);
    writeMeasurementLine_(os, 5, "MS:1000025", "magnetic field strength", analyzer.getMagneticFieldStrength(),
                          "UO:0000228", "tesla");
    const TermsAsRead kept = termsAsRead_(analyzer, CVRuleSet::Analyzer, [&analyzer](CVAction action, int value) {
      return (action == CVAction::ReflectronState ? static_cast<int>(analyzer.getReflectronState())
                                                   : static_cast<int>(analyzer.getType())) == value;
    });
    if (!kept.covers(CVAction::ReflectronState, analyzer.getReflectronState()))
    {
      writeTermLine_(os, 5, CVTermTables::reflectronState().lookup(analyzer.getReflectronState()));
    }
    if (!kept.replaces(CVAction::AnalyzerType, analyzer.getType()))
    {
      writeTermLine_(os, 5, CVTermTables::analyzerType().lookup(analyzer.getType()));
    }
    kept.writeLines(os, 5);
    writeUserParam_(os, kept.rest, 5,
                    "/mzML/instrumentConfigurationList/instrumentConfiguration/componentList/analyzer/cvParam/@accession",
                    validator);
    xml.end(4, "analyzer");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeIonDetector_(XMLWriter& xml, const IonDetector& detector,
                                               const Internal::MzMLValidator& validator)
  {
    std::ostream& os = xml.stream();
    xml.start(4, "detector").attribute("order", detector.getOrder()).open();
    writeMeasurementLine_(os, 5, "MS:1000028", "detector resolution", detector.getResolution(), nullptr, nullptr);
    writeMeasurementLine_(os, 5, "MS:1000029", "sampling frequency", detector.getADCSamplingFrequency(),
                          "UO:0000106", "hertz");
    const TermsAsRead kept = termsAsRead_(detector, CVRuleSet::Detector, [&detector](CVAction action, int value) {
      return (action == CVAction::AcquisitionMode ? static_cast<int>(detector.getAcquisitionMode())
                                                   : static_cast<int>(detector.getType())) == value;
    });
    if (!kept.covers(CVAction::AcquisitionMode, detector.getAcquisitionMode()))
    {
      writeTermLine_(os, 5, CVTermTables::acquisitionMode().lookup(detector.getAcquisitionMode()));
    }
    if (!kept.replaces(CVAction::DetectorType, detector.getType()))
    {
      writeTermLine_(os, 5, CVTermTables::detectorType().lookup(detector.getType()));
    }
    kept.writeLines(os, 5);
    writeUserParam_(os, kept.rest, 5,
                    "/mzML/instrumentConfigurationList/instrumentConfiguration/componentList/detector/cvParam/@accession",
                    validator);
    xml.end(4, "detector");
  }

  template <typename MapType>
  template <typename Number>
  void MzMLHandler<MapType>::writeMeasurementLine_(std::ostream& os, unsigned tabs, const char* accession,
                                                   const char* name, Number value, const char* unit_accession,
                                                   const char* unit_name)
  {
    if (value == Number(0))
    {
      return;
    }
    XMLWriter xml = MzMLWrite::on(os);
    MzMLWrite::msTerm(xml, tabs, accession, name).attribute("value", value);
    if (unit_accession != nullptr)
    {
      MzMLWrite::unit(xml, unit_accession, unit_name, "UO");
    }
    xml.close();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeValueLine_(std::ostream& os, unsigned tabs, const char* accession, const char* name,
                                             const String& value)
  {
    if (value.empty())
    {
      return;
    }
    XMLWriter xml = MzMLWrite::on(os);
    MzMLWrite::msTerm(xml, tabs, accession, name).attribute("value", value).close();
  }
}
