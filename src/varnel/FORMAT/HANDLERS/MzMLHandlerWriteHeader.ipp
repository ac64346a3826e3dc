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

    if (spectrum_count > 0)
    {
      os << "\t\t<spectrumList count=\"" << spectrum_count << "\" defaultDataProcessingRef=\"dp_sp_0\">\n";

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
      os << "\t\t</spectrumList>\n";
    }

    if (chromatogram_count > 0)
    {
      os << "\t\t<chromatogramList count=\"" << chromatogram_count << "\" defaultDataProcessingRef=\"dp_sp_0\">\n";
      for (std::size_t c = 0; c < chromatogram_count; ++c)
      {
        progress_logger_.setProgress(static_cast<long long>(c + spectrum_count));
        writeChromatogram_(os, exp.getChromatograms()[c], c, validator);
        checkStream_(os);
      }
      os << "\t\t</chromatogramList>\n";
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

    os << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    if (file_options_.getWriteIndex())
    {
      os << "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0_idx.xsd\">\n";
    }
    os << "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0.xsd\"";
    // An accession the document has none of is left out, not written empty.
    if (!exp.getIdentifier().empty())
    {
      os << " accession=\"";
      writeEscaped_(os, exp.getIdentifier());
      os << '"';
    }
    if (exp.metaValueExists("mzml_id"))
    {
      os << " id=\"";
      writeEscaped_(os, exp.getMetaValue("mzml_id").toString());
      os << '"';
    }
    os << " version=\"";
    writeEscaped_(os, handler_version_);
    os << "\">\n";

    // The versions a loaded document named are kept; the others are what they have always been.
    const auto cvVersion = [&](const char* id, const char* otherwise) {
      const auto found = exp.getCVVersions().find(id);
      const String version = found != exp.getCVVersions().end() ? found->second : String(otherwise);
      if (version.empty()) return;
      os << " version=\"";
      writeEscaped_(os, version);
      os << '"';
    };
    os << "\t<cvList count=\"5\">\n"
          "\t\t<cv id=\"MS\" fullName=\"Proteomics Standards Initiative Mass Spectrometry Ontology\"";
    cvVersion("MS", "");
    os << " URI=\"https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo\"/>\n"
          "\t\t<cv id=\"UO\" fullName=\"Unit Ontology\"";
    cvVersion("UO", "");
    os << " URI=\"http://purl.obolibrary.org/obo/uo.obo\"/>\n"
          "\t\t<cv id=\"BTO\" fullName=\"BrendaTissue545\"";
    cvVersion("BTO", "unknown");
    os << " URI=\"http://purl.obolibrary.org/obo/bto.obo\"/>\n"
          "\t\t<cv id=\"GO\" fullName=\"Gene Ontology - Slim Versions\"";
    cvVersion("GO", "unknown");
    os << " URI=\"http://current.geneontology.org/ontology/subsets/goslim_generic.obo\"/>\n"
          "\t\t<cv id=\"PATO\" fullName=\"Quality ontology\"";
    cvVersion("PATO", "unknown");
    os << " URI=\"http://purl.obolibrary.org/obo/pato.obo\"/>\n"
          "\t</cvList>\n";

    // --- file description ---
    os << "\t<fileDescription>\n"
          "\t\t<fileContent>\n";
    writeFileContent_(os, exp);
    os << "\t\t</fileContent>\n";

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
    std::vector<std::size_t> spectra_with_source_file;
    for (std::size_t s = 0; s < exp.size(); ++s)
    {
      const SourceFile& file = exp[s].getSourceFile();
      if (file == default_source_file || !sourceFileIdOf_(file).empty()) continue;
      const String id = "sf_sp_" + String::number(static_cast<unsigned long long>(s));
      source_file_ids_.emplace_back(file, id);
      written_ref_ids_.insert(id);
      spectra_with_source_file.push_back(s);
    }
    if (!source_file_ids_.empty())
    {
      os << "\t\t<sourceFileList count=\"" << source_file_ids_.size() << "\">\n";
      for (const auto& [file, id] : source_file_ids_)
      {
        writeSourceFile_(os, id, file, validator);
      }
      os << "\t\t</sourceFileList>\n";
    }

    for (const ContactPerson& contact : exp.getContacts())
    {
      os << "\t\t<contact>\n";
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
        os << "\t\t\t<userParam name=\"contact_info\" type=\"xsd:string\" value=\"";
        writeEscaped_(os, contact.getContactInfo());
        os << "\" />\n";
      }
      os << "\t\t</contact>\n";
    }
    os << "\t</fileDescription>\n";

    // --- samples: the run's own first; a document that says nothing of it gets none ---
    const Sample& sample = exp.getSample();
    const bool has_sample = sample != Sample();
    std::vector<const Sample*> samples;
    if (has_sample) samples.push_back(&sample);
    for (const Sample& other : exp.getOtherSamples()) samples.push_back(&other);
    if (!samples.empty())
    {
      os << "\t<sampleList count=\"" << samples.size() << "\">\n";
      for (std::size_t k = 0; k < samples.size(); ++k)
      {
        writeSample_(os, "sa_" + String::number(static_cast<unsigned long long>(k + (has_sample ? 0 : 1))),
                     *samples[k], validator);
      }
      os << "\t</sampleList>\n";
    }

    // --- unique processing lists, in order of discovery; those the document listed besides ---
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

    header_processing_lists_ = dps;

    // --- software: one element per place that names a program; places that named the same
    // element of a loaded document share it again ---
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
    os << "\t<softwareList count=\"" << software_ids_.size() << "\">\n";
    for (const auto& [software, id] : software_ids_)
    {
      writeSoftware_(os, id, software, validator);
    }
    os << "\t</softwareList>\n";

    writeScanSettings_(os, exp, validator);

    // --- instrument ---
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
    os << "\t<instrumentConfigurationList count=\"" << 1 + exp.getInstrumentConfigurations().size() << "\">\n";
    writeInstrument_(os, idOf(exp.getInstrument(), 0), softwareOf(exp.getInstrument()), exp.getInstrument(),
                     exp.getScanSettings(), validator);
    for (std::size_t k = 0; k < exp.getInstrumentConfigurations().size(); ++k)
    {
      const Instrument& other = exp.getInstrumentConfigurations()[k];
      writeInstrument_(os, idOf(other, k + 1), softwareOf(other), other, exp.getScanSettings(), validator);
    }
    os << "\t</instrumentConfigurationList>\n";

    // --- data processing ---
    os << "\t<dataProcessingList count=\"" << std::max<std::size_t>(1, dps.size()) << "\">\n";
    if (dps.empty())
    {
      // Nothing to describe, but the spectrum and chromatogram lists refer to dp_sp_0.
      writeDataProcessing_(os, "dp_sp_0", ProcessingList(), validator);
    }
    for (std::size_t i = 0; i < dps.size(); ++i)
    {
      writeDataProcessing_(os, "dp_sp_" + String::number(static_cast<unsigned long long>(i)), dps[i], validator);
    }
    os << "\t</dataProcessingList>\n";

    // --- run start; the run stays open for the spectrum and chromatogram lists ---
    os << "\t<run id=\"";
    writeEscaped_(os, exp.getRunIdentifier().empty() ? String("ru_0") : exp.getRunIdentifier());
    os << "\" defaultInstrumentConfigurationRef=\"";
    writeEscaped_(os, instrument_ids_.front());
    os << '"';
    if (has_sample)
    {
      os << " sampleRef=\"sa_0\"";
    }
    if (exp.getDateTime().isValid())
    {
      // The stamp as read (fraction of a second, time zone) while it still names the same time.
      String stamp = exp.getDateTime().getXsdDateTime();
      if (!exp.getDateTimeText().empty() && asDateTime_(exp.getDateTimeText()) == exp.getDateTime())
      {
        stamp = exp.getDateTimeText();
      }
      os << " startTimeStamp=\"";
      writeEscaped_(os, stamp);
      os << '"';
    }
    run_source_file_id_.clear();
    if (!exp.getSourceFiles().empty() && exp.hasDefaultSourceFile())
    {
      run_source_file_id_ = "sf_ru_0";
      os << " defaultSourceFileRef=\"sf_ru_0\"";
    }
    os << ">\n";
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
    os << "\t\t<sample id=\"" << id << "\" name=\"";
    writeEscaped_(os, sample.getName());
    os << "\">\n";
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
      os << "\t\t\t<userParam name=\"comment\" type=\"xsd:string\" value=\"";
      writeEscaped_(os, sample.getComment());
      os << "\" />\n";
    }
    os << "\t\t</sample>\n";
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
    os << "\t<scanSettingsList count=\"" << all.size() << "\">\n";
    for (std::size_t k = 0; k < all.size(); ++k)
    {
      const ScanSettings& settings = all[k];
      os << "\t\t<scanSettings id=\"ss_" << k << "\">\n";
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
        os << "\t\t\t<sourceFileRefList count=\"" << refs.size() << "\">\n";
        for (const String& id : refs) os << "\t\t\t\t<sourceFileRef ref=\"" << id << "\" />\n";
        os << "\t\t\t</sourceFileRefList>\n";
      }
      if (!settings.getTargets().empty())
      {
        os << "\t\t\t<targetList count=\"" << settings.getTargets().size() << "\">\n";
        for (const MetaInfoInterface& target : settings.getTargets())
        {
          os << "\t\t\t\t<target>\n";
          writeUserParam_(os, target, 5, "/mzML/scanSettingsList/scanSettings/targetList/target/cvParam/@accession",
                          validator);
          os << "\t\t\t\t</target>\n";
        }
        os << "\t\t\t</targetList>\n";
      }
      os << "\t\t</scanSettings>\n";
    }
    os << "\t</scanSettingsList>\n";
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeInstrument_(std::ostream& os, const String& id, const String& software_id,
                                              const Instrument& instrument,
                                              const std::vector<ScanSettings>& scan_settings,
                                              const Internal::MzMLValidator& validator)
  {
    os << "\t\t<instrumentConfiguration id=\"";
    writeEscaped_(os, id);
    os << '"';
    for (std::size_t k = 0; k < scan_settings.size(); ++k)
    {
      if (!instrument.getScanSettingsRef().empty() && scan_settings[k].getIdentifier() == instrument.getScanSettingsRef())
      {
        os << " scanSettingsRef=\"ss_" << k << '"';
        break;
      }
    }
    os << ">\n";
    const ControlledVocabulary::CVTerm model = getChildWithName_("MS:1000031", instrument.getName());
    if (!model.id.empty())
    {
      os << "\t\t\t<cvParam cvRef=\"MS\" accession=\"";
      writeEscaped_(os, model.id);
      os << "\" name=\"";
      writeEscaped_(os, model.name);
      os << "\" />\n";
    }
    else
    {
      os << "\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000031\" name=\"instrument model\" />\n";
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
      os << "\t\t\t<softwareRef ref=\"";
      writeEscaped_(os, software_id);
      os << "\" />\n";
    }
    os << "\t\t</instrumentConfiguration>\n";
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
        os << "\t\t\t" << writeCV_(vocabulary_.getTerm(accession), DataValue::EMPTY);
        ++lines;
      }
    }
    // The element needs a term: when filters left no spectrum of any declared kind, the document
    // says what an empty one says.
    if (lines == 0) writeTermLine_(os, 3, CVTermTables::scanMode().fallback);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeComponentList_(std::ostream& os, const Instrument& instrument,
                                                 const Internal::MzMLValidator& validator)
  {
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
    os << "\t\t\t<componentList count=\"" << written << "\">\n";

    for (const IonSource& source : sources)
    {
      os << "\t\t\t\t<source order=\"" << source.getOrder() << "\">\n";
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
      os << "\t\t\t\t</source>\n";
    }
    if (sources.empty())
    {
      os << "\t\t\t\t<source order=\"1234\">\n"
            "\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000446\" name=\"fast ion bombardment\" />\n"
            "\t\t\t\t\t<userParam name=\"warning\" type=\"xsd:string\" value=\"invented ion source, to fulfill mzML schema\" />\n"
            "\t\t\t\t</source>\n";
    }

    for (const MassAnalyzer& analyzer : analyzers)
    {
      os << "\t\t\t\t<analyzer order=\"" << analyzer.getOrder() << "\">\n";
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
      os << "\t\t\t\t</analyzer>\n";
    }
    if (analyzers.empty())
    {
      os << "\t\t\t\t<analyzer order=\"1234\">\n"
            "\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000288\" name=\"cyclotron\" />\n"
            "\t\t\t\t\t<userParam name=\"warning\" type=\"xsd:string\" value=\"invented mass analyzer, to fulfill mzML schema\" />\n"
            "\t\t\t\t</analyzer>\n";
    }

    for (const IonDetector& detector : detectors)
    {
      os << "\t\t\t\t<detector order=\"" << detector.getOrder() << "\">\n";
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
      os << "\t\t\t\t</detector>\n";
    }
    if (detectors.empty())
    {
      os << "\t\t\t\t<detector order=\"1234\">\n"
            "\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000107\" name=\"channeltron\" />\n"
            "\t\t\t\t\t<userParam name=\"warning\" type=\"xsd:string\" value=\"invented ion detector, to fulfill mzML schema\" />\n"
            "\t\t\t\t</detector>\n";
    }

    os << "\t\t\t</componentList>\n";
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
    writeTabs_(os, tabs);
    os << "<cvParam cvRef=\"MS\" accession=\"" << accession << "\" name=\"" << name << "\" value=\""
       << String::number(value) << '"';
    if (unit_accession != nullptr)
    {
      os << " unitAccession=\"" << unit_accession << "\" unitName=\"" << unit_name << "\" unitCvRef=\"UO\"";
    }
    os << " />\n";
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeValueLine_(std::ostream& os, unsigned tabs, const char* accession, const char* name,
                                             const String& value)
  {
    if (value.empty())
    {
      return;
    }
    for (unsigned t = 0; t < tabs; ++t)
    {
      os.put('\t');
    }
    os << "<cvParam cvRef=\"MS\" accession=\"" << accession << "\" name=\"" << name << "\" value=\"";
    writeEscaped_(os, value);
    os << "\" />\n";
  }
}
