// Writing side of MzMLHandler: the whole document and its header, from the XML declaration
// to the open run element.
//
// Included by MzMLHandler.cpp only; not a header of its own.

#include <varnel/core/concept/ClassicLocale.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/cv/MzMLValidator.h>
#include <varnel/core/metadata/CVTermTables.h>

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
    if (spectrum_count == 0 && chromatogram_count == 0)
    {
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

    os << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    if (file_options_.getWriteIndex())
    {
      os << "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0_idx.xsd\">\n";
    }
    os << "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0.xsd\" "
          "accession=\"";
    writeEscaped_(os, exp.getIdentifier());
    if (exp.metaValueExists("mzml_id"))
    {
      os << "\" id=\"";
      writeEscaped_(os, exp.getMetaValue("mzml_id").toString());
    }
    os << "\" version=\"";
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
      os << "\t\t<contact>\n"
            "\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000586\" name=\"contact name\" value=\"";
      writeEscaped_(os, contact.getLastName());
      os << ", ";
      writeEscaped_(os, contact.getFirstName());
      os << "\" />\n"
            "\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000590\" name=\"contact affiliation\" value=\"";
      writeEscaped_(os, contact.getInstitution());
      os << "\" />\n";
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

    // --- sample; a document that says nothing of it gets none ---
    const Sample& sample = exp.getSample();
    const bool has_sample = sample != Sample();
    if (has_sample)
    {
      os << "\t<sampleList count=\"1\">\n"
            "\t\t<sample id=\"sa_0\" name=\"";
      writeEscaped_(os, sample.getName());
      os << "\">\n";
      writeValueLine_(os, 3, "MS:1000001", "sample number", sample.getNumber());
      // 0 is what an unset value holds: it is left out rather than written as a measurement.
      writeMeasurementLine_(os, 3, "MS:1000004", "sample mass", sample.getMass(), "UO:0000021", "gram");
      writeMeasurementLine_(os, 3, "MS:1000005", "sample volume", sample.getVolume(), "UO:0000098", "milliliter");
      writeMeasurementLine_(os, 3, "MS:1000006", "sample concentration", sample.getConcentration(), "UO:0000175",
                            "gram per liter");
      writeTermLine_(os, 3, CVTermTables::sampleState().lookup(sample.getState()));
      writeUserParam_(os, sample, 3, "/mzML/sampleList/sample/cvParam/@accession", validator);
      if (!sample.getComment().empty())
      {
        os << "\t\t\t<userParam name=\"comment\" type=\"xsd:string\" value=\"";
        writeEscaped_(os, sample.getComment());
        os << "\" />\n";
      }
      os << "\t\t</sample>\n"
            "\t</sampleList>\n";
    }

    // --- unique processing lists, in order of discovery ---
    for (std::size_t s = 0; s < exp.size(); ++s)
    {
      collectProcessingList_(dps, exp[s].getDataProcessing());
    }
    for (std::size_t c = 0; c < exp.getChromatograms().size(); ++c)
    {
      collectProcessingList_(dps, exp.getChromatograms()[c].getDataProcessing());
    }

    header_processing_lists_ = dps;

    // --- software ---
    std::size_t software_count = 2 + exp.getInstrumentConfigurations().size();
    for (const auto& list : dps)
    {
      software_count += list.size();
    }
    std::size_t processed_array_count = 0;
    for (std::size_t s = 0; s < exp.size(); ++s)
    {
      for (const auto& array : exp[s].getFloatArrays())
      {
        software_count += array.getDataProcessing().size();
        // Only an array that was processed gets a dataProcessing element of its own.
        if (!array.getDataProcessing().empty())
        {
          ++processed_array_count;
        }
      }
    }
    os << "\t<softwareList count=\"" << software_count << "\">\n";
    writeSoftware_(os, "so_in_0", exp.getInstrument().getSoftware(), validator);
    for (std::size_t k = 0; k < exp.getInstrumentConfigurations().size(); ++k)
    {
      writeSoftware_(os, "so_in_" + String::number(static_cast<unsigned long long>(k + 1)),
                     exp.getInstrumentConfigurations()[k].getSoftware(), validator);
    }
    writeSoftware_(os, "so_default", Software(), validator);
    for (std::size_t i = 0; i < dps.size(); ++i)
    {
      for (std::size_t j = 0; j < dps[i].size(); ++j)
      {
        writeSoftware_(os, "so_dp_sp_" + String::number(static_cast<unsigned long long>(i)) + "_pm_" +
                             String::number(static_cast<unsigned long long>(j)),
                       dps[i][j]->getSoftware(), validator);
      }
    }
    for (std::size_t s = 0; s < exp.size(); ++s)
    {
      const auto& arrays = exp[s].getFloatArrays();
      for (std::size_t b = 0; b < arrays.size(); ++b)
      {
        const auto& steps = arrays[b].getDataProcessing();
        for (std::size_t k = 0; k < steps.size(); ++k)
        {
          writeSoftware_(os, "so_dp_sp_" + String::number(static_cast<unsigned long long>(s)) + "_bi_" +
                               String::number(static_cast<unsigned long long>(b)) + "_pm_" +
                               String::number(static_cast<unsigned long long>(k)),
                         steps[k]->getSoftware(), validator);
        }
      }
    }
    os << "\t</softwareList>\n";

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
    os << "\t<instrumentConfigurationList count=\"" << 1 + exp.getInstrumentConfigurations().size() << "\">\n";
    writeInstrument_(os, idOf(exp.getInstrument(), 0), "so_in_0", exp.getInstrument(), validator);
    for (std::size_t k = 0; k < exp.getInstrumentConfigurations().size(); ++k)
    {
      const Instrument& other = exp.getInstrumentConfigurations()[k];
      writeInstrument_(os, idOf(other, k + 1), "so_in_" + String::number(static_cast<unsigned long long>(k + 1)), other,
                       validator);
    }
    os << "\t</instrumentConfigurationList>\n";

    // --- data processing ---
    os << "\t<dataProcessingList count=\"" << std::max<std::size_t>(1, processed_array_count + dps.size()) << "\">\n";
    if (dps.empty())
    {
      // Nothing to describe, but the spectrum and chromatogram lists refer to dp_sp_0.
      writeDataProcessing_(os, "dp_sp_0", ProcessingList(), validator);
    }
    for (std::size_t i = 0; i < dps.size(); ++i)
    {
      writeDataProcessing_(os, "dp_sp_" + String::number(static_cast<unsigned long long>(i)), dps[i], validator);
    }
    for (std::size_t s = 0; s < exp.size(); ++s)
    {
      const auto& arrays = exp[s].getFloatArrays();
      for (std::size_t b = 0; b < arrays.size(); ++b)
      {
        if (arrays[b].getDataProcessing().empty())
        {
          continue;
        }
        const String id = "dp_sp_" + String::number(static_cast<unsigned long long>(s)) + "_bi_" +
                          String::number(static_cast<unsigned long long>(b));
        writeDataProcessing_(os, id, arrays[b].getDataProcessing(), validator);
        written_ref_ids_.insert(id);
      }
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
      String stamp = exp.getDateTime().get();
      stamp.substitute(' ', 'T');
      if (!exp.getDateTimeText().empty() && asDateTime_(exp.getDateTimeText()) == exp.getDateTime())
      {
        stamp = exp.getDateTimeText();
      }
      os << " startTimeStamp=\"";
      writeEscaped_(os, stamp);
      os << '"';
    }
    if (!exp.getSourceFiles().empty() && exp.hasDefaultSourceFile())
    {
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
  void MzMLHandler<MapType>::writeInstrument_(std::ostream& os, const String& id, const String& software_id,
                                              const Instrument& instrument, const Internal::MzMLValidator& validator)
  {
    os << "\t\t<instrumentConfiguration id=\"";
    writeEscaped_(os, id);
    os << "\">\n";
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
    writeTermLine_(os, 3, CVTermTables::ionOptics().lookup(instrument.getIonOptics()));
    writeUserParam_(os, instrument, 3,
                    "/mzML/instrumentConfigurationList/instrumentConfiguration/cvParam/@accession", validator);
    writeComponentList_(os, instrument, validator);
    os << "\t\t\t<softwareRef ref=\"";
    writeEscaped_(os, software_id);
    os << "\" />\n"
          "\t\t</instrumentConfiguration>\n";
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
    for (const String& accession : declared)
    {
      const bool written = std::any_of(rows.begin(), rows.end(), [&](const CVTermRow* row) {
        return accession == row->accession;
      });
      if (!written && vocabulary_.exists(accession))
      {
        os << "\t\t\t" << writeCV_(vocabulary_.getTerm(accession), DataValue::EMPTY);
      }
    }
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
      writeTermLine_(os, 5, CVTermTables::inletType().lookup(source.getInletType()));
      writeTermLine_(os, 5, CVTermTables::ionizationMethod().lookup(source.getIonizationMethod()));
      writeUserParam_(os, source, 5,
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
      writeTermLine_(os, 5, CVTermTables::reflectronState().lookup(analyzer.getReflectronState()));
      writeTermLine_(os, 5, CVTermTables::analyzerType().lookup(analyzer.getType()));
      writeUserParam_(os, analyzer, 5,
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
      writeTermLine_(os, 5, CVTermTables::acquisitionMode().lookup(detector.getAcquisitionMode()));
      writeTermLine_(os, 5, CVTermTables::detectorType().lookup(detector.getType()));
      writeUserParam_(os, detector, 5,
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
    os << "<cvParam cvRef=\"MS\" accession=\"" << accession << "\" name=\"" << name << "\" value=\"" << value << '"';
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
