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
    XMLWriter xml = MzMLWrite::on(os);
    const bool has_spot_id = writeSpectrumStart_(xml, spectrum, native_id, s, dps);

    writeTermLine_(os, 4, CVTermTables::spectrumType().lookup(spectrum.getType()));
    if (spectrum.getMsLevel() != 0)
    {
      MzMLWrite::msTerm(xml, 4, "MS:1000511", "ms level").attribute("value", spectrum.getMsLevel()).close();
    }
    const InstrumentSettings& settings = spectrum.getInstrumentSettings();
    if (settings.getZoomScan())
    {
      MzMLWrite::msTerm(xml, 4, "MS:1000497", "zoom scan").close();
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

    writeScanList_(xml, spectrum, first_scan_terms.str(), validator);

    if (!spectrum.getPrecursors().empty())
    {
      xml.start(3, "precursorList").attribute("count", spectrum.getPrecursors().size()).open();
      for (const Precursor& precursor : spectrum.getPrecursors())
      {
        writePrecursor_(os, precursor, validator);
      }
      xml.end(3, "precursorList");
    }
    if (!spectrum.getProducts().empty())
    {
      xml.start(4, "productList").attribute("count", spectrum.getProducts().size()).open();
      for (const Product& product : spectrum.getProducts())
      {
        writeProduct_(os, product, validator);
      }
      xml.end(4, "productList");
    }

    if (!spectrum.empty())
    {
      const std::size_t arrays =
        2 + spectrum.getFloatArrays().size() + spectrum.getIntegerArrays().size() + spectrum.getStringArrays().size();
      xml.start(4, "binaryDataArrayList").attribute("count", arrays).open();
      writeContainerData(os, file_options_, spectrum, "mz", processingIdOf_(spectrum.getPeakArrayProcessing(0), dps));
      writeContainerData(os, file_options_, spectrum, "intensity",
                         processingIdOf_(spectrum.getPeakArrayProcessing(1), dps));
      writeExtraDataArrays_(os, spectrum, true, validator);
      xml.end(4, "binaryDataArrayList");
    }

    xml.end(3, "spectrum");
    // Later spectra of a stream may refer to this one.
    if (!renew_native_ids) referable_native_ids_.insert(native_id);
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::writeSpectrumStart_(XMLWriter& xml, const SpectrumType& spectrum, const String& native_id,
                                                 std::uint64_t s, const std::vector<ProcessingList>& dps)
  {
    xml.start(3, "spectrum")
      .attribute("id", native_id)
      .attribute("index", s)
      .attribute("defaultArrayLength", spectrum.size());
    static const SourceFile default_source_file;
    if (spectrum.getSourceFile() != default_source_file)
    {
      // Only the header knows which source files it wrote.
      const String id = sourceFileIdOf_(spectrum.getSourceFile());
      if (!id.empty())
      {
        xml.plainAttribute("sourceFileRef", id);
      }
    }
    if (s == 0)
    {
      xml.plainAttribute("dataProcessingRef", "dp_sp_0");
    }
    else
    {
      const String ref = processingRefOf_(spectrum.getDataProcessing(), dps);
      if (!ref.empty())
      {
        xml.plainAttribute("dataProcessingRef", ref);
      }
    }
    // The spot a MALDI spectrum was read from goes back into its attribute.
    const DataValue& spot_id = spectrum.getMetaValue("maldi_spot_id");
    const bool has_spot_id = spot_id.valueType() == DataValue::STRING_VALUE;
    if (has_spot_id)
    {
      xml.attribute("spotID", spot_id.toString());
    }
    xml.open();
    return has_spot_id;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeScanList_(XMLWriter& xml, const SpectrumType& spectrum,
                                            const String& first_scan_terms, const Internal::MzMLValidator& validator)
  {
    std::ostream& os = xml.stream();
    const AcquisitionInfo& acquisitions = spectrum.getAcquisitionInfo();
    xml.start(4, "scanList").attribute("count", std::max<std::size_t>(1, acquisitions.size())).open();
    const ControlledVocabulary::CVTerm combination =
      getChildWithName_("MS:1000570", acquisitions.getMethodOfCombination());
    if (!combination.id.empty())
    {
      writeTermElement_(xml, 5, combination);
    }
    else
    {
      MzMLWrite::msTerm(xml, 5, "MS:1000795", "no combination").close();
    }
    writeUserParam_(os, acquisitions, 5, "/mzML/run/spectrumList/spectrum/scanList/cvParam/@accession", validator);

    const InstrumentSettings& settings = spectrum.getInstrumentSettings();
    for (std::size_t i = 0; i < acquisitions.size(); ++i)
    {
      const Acquisition& acquisition = acquisitions[i];
      xml.start(5, "scan");
      const SpectrumReference reference =
        spectrumReferenceOf_(acquisition.getSpectrumRef(), acquisition.getIdentifier(), acquisition, "scan");
      // A configuration the header did not write would dangle: the run's default applies then.
      const String& instrument_ref = acquisition.getInstrumentConfigurationRef();
      bool attributes = false;
      if (!instrument_ref.empty() &&
          std::find(instrument_ids_.begin(), instrument_ids_.end(), instrument_ref) != instrument_ids_.end())
      {
        xml.attribute("instrumentConfigurationRef", instrument_ref);
        attributes = true;
      }
      writeSpectrumReference_(os, reference);
      // A source file is only written with an external id (see writeSpectrumReference_).
      attributes = attributes || !reference.spectrum_ref.empty() || !reference.external_id.empty();
      // " >": a scan without attributes has always been written so.
      if (attributes) xml.open();
      else xml.close(" >");
      MetaInfoInterface acquisition_meta;
      if (i == 0)
      {
        writeScanStartTime_(os, spectrum);
        xml.markup(first_scan_terms);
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
      xml.end(5, "scan");
    }
    if (acquisitions.empty())
    {
      xml.start(5, "scan").open();
      writeScanStartTime_(os, spectrum);
      xml.markup(first_scan_terms);
      writeScanWindows_(os, settings, validator);
      xml.end(5, "scan");
    }
    xml.end(4, "scanList");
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
    XMLWriter xml = MzMLWrite::on(os);
    const auto attribute = [&xml](const char* name, const String& value) {
      if (!value.empty()) xml.attribute(name, value);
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
        MzMLWrite::on(os).line(6, writeCV_(term, DataValue::EMPTY));
      }
      else
      {
        MzMLWrite::on(os).line(6, writeCV_(term, value));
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
    XMLWriter xml = MzMLWrite::on(os);
    MzMLWrite::msTerm(xml, 6, "MS:1000016", "scan start time").attribute("value", spectrum.getRetentionTime());
    MzMLWrite::unit(xml, "UO:0000010", "second", "UO").close();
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
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(6, "scanWindowList").attribute("count", windows.size()).open();
    for (const ScanWindow& window : windows)
    {
      xml.start(7, "scanWindow").open();
      MzMLWrite::msTerm(xml, 8, "MS:1000501", "scan window lower limit").attribute("value", window.getBegin());
      MzMLWrite::unit(xml, "MS:1000040", "m/z", "MS").close();
      MzMLWrite::msTerm(xml, 8, "MS:1000500", "scan window upper limit").attribute("value", window.getEnd());
      MzMLWrite::unit(xml, "MS:1000040", "m/z", "MS").close();
      writeUserParam_(os, window, 8,
                      "/mzML/run/spectrumList/spectrum/scanList/scan/scanWindowList/scanWindow/cvParam/@accession",
                      validator);
      xml.end(7, "scanWindow");
    }
    xml.end(6, "scanWindowList");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeChromatogram_(std::ostream& os, const ChromatogramType& chromatogram, std::uint64_t c,
                                                const Internal::MzMLValidator& validator)
  {
    // The index points at the "<" after the six blanks.
    if (file_options_.getWriteIndex())
      chromatogram_offsets_.emplace_back(chromatogram.getNativeID(), static_cast<std::int64_t>(os.tellp()) + 6);

    XMLWriter xml = MzMLWrite::on(os);
    // Six blanks: the form chromatograms have always been written in (the offset above counts them).
    xml.markup("      ");
    xml.start(0, "chromatogram")
      .attribute("id", chromatogram.getNativeID())
      .attribute("index", c)
      .attribute("defaultArrayLength", chromatogram.size());
    // The header wrote a dataProcessing element for this chromatogram's list; without a
    // reference the list's default (the first spectrum's processing) would be read back.
    const String ref = processingRefOf_(chromatogram.getDataProcessing(), header_processing_lists_);
    if (!ref.empty())
    {
      xml.plainAttribute("dataProcessingRef", ref);
    }
    xml.open();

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

    const std::size_t arrays = 2 + chromatogram.getFloatArrays().size() + chromatogram.getIntegerArrays().size() +
                               chromatogram.getStringArrays().size();
    xml.start(4, "binaryDataArrayList").attribute("count", arrays).open();
    writeContainerData(os, file_options_, chromatogram, "time",
                       processingIdOf_(chromatogram.getPeakArrayProcessing(0), header_processing_lists_));
    writeContainerData(os, file_options_, chromatogram, "intensity",
                       processingIdOf_(chromatogram.getPeakArrayProcessing(1), header_processing_lists_));
    writeExtraDataArrays_(os, chromatogram, false, validator);
    xml.end(4, "binaryDataArrayList");
    xml.end(3, "chromatogram");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeIsolationWindowLines_(std::ostream& os, const double* target, const double* lower,
                                                        const double* upper)
  {
    // A value that was not given is not known to be 0 (nor to be the selected ion's m/z).
    struct Line
    {
      const double* value;
      const char* accession;
      const char* name;
    };
    const Line lines[] = {{target, "MS:1000827", "isolation window target m/z"},
                          {lower, "MS:1000828", "isolation window lower offset"},
                          {upper, "MS:1000829", "isolation window upper offset"}};
    XMLWriter xml = MzMLWrite::on(os);
    for (const Line& line : lines)
    {
      if (line.value == nullptr) continue;
      MzMLWrite::msTerm(xml, 7, line.accession, line.name).attribute("value", *line.value);
      MzMLWrite::unit(xml, "MS:1000040", "m/z", "MS").close();
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writePrecursor_(std::ostream& os, const Precursor& precursor,
                                             const Internal::MzMLValidator& validator)
  {
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(5, "precursor");
    const DataValue& external_id = precursor.getMetaValue("external_spectrum_id");
    const SpectrumReference reference =
      spectrumReferenceOf_(precursor.getSpectrumRef(), external_id.isEmpty() ? String() : external_id.toString(),
                           precursor, "precursor");
    writeSpectrumReference_(os, reference);
    xml.open();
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
    writePrecursorWindow_(xml, precursor, window_meta, validator);
    writeSelectedIonList_(xml, precursor, ion_meta, validator);
    writeActivation_(xml, precursor, activation_meta, validator);
    xml.end(5, "precursor");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writePrecursorWindow_(XMLWriter& xml, const Precursor& precursor,
                                                   const MetaInfoInterface& window_meta,
                                                   const Internal::MzMLValidator& validator)
  {
    // Only what was given: an SRM precursor named by its window has no selected ion, a
    // precursor known by its selected ion alone no window.
    const bool has_window = precursor.hasIsolationWindowTargetMZ() || precursor.hasIsolationWindowLowerOffset() ||
                            precursor.hasIsolationWindowUpperOffset();
    if (!has_window && window_meta.isMetaEmpty()) return;
    xml.start(6, "isolationWindow").open();
    if (has_window)
    {
      const double target = precursor.getIsolationWindowTargetMZ();
      const double lower = precursor.getIsolationWindowLowerOffset();
      const double upper = precursor.getIsolationWindowUpperOffset();
      writeIsolationWindowLines_(xml.stream(), precursor.hasIsolationWindowTargetMZ() ? &target : nullptr,
                                 precursor.hasIsolationWindowLowerOffset() ? &lower : nullptr,
                                 precursor.hasIsolationWindowUpperOffset() ? &upper : nullptr);
    }
    writeUserParam_(xml.stream(), window_meta, 7,
                    "/mzML/run/spectrumList/spectrum/precursorList/precursor/isolationWindow/cvParam/@accession",
                    validator);
    xml.end(6, "isolationWindow");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeSelectedIonList_(XMLWriter& xml, const Precursor& precursor,
                                                   const MetaInfoInterface& ion_meta,
                                                   const Internal::MzMLValidator& validator)
  {
    if (!precursor.hasMZ() && precursor.getCharge() == 0 && precursor.getIntensity() == 0.0 &&
        precursor.getPossibleChargeStates().empty() && ion_meta.isMetaEmpty())
    {
      return;
    }
    xml.start(6, "selectedIonList").plainAttribute("count", "1").open();
    xml.start(7, "selectedIon").open();
    // The window's target stands in for a missing m/z in memory, never in the file.
    if (precursor.hasMZ())
    {
      MzMLWrite::msTerm(xml, 8, "MS:1000744", "selected ion m/z").attribute("value", precursor.getMZ());
      MzMLWrite::unit(xml, "MS:1000040", "m/z", "MS").close();
    }
    // Charge 0 and intensity 0 mean "not known": written, tools would take them as values.
    if (precursor.getCharge() != 0)
    {
      MzMLWrite::msTerm(xml, 8, "MS:1000041", "charge state").attribute("value", precursor.getCharge()).close();
    }
    if (precursor.getIntensity() != 0.0)
    {
      MzMLWrite::msTerm(xml, 8, "MS:1000042", "peak intensity").attribute("value", precursor.getIntensity());
      if (precursor.getIntensityUnit() == "MS:1000131")
      {
        MzMLWrite::unit(xml, "MS:1000131", "number of detector counts", "MS");
      }
      else
      {
        writeUnitAttributes_(xml.stream(), precursor.getIntensityUnit());
      }
      xml.close();
    }
    for (const int charge : precursor.getPossibleChargeStates())
    {
      MzMLWrite::msTerm(xml, 8, "MS:1000633", "possible charge state").attribute("value", charge).close();
    }
    writeUserParam_(xml.stream(), ion_meta, 8,
                    "/mzML/run/spectrumList/spectrum/precursorList/precursor/selectedIonList/selectedIon/cvParam/@accession",
                    validator);
    xml.end(7, "selectedIon");
    xml.end(6, "selectedIonList");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeActivation_(XMLWriter& xml, const Precursor& precursor,
                                              const MetaInfoInterface& activation_meta,
                                              const Internal::MzMLValidator& validator)
  {
    std::ostream& os = xml.stream();
    xml.start(6, "activation").open();
    const double energy = precursor.getActivationEnergy();
    if (!(energy == 0.0))
    {
      MzMLWrite::msTerm(xml, 7, "MS:1000509", "activation energy").attribute("value", energy);
      MzMLWrite::unit(xml, "UO:0000266", "electronvolt", "UO").close();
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
    xml.end(6, "activation");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::writeProduct_(std::ostream& os, const Product& product,
                                           const Internal::MzMLValidator& validator)
  {
    XMLWriter xml = MzMLWrite::on(os);
    xml.start(5, "product").open();
    xml.start(6, "isolationWindow").open();
    const double target = product.getMZ();
    const double lower = product.getIsolationWindowLowerOffset();
    const double upper = product.getIsolationWindowUpperOffset();
    writeIsolationWindowLines_(os, target != 0.0 ? &target : nullptr,
                               product.hasIsolationWindowLowerOffset() ? &lower : nullptr,
                               product.hasIsolationWindowUpperOffset() ? &upper : nullptr);
    writeUserParam_(os, product, 7,
                    "/mzML/run/spectrumList/spectrum/productList/product/isolationWindow/cvParam/@accession",
                    validator);
    xml.end(6, "isolationWindow");
    xml.end(5, "product");
  }
}
