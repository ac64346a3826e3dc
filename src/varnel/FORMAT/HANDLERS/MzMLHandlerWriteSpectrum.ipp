// Writing side of MzMLHandler: one spectrum or chromatogram element with its scans,
// precursors, products and binary data arrays.
//
// Included by MzMLHandler.cpp only; not a header of its own.

#include <varnel/core/cv/MzMLValidator.h>
#include <varnel/core/metadata/CVTermTables.h>
#include <varnel/core/xml/XMLWriter.h>

#include <algorithm>
#include <set>

namespace Varnel::Internal
{
  template <typename MapType>
  void MzMLHandler<MapType>::writeTabs_(std::ostream& os, unsigned tabs)
  {
    static const char many[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    while (tabs > 0)
    {
      const unsigned chunk = std::min<unsigned>(tabs, sizeof(many) - 1);
      os.write(many, chunk);
      tabs -= chunk;
    }
  }

  template <typename MapType>
  String MzMLHandler<MapType>::processingRefOf_(const ProcessingList& list,
                                                const std::vector<ProcessingList>& dps)
  {
    auto identical = [&list](const ProcessingList& other) {
      if (other.size() != list.size())
      {
        return false;
      }
      for (std::size_t i = 0; i < list.size(); ++i)
      {
        if (other[i] != list[i])
        {
          return false;
        }
      }
      return true;
    };

    // The same list objects first; a list that was copied or rebuilt on the way is found by
    // value. Anything else falls back to the default dp_sp_0, which always exists, so the
    // reference never names an element that is not in the document.
    std::size_t found = dps.size();
    for (std::size_t j = 0; j < dps.size() && found == dps.size(); ++j)
    {
      if (identical(dps[j]))
      {
        found = j;
      }
    }
    for (std::size_t j = 0; j < dps.size() && found == dps.size(); ++j)
    {
      if (Varnel::equalProcessing(dps[j], list))
      {
        found = j;
      }
    }
    if (found == dps.size() || found == 0)
    {
      return String(); // the list's default applies
    }
    return "dp_sp_" + String::number(static_cast<unsigned long long>(found));
  }

  template <typename MapType>
  String MzMLHandler<MapType>::processingIdOf_(const ProcessingList& list, const std::vector<ProcessingList>& dps)
  {
    // An array names its own history only where it had one; nothing falls back to a default.
    if (list.empty()) return String();
    for (std::size_t j = 0; j < dps.size(); ++j)
    {
      if (Varnel::equalProcessing(dps[j], list)) return "dp_sp_" + String::number(static_cast<unsigned long long>(j));
    }
    return String();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeSpectrum_(std::ostream& os, const SpectrumType& spectrum, std::uint64_t s,
                                            const Internal::MzMLValidator& validator, bool renew_native_ids,
                                            std::vector<ProcessingList>& dps)
  {
    const String native_id = renew_native_ids ? String("spectrum=" + String::number(static_cast<unsigned long long>(s)))
                                              : spectrum.getNativeID();
    // The index points at the "<" after the three tabs; without an index nothing is kept.
    if (file_options_.getWriteIndex())
      spectrum_offsets_.emplace_back(native_id, static_cast<std::int64_t>(os.tellp()) + 3);

    static const SourceFile no_source_file;
    // The source file an external reference of this spectrum's scans and precursors points into:
    // the run's default one, which holds every spectrum without a source file of its own.
    item_source_file_id_ = !run_source_file_id_.empty() || spectrum.getSourceFile() == no_source_file
                             ? run_source_file_id_
                             : sourceFileIdOf_(spectrum.getSourceFile());
    os << "\t\t\t<spectrum id=\"";
    writeEscaped_(os, native_id);
    os << "\" index=\"" << s << "\" defaultArrayLength=\"" << spectrum.size() << '"';
    static const SourceFile default_source_file;
    if (spectrum.getSourceFile() != default_source_file)
    {
      // Only the header knows which source files it wrote.
      const String id = sourceFileIdOf_(spectrum.getSourceFile());
      if (!id.empty())
      {
        os << " sourceFileRef=\"" << id << '"';
      }
    }
    if (s == 0)
    {
      os << " dataProcessingRef=\"dp_sp_0\"";
    }
    else
    {
      const String ref = processingRefOf_(spectrum.getDataProcessing(), dps);
      if (!ref.empty())
      {
        os << " dataProcessingRef=\"" << ref << '"';
      }
    }
    // The spot a MALDI spectrum was read from goes back into its attribute.
    const DataValue& spot_id = spectrum.getMetaValue("maldi_spot_id");
    const bool has_spot_id = spot_id.valueType() == DataValue::STRING_VALUE;
    if (has_spot_id)
    {
      os << " spotID=\"";
      writeEscaped_(os, spot_id.toString());
      os << '"';
    }
    os << ">\n";

    writeTermLine_(os, 4, CVTermTables::spectrumType().lookup(spectrum.getType()));
    if (spectrum.getMsLevel() != 0)
    {
      os << "\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"" << spectrum.getMsLevel()
         << "\" />\n";
    }
    const InstrumentSettings& settings = spectrum.getInstrumentSettings();
    if (settings.getZoomScan())
    {
      os << "\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000497\" name=\"zoom scan\" />\n";
    }
    const int scan_mode = static_cast<int>(settings.getScanMode());
    writeTermLine_(os, CVTermTables::scanModeIndent(scan_mode), CVTermTables::scanMode().lookup(scan_mode));
    writeTermLine_(os, 4, CVTermTables::polarity().lookup(settings.getPolarity()));
    // The first scan's terms are among the spectrum's meta values; they go back into that scan.
    std::ostringstream first_scan_terms;
    first_scan_terms.imbue(std::locale::classic());
    MetaInfoInterface spectrum_meta;
    writeScanTerms_(first_scan_terms, spectrum, spectrum_meta);
    if (has_spot_id) spectrum_meta.removeMetaValue("maldi_spot_id");
    writeUserParam_(os, spectrum_meta, 4, "/mzML/run/spectrumList/spectrum/cvParam/@accession", validator);

    // --- scan list ---
    const AcquisitionInfo& acquisitions = spectrum.getAcquisitionInfo();
    os << "\t\t\t\t<scanList count=\"" << std::max<std::size_t>(1, acquisitions.size()) << "\">\n";
    const ControlledVocabulary::CVTerm combination =
      getChildWithName_("MS:1000570", acquisitions.getMethodOfCombination());
    if (!combination.id.empty())
    {
      os << "\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"";
      writeEscaped_(os, combination.id);
      os << "\" name=\"";
      writeEscaped_(os, combination.name);
      os << "\" />\n";
    }
    else
    {
      os << "\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000795\" name=\"no combination\" />\n";
    }
    writeUserParam_(os, acquisitions, 5, "/mzML/run/spectrumList/spectrum/scanList/cvParam/@accession", validator);

    for (std::size_t i = 0; i < acquisitions.size(); ++i)
    {
      const Acquisition& acquisition = acquisitions[i];
      os << "\t\t\t\t\t<scan";
      bool attributes = false;
      const auto attribute = [&](const char* name, const String& value) {
        os << ' ' << name << "=\"";
        writeEscaped_(os, value);
        os << '"';
        attributes = true;
      };
      const SpectrumReference reference =
        spectrumReferenceOf_(acquisition.getSpectrumRef(), acquisition.getIdentifier(), acquisition, "scan");
      // A configuration the header did not write would dangle: the run's default applies then.
      const String& instrument_ref = acquisition.getInstrumentConfigurationRef();
      if (!instrument_ref.empty() &&
          std::find(instrument_ids_.begin(), instrument_ids_.end(), instrument_ref) != instrument_ids_.end())
      {
        attribute("instrumentConfigurationRef", instrument_ref);
      }
      std::ostringstream reference_attributes;
      writeSpectrumReference_(reference_attributes, reference);
      os << reference_attributes.str();
      attributes = attributes || !reference_attributes.str().empty();
      os << (attributes ? ">\n" : " >\n");
      MetaInfoInterface acquisition_meta;
      if (i == 0)
      {
        writeScanStartTime_(os, spectrum);
        os << first_scan_terms.str();
      }
      writeScanTerms_(os, acquisition, acquisition_meta);
      if (reference.source_file_from_meta)
      {
        acquisition_meta.removeMetaValue("source_file_name");
        acquisition_meta.removeMetaValue("source_file_path");
      }
      writeUserParam_(os, acquisition_meta, 6, "/mzML/run/spectrumList/spectrum/scanList/scan/cvParam/@accession",
                      validator);
      if (i == 0)
      {
        writeScanWindows_(os, settings, validator);
      }
      os << "\t\t\t\t\t</scan>\n";
    }
    if (acquisitions.empty())
    {
      os << "\t\t\t\t\t<scan>\n";
      writeScanStartTime_(os, spectrum);
      os << first_scan_terms.str();
      writeScanWindows_(os, settings, validator);
      os << "\t\t\t\t\t</scan>\n";
    }
    os << "\t\t\t\t</scanList>\n";

    // --- precursors and products ---
    if (!spectrum.getPrecursors().empty())
    {
      os << "\t\t\t<precursorList count=\"" << spectrum.getPrecursors().size() << "\">\n";
      for (const Precursor& precursor : spectrum.getPrecursors())
      {
        writePrecursor_(os, precursor, validator);
      }
      os << "\t\t\t</precursorList>\n";
    }
    if (!spectrum.getProducts().empty())
    {
      os << "\t\t\t\t<productList count=\"" << spectrum.getProducts().size() << "\">\n";
      for (const Product& product : spectrum.getProducts())
      {
        writeProduct_(os, product, validator);
      }
      os << "\t\t\t\t</productList>\n";
    }

    // --- binary data ---
    if (!spectrum.empty())
    {
      os << "\t\t\t\t<binaryDataArrayList count=\""
         << 2 + spectrum.getFloatArrays().size() + spectrum.getIntegerArrays().size() + spectrum.getStringArrays().size()
         << "\">\n";
      writeContainerData(os, file_options_, spectrum, "mz", processingIdOf_(spectrum.getPeakArrayProcessing(0), dps));
      writeContainerData(os, file_options_, spectrum, "intensity",
                         processingIdOf_(spectrum.getPeakArrayProcessing(1), dps));
      writeExtraDataArrays_(os, spectrum, true, validator);
      os << "\t\t\t\t</binaryDataArrayList>\n";
    }

    os << "\t\t\t</spectrum>\n";
    // Later spectra of a stream may refer to this one.
    if (!renew_native_ids) referable_native_ids_.insert(native_id);
  }

  template <typename MapType>
  String MzMLHandler<MapType>::sourceFileIdOf_(const SourceFile& file) const
  {
    for (const auto& [written, id] : source_file_ids_)
    {
      if (written == file) return id;
    }
    return String();
  }

  template <typename MapType>
  String MzMLHandler<MapType>::sourceFileIdOf_(const String& name, const String& location) const
  {
    for (const auto& [written, id] : source_file_ids_)
    {
      if (written.getNameOfFile() == name && written.getPathToFile() == location) return id;
    }
    return String();
  }

  template <typename MapType>
  typename MzMLHandler<MapType>::SpectrumReference
  MzMLHandler<MapType>::spectrumReferenceOf_(const String& spectrum_ref, const String& external_id,
                                             const MetaInfoInterface& meta, const char* what)
  {
    SpectrumReference reference;
    reference.external_id = external_id;
    if (meta.metaValueExists("source_file_name") && meta.metaValueExists("source_file_path"))
    {
      reference.source_file_id = sourceFileIdOf_(meta.getMetaValue("source_file_name").toString(),
                                                 meta.getMetaValue("source_file_path").toString());
      reference.source_file_from_meta = !reference.source_file_id.empty();
    }
    if (spectrum_ref.empty()) return reference;
    if (referable_native_ids_.count(spectrum_ref))
    {
      reference.spectrum_ref = spectrum_ref;
      return reference;
    }
    // The schema wants a spectrumRef to name a spectrum of the document; one that is not here
    // (filtered out, or never in the file) is still a spectrum of the run's source file.
    const char* reason = nullptr;
    if (!external_id.empty()) reason = "it already names an external spectrum";
    else if (reference.source_file_id.empty() && item_source_file_id_.empty()) reason = "no source file holds it";
    if (reason == nullptr)
    {
      reference.external_id = spectrum_ref;
      if (reference.source_file_id.empty()) reference.source_file_id = item_source_file_id_;
      return reference;
    }
    if (lost_reference_kinds_.insert(std::string(what) + reason).second)
    {
      warning(STORE, "The reference of a " + String(what) + " to spectrum '" + spectrum_ref +
                       "', which is not in the document, is left out (" + reason + "); so are any others like it.");
    }
    return reference;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeSpectrumReference_(std::ostream& os, const SpectrumReference& reference) const
  {
    const auto attribute = [&](const char* name, const String& value) {
      if (value.empty()) return;
      os << ' ' << name << "=\"";
      writeEscaped_(os, value);
      os << '"';
    };
    attribute("spectrumRef", reference.spectrum_ref);
    // A source file only says where an external spectrum is.
    if (!reference.external_id.empty()) attribute("sourceFileRef", reference.source_file_id);
    attribute("externalSpectrumID", reference.external_id);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeScanTerms_(std::ostream& os, const MetaInfoInterface& meta,
                                             MetaInfoInterface& rest) const
  {
    rest = meta;
    if (meta.isMetaEmpty()) return;
    for (const CVRule& rule : cvRules(CVRuleSet::Scan))
    {
      if (rule.action != CVAction::MetaValue && rule.action != CVAction::MetaText) continue;
      const String key(rule.key);
      if (!rest.metaValueExists(key) || !vocabulary_.exists(String(rule.accession))) continue;
      const DataValue& value = rest.getMetaValue(key);
      const ControlledVocabulary::CVTerm& term = vocabulary_.getTerm(String(rule.accession));
      if (rule.action == CVAction::MetaText)
      {
        if (value.toString() != String(rule.text)) continue;
        os << "\t\t\t\t\t\t" << writeCV_(term, DataValue::EMPTY);
      }
      else
      {
        os << "\t\t\t\t\t\t" << writeCV_(term, value);
      }
      rest.removeMetaValue(key);
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeScanStartTime_(std::ostream& os, const SpectrumType& spectrum)
  {
    // -1 is what a spectrum without a time holds: no time is made up for it.
    if (spectrum.getRetentionTime() == -1.0)
    {
      return;
    }
    os << "\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\""
       << String::number(spectrum.getRetentionTime())
       << "\" unitAccession=\"UO:0000010\" unitName=\"second\" unitCvRef=\"UO\" />\n";
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeScanWindows_(std::ostream& os, const InstrumentSettings& settings,
                                               const Internal::MzMLValidator& validator) const
  {
    const auto& windows = settings.getScanWindows();
    if (windows.empty())
    {
      return;
    }
    os << "\t\t\t\t\t\t<scanWindowList count=\"" << windows.size() << "\">\n";
    for (const ScanWindow& window : windows)
    {
      os << "\t\t\t\t\t\t\t<scanWindow>\n"
         << "\t\t\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000501\" name=\"scan window lower limit\" value=\""
         << String::number(window.getBegin())
         << "\" unitAccession=\"MS:1000040\" unitName=\"m/z\" unitCvRef=\"MS\" />\n"
         << "\t\t\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000500\" name=\"scan window upper limit\" value=\""
         << String::number(window.getEnd())
         << "\" unitAccession=\"MS:1000040\" unitName=\"m/z\" unitCvRef=\"MS\" />\n";
      writeUserParam_(os, window, 8,
                      "/mzML/run/spectrumList/spectrum/scanList/scan/scanWindowList/scanWindow/cvParam/@accession",
                      validator);
      os << "\t\t\t\t\t\t\t</scanWindow>\n";
    }
    os << "\t\t\t\t\t\t</scanWindowList>\n";
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeChromatogram_(std::ostream& os, const ChromatogramType& chromatogram, std::uint64_t c,
                                                const Internal::MzMLValidator& validator)
  {
    // The index points at the "<" after the six blanks.
    if (file_options_.getWriteIndex())
      chromatogram_offsets_.emplace_back(chromatogram.getNativeID(), static_cast<std::int64_t>(os.tellp()) + 6);

    os << "      <chromatogram id=\"";
    writeEscaped_(os, chromatogram.getNativeID());
    os << "\" index=\"" << c << "\" defaultArrayLength=\"" << chromatogram.size() << '"';
    // The header wrote a dataProcessing element for this chromatogram's list; without a
    // reference the list's default (the first spectrum's processing) would be read back.
    const String ref = processingRefOf_(chromatogram.getDataProcessing(), header_processing_lists_);
    if (!ref.empty())
    {
      os << " dataProcessingRef=\"" << ref << '"';
    }
    os << ">\n";

    const TermsAsRead kept = termsAsRead_(chromatogram, CVRuleSet::Chromatogram, [&chromatogram](CVAction, int value) {
      return chromatogram.getChromatogramType() == value;
    });
    if (!kept.covers(CVAction::ChromatogramType, chromatogram.getChromatogramType()))
    {
      writeTermLine_(os, 6, CVTermTables::chromatogramType().lookup(chromatogram.getChromatogramType()));
    }
    kept.writeLines(os, 6);
    writeValueLine_(os, 6, "MS:1000809", "chromatogram title", chromatogram.getName());
    // The chromatogram's own meta values go with it, as a spectrum's do; nothing else keeps them.
    writeUserParam_(os, kept.rest, 6, "/mzML/run/chromatogramList/chromatogram/cvParam/@accession", validator);
    // A chromatogram of the whole run (TIC, BPC) has neither: none is made up for it.
    if (chromatogram.getPrecursor() != Precursor())
    {
      // A chromatogram is of the whole run: its precursor's spectra are in the run's source file.
      item_source_file_id_ = run_source_file_id_;
      writePrecursor_(os, chromatogram.getPrecursor(), validator);
    }
    if (chromatogram.getProduct() != Product())
    {
      writeProduct_(os, chromatogram.getProduct(), validator);
    }

    os << "\t\t\t\t<binaryDataArrayList count=\""
       << 2 + chromatogram.getFloatArrays().size() + chromatogram.getIntegerArrays().size() +
            chromatogram.getStringArrays().size()
       << "\">\n";
    writeContainerData(os, file_options_, chromatogram, "time",
                       processingIdOf_(chromatogram.getPeakArrayProcessing(0), header_processing_lists_));
    writeContainerData(os, file_options_, chromatogram, "intensity",
                       processingIdOf_(chromatogram.getPeakArrayProcessing(1), header_processing_lists_));
    writeExtraDataArrays_(os, chromatogram, false, validator);
    os << "\t\t\t\t</binaryDataArrayList>\n"
          "\t\t\t</chromatogram>\n";
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeIsolationWindowLines_(std::ostream& os, const double* target, const double* lower,
                                                        const double* upper)
  {
    // A value that was not given is not known to be 0 (nor to be the selected ion's m/z).
    if (target)
    {
      os << "\t\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000827\" name=\"isolation window target m/z\" value=\""
         << String::number(*target) << "\" unitAccession=\"MS:1000040\" unitName=\"m/z\" unitCvRef=\"MS\" />\n";
    }
    if (lower)
    {
      os << "\t\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000828\" name=\"isolation window lower offset\" value=\""
         << String::number(*lower) << "\" unitAccession=\"MS:1000040\" unitName=\"m/z\" unitCvRef=\"MS\" />\n";
    }
    if (upper)
    {
      os << "\t\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000829\" name=\"isolation window upper offset\" value=\""
         << String::number(*upper) << "\" unitAccession=\"MS:1000040\" unitName=\"m/z\" unitCvRef=\"MS\" />\n";
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writePrecursor_(std::ostream& os, const Precursor& precursor,
                                             const Internal::MzMLValidator& validator)
  {
    os << "\t\t\t\t\t<precursor";
    const DataValue& external_id = precursor.getMetaValue("external_spectrum_id");
    const SpectrumReference reference =
      spectrumReferenceOf_(precursor.getSpectrumRef(), external_id.isEmpty() ? String() : external_id.toString(),
                           precursor, "precursor");
    writeSpectrumReference_(os, reference);
    os << ">\n";
    // The meta values go back to the element they were read from; those of the reference are
    // in its attributes.
    MetaInfoInterface window_meta, ion_meta, activation_meta;
    std::vector<String> keys;
    precursor.getKeys(keys);
    for (const String& key : keys)
    {
      if (key == "external_spectrum_id" && !reference.external_id.empty()) continue;
      if ((key == "source_file_name" || key == "source_file_path") && reference.source_file_from_meta) continue;
      switch (precursor.getMetaValuePlace(key))
      {
        case Precursor::ParamPlace::ISOLATION_WINDOW: window_meta.setMetaValue(key, precursor.getMetaValue(key)); break;
        case Precursor::ParamPlace::SELECTED_ION: ion_meta.setMetaValue(key, precursor.getMetaValue(key)); break;
        default: activation_meta.setMetaValue(key, precursor.getMetaValue(key)); break;
      }
    }
    // Only what was given: an SRM precursor named by its window has no selected ion, a
    // precursor known by its selected ion alone no window.
    const bool has_window = precursor.hasIsolationWindowTargetMZ() || precursor.hasIsolationWindowLowerOffset() ||
                            precursor.hasIsolationWindowUpperOffset();
    if (has_window || !window_meta.isMetaEmpty())
    {
      os << "\t\t\t\t\t\t<isolationWindow>\n";
      if (has_window)
      {
        const double target = precursor.getIsolationWindowTargetMZ();
        const double lower = precursor.getIsolationWindowLowerOffset();
        const double upper = precursor.getIsolationWindowUpperOffset();
        writeIsolationWindowLines_(os, precursor.hasIsolationWindowTargetMZ() ? &target : nullptr,
                                   precursor.hasIsolationWindowLowerOffset() ? &lower : nullptr,
                                   precursor.hasIsolationWindowUpperOffset() ? &upper : nullptr);
      }
      writeUserParam_(os, window_meta, 7,
                      "/mzML/run/spectrumList/spectrum/precursorList/precursor/isolationWindow/cvParam/@accession",
                      validator);
      os << "\t\t\t\t\t\t</isolationWindow>\n";
    }
    if (precursor.hasMZ() || precursor.getCharge() != 0 || precursor.getIntensity() != 0.0 ||
        !precursor.getPossibleChargeStates().empty() || !ion_meta.isMetaEmpty())
    {
      os << "\t\t\t\t\t\t<selectedIonList count=\"1\">\n"
            "\t\t\t\t\t\t\t<selectedIon>\n";
      // The window's target stands in for a missing m/z in memory, never in the file.
      if (precursor.hasMZ())
      {
        os << "\t\t\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\""
           << String::number(precursor.getMZ())
           << "\" unitAccession=\"MS:1000040\" unitName=\"m/z\" unitCvRef=\"MS\" />\n";
      }
      // Charge 0 and intensity 0 mean "not known": written, tools would take them as values.
      if (precursor.getCharge() != 0)
      {
        os << "\t\t\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000041\" name=\"charge state\" value=\""
           << precursor.getCharge() << "\" />\n";
      }
      if (precursor.getIntensity() != 0.0)
      {
        os << "\t\t\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000042\" name=\"peak intensity\" value=\""
           << String::number(precursor.getIntensity()) << '"';
        if (precursor.getIntensityUnit() == "MS:1000131")
        {
          os << " unitAccession=\"MS:1000131\" unitName=\"number of detector counts\" unitCvRef=\"MS\"";
        }
        else
        {
          writeUnitAttributes_(os, precursor.getIntensityUnit());
        }
        os << " />\n";
      }
      for (const int charge : precursor.getPossibleChargeStates())
      {
        os << "\t\t\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000633\" name=\"possible charge state\" value=\""
           << charge << "\" />\n";
      }
      writeUserParam_(os, ion_meta, 8,
                      "/mzML/run/spectrumList/spectrum/precursorList/precursor/selectedIonList/selectedIon/cvParam/@accession",
                      validator);
      os << "\t\t\t\t\t\t\t</selectedIon>\n"
            "\t\t\t\t\t\t</selectedIonList>\n";
    }
    os << "\t\t\t\t\t\t<activation>\n";
    const double energy = precursor.getActivationEnergy();
    if (!(energy == 0.0))
    {
      os << "\t\t\t\t\t\t\t<cvParam cvRef=\"MS\" accession=\"MS:1000509\" name=\"activation energy\" value=\""
         << String::number(energy) << "\" unitAccession=\"UO:0000266\" unitName=\"electronvolt\" unitCvRef=\"UO\" />\n";
    }
    const TermsAsRead kept = termsAsRead_(activation_meta, CVRuleSet::Activation, [&precursor](CVAction, int value) {
      return precursor.getActivationMethods().count(static_cast<Precursor::ActivationMethod>(value)) > 0;
    });
    if (precursor.getActivationMethods().empty())
    {
      writeTermLine_(os, 7, CVTermTables::activationMethod().fallback);
    }
    else
    {
      writeTermSetLines_(os, 7, CVTermTables::activationMethod(),
                         kept.uncovered(CVAction::ActivationMethod, precursor.getActivationMethods()));
    }
    kept.writeLines(os, 7);
    writeUserParam_(os, kept.rest, 6,
                    "/mzML/run/spectrumList/spectrum/precursorList/precursor/activation/cvParam/@accession", validator);
    os << "\t\t\t\t\t\t</activation>\n"
          "\t\t\t\t\t</precursor>\n";
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeProduct_(std::ostream& os, const Product& product,
                                           const Internal::MzMLValidator& validator)
  {
    os << "\t\t\t\t\t<product>\n"
          "\t\t\t\t\t\t<isolationWindow>\n";
    const double target = product.getMZ();
    const double lower = product.getIsolationWindowLowerOffset();
    const double upper = product.getIsolationWindowUpperOffset();
    writeIsolationWindowLines_(os, target != 0.0 ? &target : nullptr,
                               product.hasIsolationWindowLowerOffset() ? &lower : nullptr,
                               product.hasIsolationWindowUpperOffset() ? &upper : nullptr);
    writeUserParam_(os, product, 7,
                    "/mzML/run/spectrumList/spectrum/productList/product/isolationWindow/cvParam/@accession",
                    validator);
    os << "\t\t\t\t\t\t</isolationWindow>\n"
          "\t\t\t\t\t</product>\n";
  }
}
