// Reading core of MzMLHandler: construction, element dispatch, text, data pools.
// Included by MzMLHandler.cpp only.

namespace Varnel::Internal
{
  namespace MzMLRead
  {
    // Upper bound for reservations taken from counts in the file. A count is only a hint: the
    // containers grow past it when the file really holds more, but a bogus count must not make
    // us allocate memory up front that the input can never fill.
    constexpr std::size_t max_reserve = 1u << 14;
    // Arrays per spectrum: a handful in real files; the record list moves into the pool with its
    // capacity, so a claimed count must not inflate every pooled record.
    constexpr std::size_t max_array_reserve = 16;

    constexpr const char* source_path = "FORMAT/HANDLERS/MzMLHandler";

    enum class Element
    {
      spectrum,
      chromatogram,
      spectrumList,
      chromatogramList,
      binaryDataArrayList,
      binaryDataArray,
      cvParam,
      userParam,
      referenceableParamGroup,
      referenceableParamGroupRef,
      sourceFile,
      scan,
      mzML,
      contact,
      sample,
      run,
      software,
      dataProcessing,
      processingMethod,
      instrumentConfiguration,
      softwareRef,
      source,
      analyzer,
      detector,
      precursor,
      product,
      selectedIon,
      selectedIonList,
      scanWindow,
      scanSettings,
      target,
      sourceFileRef,
      cv
    };

    /// The element kind of a local name; null for elements that carry
    /// no state of their own. Most names are told apart by their first character and length.
    inline std::optional<Element> elementOf(std::string_view qname)
    {
      struct Entry
      {
        std::string_view name;
        Element element;
      };
      static constexpr Entry entries[] = {
        {"spectrum", Element::spectrum},
        {"chromatogram", Element::chromatogram},
        {"spectrumList", Element::spectrumList},
        {"chromatogramList", Element::chromatogramList},
        {"binaryDataArrayList", Element::binaryDataArrayList},
        {"binaryDataArray", Element::binaryDataArray},
        {"cvParam", Element::cvParam},
        {"userParam", Element::userParam},
        {"referenceableParamGroup", Element::referenceableParamGroup},
        {"referenceableParamGroupRef", Element::referenceableParamGroupRef},
        {"sourceFile", Element::sourceFile},
        {"scan", Element::scan},
        {"mzML", Element::mzML},
        {"contact", Element::contact},
        {"sample", Element::sample},
        {"run", Element::run},
        {"software", Element::software},
        {"dataProcessing", Element::dataProcessing},
        {"processingMethod", Element::processingMethod},
        {"instrumentConfiguration", Element::instrumentConfiguration},
        {"softwareRef", Element::softwareRef},
        {"source", Element::source},
        {"analyzer", Element::analyzer},
        {"detector", Element::detector},
        {"precursor", Element::precursor},
        {"product", Element::product},
        {"selectedIon", Element::selectedIon},
        {"selectedIonList", Element::selectedIonList},
        {"scanWindow", Element::scanWindow},
        {"cv", Element::cv},
        {"scanSettings", Element::scanSettings},
        {"target", Element::target},
        {"sourceFileRef", Element::sourceFileRef},
      };
      // The common elements of a spectrum first.
      if (qname == "cvParam") return Element::cvParam;
      if (qname == "binary") return std::nullopt;
      for (const Entry& entry : entries)
      {
        if (entry.name == qname) return entry.element;
      }
      return std::nullopt;
    }
  }

  namespace MzMLRead
  {
    /// Whether an element may stand in a piece of a list read on its own: the elements of items,
    /// with parameters whose records are the item's. Anything else could change what later items
    /// read (a header record, the experiment), so a piece holding it is read in one pass.
    inline bool itemElement(Element element, const String& parent_tag)
    {
      switch (element)
      {
        case Element::spectrum:
        case Element::chromatogram:
        case Element::binaryDataArrayList:
        case Element::binaryDataArray:
        case Element::scan:
        case Element::precursor:
        case Element::product:
        case Element::selectedIon:
        case Element::selectedIonList:
        case Element::scanWindow:
          return true;
        case Element::cvParam:
        case Element::userParam:
        case Element::referenceableParamGroupRef:
        {
          const std::optional<CVContext> context = cvContextOf(parent_tag);
          if (!context) return true;
          switch (*context)
          {
            case CVContext::BinaryDataArray:
            case CVContext::Spectrum:
            case CVContext::ScanWindow:
            case CVContext::SelectedIon:
            case CVContext::Activation:
            case CVContext::IsolationWindow:
            case CVContext::ScanList:
            case CVContext::Scan:
            case CVContext::Chromatogram:
            case CVContext::Target:
              return true;
            default:
              return false;
          }
        }
        default:
          break;
      }
      return false;
    }
  }

  // ------------------------------------------------------------------ construction

  namespace MzMLRead
  {
    /// The vocabularies every handler reads by: loaded once per process (they take milliseconds
    /// to parse, a handler is made for every file and pass) and never changed.
    struct Vocabularies
    {
      ControlledVocabulary terms;
      /// The kinds of binary data array (every term below MS:1000513), asked about for most
      /// cvParams of a file: looked up here instead of walking the vocabulary each time.
      std::unordered_set<String> array_kinds;

      Vocabularies()
      {
        static const std::pair<const char*, const char*> files[] = {
          {"MS", "/CV/psi-ms.obo"},     {"PATO", "/CV/quality.obo"}, {"UO", "/CV/unit.obo"},
          {"BTO", "/CV/brenda.obo"},    {"GO", "/CV/goslim_goa.obo"},
        };
        // Whoever loads the vocabularies reads a file next: the parser is made ready meanwhile,
        // on a thread of its own (each takes milliseconds, and neither needs the other).
        std::exception_ptr parser_failed;
        std::thread parser;
        try
        {
          parser = std::thread([&parser_failed] {
            try
            {
              XMLHandler::initializeParser();
            }
            catch (...)
            {
              parser_failed = std::current_exception();
            }
          });
        }
        catch (const std::system_error&)
        {
          // No thread to be had: made ready below.
        }
        struct Join
        {
          std::thread& thread;
          ~Join()
          {
            if (thread.joinable()) thread.join();
          }
        } join{parser};
        for (const auto& [name, file] : files)
        {
          terms.loadFromOBO(name, File::find(file));
        }
        if (parser.joinable()) parser.join();
        if (parser_failed) std::rethrow_exception(parser_failed);
        XMLHandler::initializeParser();
        std::set<String> below;
        terms.getAllChildTerms(below, "MS:1000513");
        array_kinds.insert(below.begin(), below.end());
      }
    };

    inline const Vocabularies& vocabularies()
    {
      // A failed load raises here and is tried again by the next handler. Kept to the end of the
      // process and never taken apart: its thousands of terms would cost every program about
      // 10 ms at exit for memory the system takes back anyway.
      static const Vocabularies& loaded = *new Vocabularies;
      return loaded;
    }
  }

  SharedCVMappings::operator const CVMappings&() const
  {
    // A failed load raises here and is tried again on the next use.
    static const CVMappings loaded = [] {
      CVMappings mappings;
      CVMappingFile().load(File::find("/CV/ms-mapping.xml"), mappings, false);
      return mappings;
    }();
    return loaded;
  }

  template <typename MapType>
  MzMLHandler<MapType>::MzMLHandler(MapType& exp, const String& filename, const String& version,
                                    ProgressLogger& logger) :
    XMLHandler(filename, version),
    experiment_(&exp),
    progress_logger_(logger),
    vocabulary_(MzMLRead::vocabularies().terms)
  {
    loadVocabularies_();
  }

  template <typename MapType>
  MzMLHandler<MapType>::MzMLHandler(const MapType& exp, const String& filename, const String& version,
                                    const ProgressLogger& logger) :
    XMLHandler(filename, version),
    const_experiment_(&exp),
    progress_logger_(logger),
    vocabulary_(MzMLRead::vocabularies().terms)
  {
    loadVocabularies_();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::loadSharedVocabularies()
  {
    (void)MzMLRead::vocabularies();
  }

  template <typename MapType>
  MzMLHandler<MapType>::~MzMLHandler()
  {
    // Reading ended by something that bypassed the callbacks (a failing input stream): the pool
    // is not handed on, but no line written meanwhile is lost. The decoding thread is waited for
    // when pending_ goes.
    if (pending_)
    {
      pending_->reading_capture.reset();
      Log::Capture::replay(pending_->reading_lines);
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::loadVocabularies_()
  {
    if (VersionInfo::VersionDetails::create(handler_version_) == VersionInfo::VersionDetails::EMPTY)
    {
      Log::error("MzMLHandler was initialized with an invalid version number: " + handler_version_);
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::setOptions(const PeakFileOptions& options)
  {
    file_options_ = options;
    // The pool size is a caller's choice, but a reservation is only an optimisation; keep it sane.
    const std::size_t reserve = std::min<std::size_t>(file_options_.getMaxDataPoolSize(), MzMLRead::max_reserve);
    spectrum_pool_.reserve(reserve);
    chromatogram_pool_.reserve(reserve);
  }

  // ------------------------------------------------------------------ attributes

  template <typename MapType>
  std::size_t MzMLHandler<MapType>::attributeAsCount_(const MarkupAttributes& attributes, std::string_view name)
  {
    const String text = String(attributeAsString_(attributes, name)).trim();
    long long value = 0;
    try
    {
      value = text.toInt64();
    }
    catch (const Exception::ConversionError&)
    {
      fatalError(LOAD, "Attribute '" + String(name) + "' must be a non-negative integer, not '" +
                         text + "'.");
    }
    if (value < 0)
    {
      fatalError(LOAD, "Attribute '" + String(name) + "' must not be negative, but is " +
                         String::number(value) + ".");
    }
    if (static_cast<unsigned long long>(value) > std::numeric_limits<std::size_t>::max())
    {
      fatalError(LOAD, "Attribute '" + String(name) + "' is out of range: " + text + ".");
    }
    return static_cast<std::size_t>(value);
  }

  // ------------------------------------------------------------------ SAX callbacks

  // Whatever ends reading early first hands on the pool still being decoded, as it would have
  // been handed on before reading got here; a failure of that pool takes precedence.
  template <typename MapType>
  template <typename CallbackT>
  void MzMLHandler<MapType>::handOverPendingOnError_(CallbackT&& callback)
  {
    try
    {
      callback();
    }
    catch (...)
    {
      finishPendingPool_();
      throw;
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startTag(std::string_view qname, const MarkupAttributes& attributes)
  {
    handOverPendingOnError_([&] { startElement_(qname, attributes); });
  }

  template <typename MapType>
  void MzMLHandler<MapType>::endTag(std::string_view qname)
  {
    handOverPendingOnError_([&] { endElement_(qname); });
  }

  template <typename MapType>
  void MzMLHandler<MapType>::text(std::string_view chars)
  {
    handOverPendingOnError_([&] { characters_(chars); });
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startElement(const XMLCh* /*uri*/, const XMLCh* /*local_name*/, const XMLCh* qname,
                                          const xercesc::Attributes& attributes)
  {
    utf8_tag_.convert(qname, attributes);
    startTag(utf8_tag_.qname(), utf8_tag_.attributes());
  }

  template <typename MapType>
  void MzMLHandler<MapType>::endElement(const XMLCh* /*uri*/, const XMLCh* /*local_name*/, const XMLCh* /*qname*/)
  {
    // No reader of the end tag looks at its name.
    endTag(std::string_view());
  }

  template <typename MapType>
  void MzMLHandler<MapType>::characters(const XMLCh* chars, const XMLSize_t length)
  {
    utf8_text_.clear();
    StringManager::appendASCII(chars, length, utf8_text_);
    text(utf8_text_);
  }

  template <typename MapType>
  std::optional<std::string_view> MzMLHandler<MapType>::elementName_(std::string_view qname,
                                                                     const MarkupAttributes& attributes)
  {
    // The parser does not resolve namespaces (an undeclared prefix would make it refuse files
    // that are read today), so the declarations are followed here.
    const std::size_t depth = open_tag_stack_.size() + 1;
    for (const MarkupAttribute& a : attributes)
    {
      const std::string_view q = a.name;
      if (q.size() < 5 || q[0] != 'x' || q.compare(0, 5, "xmlns") != 0 || (q.size() > 5 && q[5] != ':')) continue;
      NamespaceBinding binding;
      if (q.size() > 5) binding.prefix.assign(q.substr(6));
      binding.uri.assign(a.value);
      binding.depth = depth;
      namespace_bindings_.push_back(std::move(binding));
    }

    const std::size_t colon = qname.find(':');
    const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    if (namespace_bindings_.empty() && colon == std::string_view::npos) return local; // no namespaces at all

    String& prefix = element_prefix_;
    prefix.clear();
    if (colon != std::string_view::npos) prefix.assign(qname.substr(0, colon));
    // The rule is NamespaceScope's; the declarations are kept here for reading in pieces.
    for (auto b = namespace_bindings_.rbegin(); b != namespace_bindings_.rend(); ++b)
    {
      if (b->prefix != prefix) continue;
      if (Internal::NamespaceScope::bindsMzML(prefix, b->uri)) return local;
      return std::nullopt;
    }
    if (Internal::NamespaceScope::unboundIsMzML(prefix)) return local;
    return std::nullopt;
  }

  template <typename MapType>
  inline std::optional<std::string_view> MzMLHandler<MapType>::openElement_(std::string_view qname,
                                                                            const MarkupAttributes& attributes)
  {
    // Elements of the mzML namespace go by their local name, whatever their prefix; elements of
    // other namespaces keep their qualified name with a mark no mzML name has, and are passed over.
    const std::optional<std::string_view> name = elementName_(qname, attributes);
    open_tag_stack_.emplace_back();
    if (!name) open_tag_stack_.back() = "{}";
    open_tag_stack_.back().append(name ? *name : qname);
    const String& tag = open_tag_stack_.back();
    if (open_tag_stack_.size() == 1 && tag != "mzML" && tag != "indexedmzML")
    {
      fatalError(LOAD, "Not an mzML document: the root element is '" + String(qname) +
                         "', not 'mzML' or 'indexedmzML' in the mzML namespace.");
    }
    return name;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startElement_(std::string_view qname, const MarkupAttributes& attributes)
  {
    using MzMLRead::Element;

    const std::optional<std::string_view> name = openElement_(qname, attributes);
    const std::size_t depth = open_tag_stack_.size();
    const String& tag = open_tag_stack_.back();
    static const String empty;
    const String& parent_tag = depth >= 2 ? open_tag_stack_[depth - 2] : empty;
    const String& parent_parent_tag = depth >= 3 ? open_tag_stack_[depth - 3] : empty;

    if (piece_ && !pieceStart_(qname, tag, attributes)) return;
    if (!name) return;
    if (tag == "binary")
    {
      startBinary_(attributes);
      return;
    }
    if (skip_spectrum_ && tag != "spectrum") return;
    if (skip_chromatogram_ && tag != "chromatogram") return;

    const std::optional<Element> element = MzMLRead::elementOf(*name);
    if (!element) return;
    if (piece_ && piece_->slice && !MzMLRead::itemElement(*element, parent_tag)) pieceIrregular_();

    switch (*element)
    {
      case Element::cvParam: startCVParam_(parent_parent_tag, parent_tag, attributes); break;
      case Element::userParam: startUserParam_(parent_parent_tag, parent_tag, attributes); break;
      case Element::referenceableParamGroupRef:
        startReferenceableParamGroupRef_(parent_parent_tag, parent_tag, attributes);
        break;
      case Element::spectrum: startSpectrum_(attributes); break;
      case Element::chromatogram: startChromatogram_(attributes); break;
      case Element::spectrumList: startSpectrumList_(attributes); break;
      case Element::chromatogramList: startChromatogramList_(attributes); break;
      case Element::binaryDataArray: startBinaryDataArray_(attributes); break;
      case Element::scan: startScan_(attributes); break;
      case Element::precursor: startPrecursor_(attributes); break;
      case Element::binaryDataArrayList:
      case Element::product:
      case Element::selectedIon:
      case Element::selectedIonList:
      case Element::scanWindow: startItemPart_(*element, attributes); break;
      case Element::mzML: startMzML_(attributes); break;
      case Element::run: startRun_(attributes); break;
      case Element::sourceFile: startSourceFile_(attributes); break;
      case Element::processingMethod: startProcessingMethod_(attributes); break;
      case Element::referenceableParamGroup:
      case Element::contact:
      case Element::sample:
      case Element::software:
      case Element::dataProcessing:
      case Element::cv: startHeaderRecord_(*element, attributes); break;
      case Element::scanSettings:
      case Element::target:
      case Element::sourceFileRef: startScanSettingsPart_(*element, attributes); break;
      case Element::instrumentConfiguration:
      case Element::softwareRef:
      case Element::source:
      case Element::analyzer:
      case Element::detector: startInstrumentPart_(*element, attributes); break;
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startBinary_(const MarkupAttributes& attributes)
  {
    // A diverted text is taken here whether or not it is used, so that the texts stay in step.
    const std::string_view* id = attributes.find(BinaryTextDiverter::attribute_utf8);
    if (id == nullptr) return;
    String text;
    if (!binary_text_->take(*id, text))
    {
      fatalError(LOAD, "Unexpected attribute 'divertedText' in 'binary' tag.");
    }
    if (String* target = binaryTextTarget_())
    {
      if (target->empty()) target->swap(text);
      else target->append(text);
    }
  }

  template <typename MapType>
  inline void MzMLHandler<MapType>::startCVParam_(const String& parent_parent_tag, const String& parent_tag,
                                           const MarkupAttributes& attributes)
  {
    // The most frequent element: its texts go into strings kept for the purpose, so that
    // reading one allocates nothing once they have grown.
    // One pass over the attributes instead of a search for each of the four.
    CVParamTexts& t = cv_param_texts_;
    t.value.clear();
    t.unit_accession.clear();
    bool has_accession = false, has_name = false;
    for (const MarkupAttribute& a : attributes)
    {
      const std::string_view q = a.name;
      if (q.empty()) continue;
      String* target = nullptr;
      switch (q[0])
      {
        case 'a':
          if (q == s_accession) target = &t.accession, has_accession = true;
          break;
        case 'n':
          if (q == s_name) target = &t.name, has_name = true;
          break;
        case 'v':
          if (q == s_value) target = &t.value;
          break;
        case 'u':
          if (q == s_unit_accession) target = &t.unit_accession;
          break;
        default:
          break;
      }
      if (target != nullptr) target->assign(a.value.data(), a.value.size());
    }
    if (!has_accession) requiredAttributeInto_(t.accession, attributes, s_accession); // raises
    if (!has_name) requiredAttributeInto_(t.name, attributes, s_name);                // raises
    handleCVParam_(parent_parent_tag, parent_tag, t.accession, t.name, t.value, t.unit_accession);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startUserParam_(const String& parent_parent_tag, const String& parent_tag,
                                             const MarkupAttributes& attributes)
  {
    String type, value, unit;
    optionalAttributeAsString_(type, attributes, s_type);
    optionalAttributeAsString_(value, attributes, s_value);
    optionalAttributeAsString_(unit, attributes, s_unit_accession);
    const String name = attributeAsString_(attributes, s_name);
    handleUserParam_(parent_parent_tag, parent_tag, name, type, value, unit);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startItemPart_(MzMLRead::Element element, const MarkupAttributes& attributes)
  {
    using MzMLRead::Element;
    switch (element)
    {
      case Element::binaryDataArrayList:
        binary_arrays_.reserve(std::min(attributeAsCount_(attributes, s_count), MzMLRead::max_array_reserve));
        break;
      case Element::product:
        if (in_spectrum_list_) current_spectrum_.getProducts().push_back(Product());
        else current_chromatogram_.setProduct(Product());
        break;
      case Element::selectedIon: ++selected_ion_counter_; break;
      case Element::selectedIonList:
        if (attributeAsCount_(attributes, s_count) >= 2)
        {
          warning(LOAD, "Varnel can currently handle only one selection ion per precursor! Only the first ion is loaded!");
        }
        break;
      case Element::scanWindow:
        current_spectrum_.getInstrumentSettings().getScanWindows().push_back(ScanWindow());
        break;
      default:
        break;
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startHeaderRecord_(MzMLRead::Element element, const MarkupAttributes& attributes)
  {
    using MzMLRead::Element;
    switch (element)
    {
      case Element::referenceableParamGroup: current_ref_id_ = attributeAsString_(attributes, s_id); break;
      case Element::contact: experiment_->getContacts().push_back(ContactPerson()); break;
      case Element::sample:
      {
        current_ref_id_ = attributeAsString_(attributes, s_id);
        String name;
        if (optionalAttributeAsString_(name, attributes, s_name)) samples_by_id_[current_ref_id_].setName(name);
        sample_order_.push_back(current_ref_id_);
        break;
      }
      case Element::software:
        current_ref_id_ = attributeAsString_(attributes, s_id);
        software_by_id_[current_ref_id_].setVersion(attributeAsString_(attributes, s_version));
        software_by_id_[current_ref_id_].setIdentifier(current_ref_id_);
        software_order_.push_back(current_ref_id_);
        break;
      case Element::dataProcessing:
        current_ref_id_ = attributeAsString_(attributes, s_id);
        processing_order_.push_back(current_ref_id_);
        break;
      case Element::cv:
      {
        String id, version;
        optionalAttributeAsString_(id, attributes, s_id);
        if (optionalAttributeAsString_(version, attributes, s_version) && !version.empty())
        {
          // Named as the terms' prefixes name it, which is how the writer declares it.
          if (id == "PSI-MS") id = "MS";
          experiment_->getCVVersions()[id] = version;
        }
        break;
      }
      default:
        break;
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startScanSettingsPart_(MzMLRead::Element element, const MarkupAttributes& attributes)
  {
    using MzMLRead::Element;
    switch (element)
    {
      case Element::scanSettings:
        experiment_->getScanSettings().emplace_back();
        experiment_->getScanSettings().back().setIdentifier(attributeAsString_(attributes, s_id));
        in_scan_settings_ = true;
        break;
      case Element::target:
        if (in_scan_settings_) experiment_->getScanSettings().back().getTargets().emplace_back();
        in_target_ = in_scan_settings_;
        break;
      case Element::sourceFileRef:
        if (in_scan_settings_)
        {
          experiment_->getScanSettings().back().getSourceFiles().push_back(
            source_files_by_id_[attributeAsString_(attributes, s_ref)]);
        }
        break;
      default:
        break;
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startInstrumentPart_(MzMLRead::Element element, const MarkupAttributes& attributes)
  {
    using MzMLRead::Element;
    // The configuration's parts go to the one opened last.
    if (element == Element::instrumentConfiguration) current_ref_id_ = attributeAsString_(attributes, s_id);
    Instrument& instrument = instruments_by_id_[current_ref_id_];
    switch (element)
    {
      case Element::instrumentConfiguration:
      {
        instrument.setIdentifier(current_ref_id_);
        instrument_order_.push_back(current_ref_id_);
        String scan_settings_ref;
        if (optionalAttributeAsString_(scan_settings_ref, attributes, s_scan_settings_ref))
        {
          instrument.setScanSettingsRef(scan_settings_ref);
        }
        break;
      }
      case Element::softwareRef:
        instrument.setSoftware(software_by_id_[attributeAsString_(attributes, s_ref)]);
        break;
      case Element::source: addComponent_(instrument.getIonSources(), attributes); break;
      case Element::analyzer: addComponent_(instrument.getMassAnalyzers(), attributes); break;
      case Element::detector: addComponent_(instrument.getIonDetectors(), attributes); break;
      default:
        break;
    }
  }

  template <typename MapType>
  template <typename ComponentT>
  void MzMLHandler<MapType>::addComponent_(std::vector<ComponentT>& components, const MarkupAttributes& attributes)
  {
    components.push_back(ComponentT());
    components.back().setOrder(attributeAsInt_(attributes, s_order));
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startSpectrum_(const MarkupAttributes& attributes)
  {
    current_spectrum_ = SpectrumType();
    // Attribute texts of the items before were all copied where they went: let them go, so a
    // streamed run does not hold a few strings for each of its items.
    string_manager_.clear();
    default_array_length_ = attributeAsCount_(attributes, s_default_array_length);
    String ref;
    if (optionalAttributeAsString_(ref, attributes, s_source_file_ref))
    {
      current_spectrum_.setSourceFile(source_files_by_id_[ref]);
    }
    current_spectrum_.setNativeID(attributeAsString_(attributes, s_id));
    String spot_id;
    if (optionalAttributeAsString_(spot_id, attributes, s_spot_id))
    {
      current_spectrum_.setMetaValue("maldi_spot_id", DataValue(spot_id));
    }
    String processing_ref = default_processing_ref_;
    optionalAttributeAsString_(processing_ref, attributes, s_data_processing_ref);
    current_spectrum_.setDataProcessing(processingList_(processing_ref));
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startChromatogram_(const MarkupAttributes& attributes)
  {
    current_chromatogram_ = ChromatogramType();
    // Attribute texts of the items before were all copied where they went: let them go, so a
    // streamed run does not hold a few strings for each of its items.
    string_manager_.clear();
    default_array_length_ = attributeAsCount_(attributes, s_default_array_length);
    String ref;
    if (optionalAttributeAsString_(ref, attributes, s_source_file_ref))
    {
      current_chromatogram_.setSourceFile(source_files_by_id_[ref]);
    }
    current_chromatogram_.setNativeID(attributeAsString_(attributes, s_id));
    String processing_ref = default_processing_ref_;
    optionalAttributeAsString_(processing_ref, attributes, s_data_processing_ref);
    current_chromatogram_.setDataProcessing(processingList_(processing_ref));
  }

  template <typename MapType>
  ProcessingList MzMLHandler<MapType>::processingList_(const String& ref)
  {
    const auto& steps = processing_by_id_[ref];
    return ProcessingList(steps.begin(), steps.end());
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startSpectrumList_(const MarkupAttributes& attributes)
  {
    default_processing_ref_ = attributeAsString_(attributes, s_default_data_processing_ref);
    if (file_options_.getMetadataOnly())
    {
      throw EndParsingSoftly(MzMLRead::source_path, 1187, "<unknown>");
    }
    const std::size_t count = attributeAsCount_(attributes, s_count);
    declared_spectra_ = count;
    if (data_consumer_ == nullptr || file_options_.getAlwaysAppendData())
    {
      experiment_->reserveSpectra(std::min(count, MzMLRead::max_reserve));
    }
    progress_logger_.startProgress(0, static_cast<long long>(count), "loading spectra list");
    in_spectrum_list_ = true;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startChromatogramList_(const MarkupAttributes& attributes)
  {
    default_processing_ref_ = attributeAsString_(attributes, s_default_data_processing_ref);
    if (file_options_.getMetadataOnly())
    {
      throw EndParsingSoftly(MzMLRead::source_path, 1201, "<unknown>");
    }
    const std::size_t count = attributeAsCount_(attributes, s_count);
    declared_chromatograms_ = count;
    if (data_consumer_ == nullptr || file_options_.getAlwaysAppendData())
    {
      experiment_->reserveChromatograms(std::min(count, MzMLRead::max_reserve));
    }
    progress_logger_.startProgress(0, static_cast<long long>(count), "loading chromatogram list");
    in_spectrum_list_ = false;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startBinaryDataArray_(const MarkupAttributes& attributes)
  {
    binary_arrays_.push_back(BinaryData());
    BinaryData& data = binary_arrays_.back();
    data.compression = false;
    data.np_compression = MSNumpressCoder::NONE;
    String length;
    data.size = optionalAttributeAsString_(length, attributes, s_array_length)
                  ? attributeAsCount_(attributes, s_array_length)
                  : default_array_length_;
    String processing_ref;
    if (optionalAttributeAsString_(processing_ref, attributes, s_data_processing_ref))
    {
      data.meta.setDataProcessing(processingList_(processing_ref));
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startReferenceableParamGroupRef_(const String& parent_parent_tag,
                                                              const String& parent_tag,
                                                              const MarkupAttributes& attributes)
  {
    const String ref = attributeAsString_(attributes, s_ref);
    // Copy (of pointers only): applying a term may, in a malformed file, store into the very
    // group being walked.
    const std::vector<std::shared_ptr<const ParamGroupTerm>> terms = param_groups_by_id_[ref];
    for (const auto& term : terms)
    {
      handleCVParam_(parent_parent_tag, parent_tag, term->accession, term->name, term->value, term->unit_accession,
                     &term->shared_value);
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startSourceFile_(const MarkupAttributes& attributes)
  {
    current_ref_id_ = attributeAsString_(attributes, s_id);
    String name = attributeAsString_(attributes, s_name);
    String location = attributeAsString_(attributes, s_location);
    normalizeSourceFileLocation_(name, location);
    SourceFile& file = source_files_by_id_[current_ref_id_];
    source_file_order_.push_back(current_ref_id_);
    file.setNameOfFile(name);
    file.setPathToFile(location);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::normalizeSourceFileLocation_(String& name, String& location)
  {
    if (location.empty() && !name.empty())
    {
      location = File::path(name);
      name = File::basename(name);
      if (location == ".") location = "file://./";
    }
    if (location.hasPrefix("File://")) location.substitute("File://", "file://");
    if (location.hasPrefix("FILE://")) location.substitute("FILE://", "file://");
    if (location.hasPrefix("file:///.")) location.substitute("file:///.", "file://./");

    if (location.hasPrefix("file://./") || location.hasPrefix("file://../"))
    {
      if (File::isDirectory(location))
      {
        String stripped = location;
        stripped.substitute("file://", "");
        location = "file://" + File::absolutePath(stripped);
      }
      return;
    }
    if (location.hasPrefix("file://") && !location.hasPrefix("file:///"))
    {
      warning(LOAD, "Ill formed absolute or relative sourceFile path: " + location);
    }
    if (location == "file:///") location = "file://";
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startScan_(const MarkupAttributes& attributes)
  {
    Acquisition acquisition;
    String ref;
    if (optionalAttributeAsString_(ref, attributes, s_source_file_ref))
    {
      const SourceFile& file = source_files_by_id_[ref];
      acquisition.setMetaValue("source_file_name", DataValue(file.getNameOfFile()));
      acquisition.setMetaValue("source_file_path", DataValue(file.getPathToFile()));
    }
    String external_id;
    if (optionalAttributeAsString_(external_id, attributes, s_external_spectrum_id))
    {
      acquisition.setIdentifier(external_id);
    }
    String instrument_ref;
    if (optionalAttributeAsString_(instrument_ref, attributes, s_instrument_configuration_ref))
    {
      acquisition.setInstrumentConfigurationRef(instrument_ref);
    }
    String spectrum_ref;
    if (optionalAttributeAsString_(spectrum_ref, attributes, s_spectrum_ref))
    {
      acquisition.setSpectrumRef(spectrum_ref);
    }
    current_spectrum_.getAcquisitionInfo().push_back(acquisition);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startMzML_(const MarkupAttributes& attributes)
  {
    spectrum_counter_ = 0;
    chromatogram_counter_ = 0;
    declared_spectra_ = 0;
    declared_chromatograms_ = 0;
    checkVersion_(attributeAsString_(attributes, s_version));
    String accession;
    if (optionalAttributeAsString_(accession, attributes, s_accession))
    {
      experiment_->setIdentifier(accession);
    }
    String id;
    if (optionalAttributeAsString_(id, attributes, s_id))
    {
      experiment_->setMetaValue("mzml_id", DataValue(id));
    }
  }

  namespace MzMLRead
  {
    /// "0", "0.0" or "0.0.0" (white space around allowed): a version text whose parts are all 0.
    inline bool isZeroVersion(String text)
    {
      text.trim();
      std::size_t parts = 0, start = 0;
      while (true)
      {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const String part = text.substr(start, end - start);
        if (part.empty() || part.find_first_not_of('0') != String::npos || ++parts > 3) return false;
        if (end == text.size()) return true;
        start = end + 1;
      }
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::checkVersion_(const String& file_version)
  {
    static const VersionInfo::VersionDetails mzML_min_version = VersionInfo::VersionDetails::create("1.1.0");
    const VersionInfo::VersionDetails version = VersionInfo::VersionDetails::create(file_version);
    // EMPTY is also what "0.0" parses to: that one is a version, and far too old.
    if (version == VersionInfo::VersionDetails::EMPTY && !MzMLRead::isZeroVersion(file_version))
    {
      warning(LOAD, "Invalid mzML version string '" + file_version + "'. Assuming mzML version " +
                      handler_version_ + "!");
      return;
    }
    if (version < mzML_min_version)
    {
      fatalError(LOAD, "Only mzML 1.1.0 or higher is supported! This file has version '" + file_version + "'.");
    }
    if (version > VersionInfo::VersionDetails::create(handler_version_))
    {
      warning(LOAD, "The mzML file version (" + file_version + ") is newer than the parser version (" +
                      handler_version_ + "). This might lead to undefined behavior.");
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startRun_(const MarkupAttributes& attributes)
  {
    String sample_ref;
    if (optionalAttributeAsString_(sample_ref, attributes, s_sample_ref))
    {
      experiment_->setSample(samples_by_id_[sample_ref]);
    }
    // What nothing in the run names is kept too, so that a store writes the lists as they were.
    for (const String& id : sample_order_)
    {
      if (id != sample_ref) experiment_->getOtherSamples().push_back(samples_by_id_[id]);
    }
    for (const String& id : software_order_) experiment_->getSoftwareList().push_back(software_by_id_[id]);
    for (const String& id : processing_order_) experiment_->getDataProcessingLists().push_back(processingList_(id));
    const String instrument_ref = attributeAsString_(attributes, s_default_instrument_configuration_ref);
    experiment_->setInstrument(instruments_by_id_[instrument_ref]);
    // The other configurations, for the scans that name theirs.
    for (const String& id : instrument_order_)
    {
      if (id != instrument_ref) experiment_->getInstrumentConfigurations().push_back(instruments_by_id_[id]);
    }
    String run_id;
    if (optionalAttributeAsString_(run_id, attributes, s_id)) experiment_->setRunIdentifier(run_id);
    String start_time;
    if (optionalAttributeAsString_(start_time, attributes, s_start_time_stamp))
    {
      experiment_->setDateTime(asDateTime_(start_time));
      experiment_->setDateTimeText(start_time);
    }
    // The default source file first, then the others of the list in their order.
    String source_file_ref;
    const bool has_default = optionalAttributeAsString_(source_file_ref, attributes, s_default_source_file_ref);
    if (has_default) experiment_->getSourceFiles().push_back(source_files_by_id_[source_file_ref]);
    for (const String& id : source_file_order_)
    {
      if (!has_default || id != source_file_ref) experiment_->getSourceFiles().push_back(source_files_by_id_[id]);
    }
    experiment_->setHasDefaultSourceFile(has_default || experiment_->getSourceFiles().empty());
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startProcessingMethod_(const MarkupAttributes& attributes)
  {
    auto processing = std::make_shared<DataProcessing>();
    try
    {
      processing->setSoftware(software_by_id_[attributeAsString_(attributes, s_software_ref)]);
    }
    catch (const Exception::ParseError&)
    {
      // Some writers leave softwareRef out; the step is still worth keeping.
      warning(LOAD, "Parsing error, \"processingMethod\" is missing the required attribute \"softwareRef\".\n"
                    "The software tool which generated this mzML should be fixed. Please notify the maintainers.");
    }
    // The document's numbering of its steps is kept: writers count from 0 or from 1.
    String order;
    if (optionalAttributeAsString_(order, attributes, s_order))
    {
      try
      {
        processing->setOrder(order.toInt());
      }
      catch (const Exception::ConversionError&)
      {
        warning(LOAD, "The processingMethod order '" + order + "' is not an integer; the step is numbered anew.");
      }
    }
    processing_by_id_[current_ref_id_].push_back(processing);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::startPrecursor_(const MarkupAttributes& attributes)
  {
    Precursor* target = nullptr;
    if (in_spectrum_list_)
    {
      current_spectrum_.getPrecursors().push_back(Precursor());
      target = &current_spectrum_.getPrecursors().back();
    }
    else
    {
      current_chromatogram_.setPrecursor(Precursor());
      target = &current_chromatogram_.getPrecursor();
    }
    String ref;
    if (optionalAttributeAsString_(ref, attributes, s_source_file_ref))
    {
      const SourceFile& file = source_files_by_id_[ref];
      target->setMetaValue("source_file_name", DataValue(file.getNameOfFile()));
      target->setMetaValue("source_file_path", DataValue(file.getPathToFile()));
    }
    String external_id;
    if (optionalAttributeAsString_(external_id, attributes, s_external_spectrum_id))
    {
      target->setMetaValue("external_spectrum_id", DataValue(external_id));
    }
    String spectrum_ref;
    if (optionalAttributeAsString_(spectrum_ref, attributes, s_spectrum_ref))
    {
      target->setSpectrumRef(spectrum_ref);
    }
    selected_ion_counter_ = 0;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::fatalError(const xercesc::SAXParseException& exception)
  {
    // A piece, or a prefix read again, that the parser refuses: read that part in one pass.
    if (piece_ && piece_->waiting && !piece_->slice && !piece_->first &&
        (piece_->last_resort || exception.getLineNumber() > piece_->doc_line ||
         (exception.getLineNumber() == piece_->doc_line && exception.getColumnNumber() >= piece_->doc_column)))
    {
      // Reading on after the prefix, the parser fails before the first start tag: what came
      // before it (the pieces) is taken first.
      piece_->waiting = false;
      if (piece_->on_resume)
      {
        const std::function<void()> resume = std::move(piece_->on_resume);
        piece_->on_resume = nullptr;
        resume();
      }
    }
    if (piece_ && (piece_->slice || piece_->waiting || piece_->first)) throw PieceFailed(__FILE__, __LINE__, "fatalError");
    // Every spectrum and chromatogram completed before the failure still reaches the consumer, so
    // a damaged file can be salvaged by streaming it; the document itself is refused.
    finishPendingPool_();
    populateSpectraWithData();
    populateChromatogramsWithData();
    const String message = StringManager::toString(exception.getMessage());
    XMLFileLoc line_at = exception.getLineNumber(), column_at = exception.getColumnNumber();
    mapPosition_(line_at, column_at);
    const unsigned line = unsigned(line_at);
    const unsigned column = unsigned(column_at);
    // The parser's two reports of input that stops: in the middle of markup, or with elements open.
    static const char* const end_of_input[] = {"unexpected end of input", "input ended before all started tags were ended"};
    const bool ended = std::any_of(std::begin(end_of_input), std::end(end_of_input), [&](const char* report) {
      return message.compare(0, std::strlen(report), report) == 0;
    });
    if (!ended) XMLHandler::fatalError(LOAD, message, line, column);

    const String inside = open_tag_stack_.empty() ? String("the document") : "'" + open_tag_stack_.back() + "'";
    XMLHandler::fatalError(LOAD,
                           "The file ends early: it ends inside " + inside + " after " +
                             std::to_string(spectrum_counter_) + " of " + std::to_string(declared_spectra_) +
                             " spectra and " + std::to_string(chromatogram_counter_) + " of " +
                             std::to_string(declared_chromatograms_) + " chromatograms (" + message + ")",
                           line, column);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::warnListCount_(const char* what, std::size_t declared, int held)
  {
    // A piece of a parallel read holds part of the list; the whole handler has counted them all.
    if (piece_ && piece_->slice) return;
    if (held < 0 || declared == static_cast<std::size_t>(held)) return;
    warning(LOAD, std::string("The list of ") + what + " declares " + std::to_string(declared) + " and holds " +
                    std::to_string(held) + " (a wrong count)");
  }

  template <typename MapType>
  void MzMLHandler<MapType>::endElement_(std::string_view /*qname*/)
  {
    // The name the start tag was read by (the parser has checked that the tags match).
    String tag;
    if (!open_tag_stack_.empty())
    {
      tag.swap(open_tag_stack_.back());
      open_tag_stack_.pop_back();
    }
    while (!namespace_bindings_.empty() && namespace_bindings_.back().depth > open_tag_stack_.size())
    {
      namespace_bindings_.pop_back();
    }
    if (piece_ && !pieceEnd_())
    {
      string_manager_.clear();
      return;
    }

    // Compared as a view: lengths first, so most end tags are told apart without reading them.
    const std::string_view name(tag);
    if (name == "spectrum")
    {
      endSpectrum_();
    }
    else if (name == "chromatogram")
    {
      endChromatogram_();
    }
    else if (name == "spectrumList")
    {
      in_spectrum_list_ = false;
      // Size-only reading keeps skipping after the last spectrum; the chromatograms that follow
      // must still be read, so the skip ends with the list.
      skip_spectrum_ = false;
      progress_logger_.endProgress();
      warnListCount_("spectra", declared_spectra_, spectrum_counter_);
    }
    else if (name == "chromatogramList")
    {
      in_spectrum_list_ = false;
      skip_chromatogram_ = false;
      progress_logger_.endProgress();
      warnListCount_("chromatograms", declared_chromatograms_, chromatogram_counter_);
    }
    else if (name == "scanSettings")
    {
      in_scan_settings_ = false;
    }
    else if (name == "target")
    {
      in_target_ = false;
    }
    else if (name == "mzML")
    {
      if (kept_param_groups_) *kept_param_groups_ = param_groups_by_id_;
      param_groups_by_id_.clear();
      source_files_by_id_.clear();
      samples_by_id_.clear();
      software_by_id_.clear();
      instruments_by_id_.clear();
      instrument_order_.clear();
      source_file_order_.clear();
      software_order_.clear();
      sample_order_.clear();
      processing_order_.clear();
      processing_by_id_.clear();
      current_ref_id_.clear();
      populateSpectraWithData();
      populateChromatogramsWithData();
    }
    string_manager_.clear();
  }

  namespace MzMLRead
  {
    /// Without data the arrays are not decoded, but the processing their main arrays name is
    /// metadata too: a header written from items read so needs it as one from decoded items.
    template <typename ContainerT>
    void keepPeakArrayProcessing(const std::vector<MzMLHandlerHelper::BinaryData>& records, const char* position_name,
                                 ContainerT& container)
    {
      for (const auto& record : records)
      {
        if (record.meta.getName() == position_name) container.setPeakArrayProcessing(0, record.meta.getDataProcessing());
        else if (record.meta.getName() == "intensity array")
          container.setPeakArrayProcessing(1, record.meta.getDataProcessing());
      }
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::endSpectrum_()
  {
    if (!retention_time_seen_ && current_spectrum_.metaValueExists("elution time (seconds)"))
    {
      current_spectrum_.setRetentionTime(current_spectrum_.getMetaValue("elution time (seconds)").toDouble());
    }
    if (!skip_spectrum_)
    {
      SpectrumData record;
      record.default_array_length = default_array_length_;
      if (file_options_.getFillData()) record.data = std::move(binary_arrays_);
      else MzMLRead::keepPeakArrayProcessing(binary_arrays_, "m/z array", current_spectrum_);
      record.spectrum = std::move(current_spectrum_);
      current_spectrum_ = SpectrumType();
      poolSpectrum_(std::move(record));
    }
    else if (piece_ && piece_->slice)
    {
      poolSpectrum_(SpectrumData()); // counted only
    }
    skip_spectrum_ = false;
    retention_time_seen_ = false;
    if (file_options_.getSizeOnly()) skip_spectrum_ = true;
    ++spectrum_counter_;
    progress_logger_.setProgress(spectrum_counter_);
    binary_arrays_.clear();
    default_array_length_ = 0;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::endChromatogram_()
  {
    if (!skip_chromatogram_)
    {
      ChromatogramData record;
      record.default_array_length = default_array_length_;
      if (file_options_.getFillData()) record.data = std::move(binary_arrays_);
      else MzMLRead::keepPeakArrayProcessing(binary_arrays_, "time array", current_chromatogram_);
      record.chromatogram = std::move(current_chromatogram_);
      current_chromatogram_ = ChromatogramType();
      poolChromatogram_(std::move(record));
    }
    else if (piece_ && piece_->slice)
    {
      poolChromatogram_(ChromatogramData()); // counted only
    }
    skip_chromatogram_ = false;
    if (file_options_.getSizeOnly()) skip_chromatogram_ = true;
    ++chromatogram_counter_;
    progress_logger_.setProgress(chromatogram_counter_);
    binary_arrays_.clear();
    default_array_length_ = 0;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::characters_(std::string_view chars)
  {
    if (piece_ && !pieceText_(chars)) return;
    if (skip_spectrum_ || skip_chromatogram_) return;
    if (open_tag_stack_.empty()) return;
    const std::string_view tag(open_tag_stack_.back());
    if (tag == "binary")
    {
      binaryTextTarget_()->append(chars);
      return;
    }
    if (tag == "offset" || tag == "indexListOffset" || tag == "fileChecksum") return;

    // Mostly the indentation between elements: nothing to build a string for.
    if (chars.find_first_not_of(" \n\t\r") == std::string_view::npos) return;

    String text(chars);
    text.trim();
    if (!text.empty())
    {
      warning(LOAD, "Unhandled character content in tag '" + std::string(tag) + "': " + text);
    }
  }

  template <typename MapType>
  String* MzMLHandler<MapType>::binaryTextTarget_()
  {
    if (skip_spectrum_ || skip_chromatogram_) return nullptr;
    const std::size_t depth = open_tag_stack_.size();
    if (binary_arrays_.empty() || depth < 2 || open_tag_stack_[depth - 2] != "binaryDataArray")
    {
      fatalError(LOAD, "Element 'binary' found outside of a 'binaryDataArray' element.");
    }
    return &binary_arrays_.back().base64;
  }

  template <typename MapType>
  std::unique_ptr<xercesc::InputSource> MzMLHandler<MapType>::inputSource_(const String& path)
  {
    binary_text_ = std::make_unique<BinaryTextDiverter>();
    return binary_text_->source(bounded_(std::make_unique<FileInputSource>(path)));
  }

  template <typename MapType>
  std::unique_ptr<xercesc::InputSource> MzMLHandler<MapType>::inputSource_(const std::string& document)
  {
    if (std::unique_ptr<xercesc::InputSource> spliced = pieceSource_(document)) return spliced;
    binary_text_ = std::make_unique<BinaryTextDiverter>();
    return binary_text_->source(bounded_(std::make_unique<xercesc::MemBufInputSource>(
      reinterpret_cast<const XMLByte*>(document.data()), document.size(), u"", false)));
  }

  template <typename MapType>
  MarkupLimits MzMLHandler<MapType>::markupLimits_() const
  {
    MarkupLimits limits;
    limits.binary_text = file_options_.getMaxBinaryTextSize();
    return limits;
  }

  // ------------------------------------------------------------------ pool flushing

  template <typename MapType>
  void MzMLHandler<MapType>::binaryDataError_(int line, const String& first_failure) const
  {
    throw Exception::ParseError(MzMLRead::source_path, line, "<unknown>", file_name_,
                                "Error during parsing of binary data. First failure: " + first_failure);
  }

  namespace MzMLRead
  {
    template <typename ContainerT>
    void sortIfUnsorted(ContainerT& container)
    {
      for (std::size_t i = 1; i < container.size(); ++i)
      {
        if (container[i - 1].getPosition()[0] > container[i].getPosition()[0])
        {
          container.sortByPosition();
          return;
        }
      }
    }

    /// Below this much array text in a pool, waking the workers costs more than they save.
    constexpr std::size_t shared_decoding_threshold = 256 * 1024;

    template <typename RecordT>
    bool worthSharing(const std::vector<RecordT>& pool)
    {
      if (pool.size() < 2 || WorkerPool::threadCount() < 2) return false;
      std::size_t text = 0;
      for (const RecordT& record : pool)
      {
        for (const MzMLHandlerHelper::BinaryData& array : record.data)
        {
          text += array.base64.size();
          if (text >= shared_decoding_threshold) return true;
        }
      }
      return false;
    }

    /// Decodes one pooled record; the text of its failure ("spectrum 'id': reason"), empty when it
    /// decoded.
    template <typename RecordT, typename DecodeT, typename NameT>
    String decodeRecord(RecordT& record, const DecodeT& decode, const NameT& name)
    {
      try
      {
        decode(record);
        return String();
      }
      catch (const std::exception& e)
      {
        return name(record) + ": " + Exception::messageOf(e);
      }
      catch (...)
      {
        return name(record) + ": unknown error";
      }
    }

    /// Decodes the pooled records in pool order, up to and including the first that fails, and
    /// returns that one's failure text (empty when all decoded).
    ///
    /// Large pools are decoded on the worker pool. What is observable stays as in the plain loop:
    /// the warnings of every record are held back and logged here in record order, only for the
    /// records up to the first failure, and the failure reported is the first in pool order (a
    /// later record may fail sooner on another thread). Records behind a failure that a worker
    /// had already begun are decoded to no purpose; nothing of that flush is handed on.
    template <typename RecordT, typename DecodeT, typename NameT>
    String decodePool(std::vector<RecordT>& pool, const DecodeT& decode, const NameT& name)
    {
      if (!worthSharing(pool))
      {
        for (RecordT& record : pool)
        {
          String failure = decodeRecord(record, decode, name);
          if (!failure.empty()) return failure;
        }
        return String();
      }

      const std::size_t n = pool.size();
      std::vector<std::vector<Log::Capture::Line>> lines(n);
      std::vector<String> failures(n);
      std::atomic<std::size_t> first_failed{n};
      WorkerPool::instance().forEach(n, [&](std::size_t i) {
        // The plain loop would not get here.
        if (i > first_failed.load(std::memory_order_relaxed)) return;
        {
          Log::Capture capture(lines[i]);
          failures[i] = decodeRecord(pool[i], decode, name);
        }
        if (failures[i].empty()) return;
        std::size_t known = first_failed.load(std::memory_order_relaxed);
        while (i < known && !first_failed.compare_exchange_weak(known, i, std::memory_order_relaxed))
        {
        }
      });
      const std::size_t failed = first_failed.load();
      for (std::size_t i = 0; i < n && i <= failed; ++i) Log::Capture::replay(lines[i]);
      return failed < n ? failures[failed] : String();
    }
  }

  namespace MzMLRead
  {
    /// How a failure names a pooled spectrum.
    template <typename RecordT>
    String spectrumName(const RecordT& record)
    {
      return "spectrum '" + record.spectrum.getNativeID() + "'";
    }

    /// Peak storage comes from the reading thread's heap: a worker's own heap would grow by small
    /// steps for every spectrum that stays in the experiment. Bounded by what the array texts can
    /// hold uncompressed, whatever the file declares.
    template <typename RecordT>
    void reservePeaks(std::vector<RecordT>& pool)
    {
      for (RecordT& record : pool)
      {
        std::size_t text = 0;
        for (const MzMLHandlerHelper::BinaryData& array : record.data) text = std::max(text, array.base64.size());
        record.spectrum.reserve(std::min<std::uint64_t>(record.default_array_length, text / 4 * 3 / 4));
      }
    }
  }

  namespace MzMLRead
  {
    /// What a pooled record comes to once decoded, known before it is: each array's text, the
    /// values it decodes to (for compressed text at most what its declared length allows, and
    /// never more than zlib can make of the text) and the peaks or data arrays those fill.
    template <typename RecordT>
    std::uint64_t decodedBytes(const RecordT& record)
    {
      constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / 4;
      std::uint64_t total = 0;
      for (const MzMLHandlerHelper::BinaryData& array : record.data)
      {
        const std::uint64_t text = array.base64.size(), raw = text / 4 * 3;
        std::uint64_t values = raw;
        if (array.compression || array.np_compression != MSNumpressCoder::NONE)
          values = BinaryArrayEncoding::inflatedAtMost(array.size, std::size_t(raw));
        total = std::min(most, total + text + 2 * values);
      }
      return total;
    }
  }

  template <typename MapType>
  struct MzMLHandler<MapType>::PendingPool
  {
    std::uint64_t bytes = 0; // decodedBytes of the pool
    std::vector<SpectrumData> pool;
    std::vector<Log::Capture::Line> decoding_lines;
    std::vector<Log::Capture::Line> reading_lines;
    std::unique_ptr<Log::Capture> reading_capture; // this thread's lines, until the pool is handed on
    std::future<String> failure;
  };

  template <typename MapType>
  void MzMLHandler<MapType>::decodeSpectrum_(SpectrumData& record)
  {
    if (record.decoded)
    {
      // Decoded by the handler of a piece: what it logged and how it failed, as if now.
      Log::Capture::replay(record.decode_lines);
      if (record.decode_failed) throw std::runtime_error(record.decode_failure);
      return;
    }
    populateSpectraWithData_(record.data, record.default_array_length, file_options_, record.spectrum);
    if (file_options_.getSortSpectraByMZ()) MzMLRead::sortIfUnsorted(record.spectrum);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::decodeChromatogram_(ChromatogramData& record)
  {
    if (record.decoded)
    {
      Log::Capture::replay(record.decode_lines);
      if (record.decode_failed) throw std::runtime_error(record.decode_failure);
      return;
    }
    populateChromatogramsWithData_(record.data, record.default_array_length, file_options_, record.chromatogram);
    if (file_options_.getSortChromatogramsByRT()) MzMLRead::sortIfUnsorted(record.chromatogram);
  }

  template <typename MapType>
  bool MzMLHandler<MapType>::startPendingPool_()
  {
    if (!file_options_.getFillData() || !MzMLRead::worthSharing(spectrum_pool_)) return false;
    MzMLRead::reservePeaks(spectrum_pool_);
    auto pending = std::make_unique<PendingPool>();
    pending->bytes = spectrum_pool_bytes_;
    pending->pool = std::move(spectrum_pool_);
    spectrum_pool_.clear();
    spectrum_pool_bytes_ = 0;
    spectrum_pool_.reserve(pending->pool.size());
    PendingPool* p = pending.get();
    try
    {
      p->failure = std::async(std::launch::async, [this, p] {
        Log::Capture capture(p->decoding_lines);
        return MzMLRead::decodePool(
          p->pool, [this](SpectrumData& record) { decodeSpectrum_(record); },
          MzMLRead::spectrumName<SpectrumData>);
      });
    }
    catch (const std::system_error&)
    {
      // No thread to be had: the pool is decoded here after all.
      spectrum_pool_ = std::move(pending->pool);
      spectrum_pool_bytes_ = pending->bytes;
      return false;
    }
    p->reading_capture = std::make_unique<Log::Capture>(p->reading_lines);
    pending_ = std::move(pending);
    return true;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::finishPendingPool_()
  {
    if (!pending_) return;
    const std::unique_ptr<PendingPool> p = std::move(pending_);
    p->reading_capture.reset();
    // Waits for the decoding thread; what it raised (not a decoding failure: those are texts)
    // comes back here.
    const String failure = p->failure.get();
    Log::Capture::replay(p->decoding_lines);
    if (!failure.empty()) binaryDataError_(358, failure);
    handOverSpectra_(p->pool);
    Log::Capture::replay(p->reading_lines);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::handOverSpectra_(std::vector<SpectrumData>& pool)
  {
    for (SpectrumData& record : pool)
    {
      if (data_consumer_ != nullptr)
      {
        data_consumer_->consumeSpectrum(record.spectrum);
        if (file_options_.getAlwaysAppendData()) experiment_->addSpectrum(record.spectrum);
      }
      else
      {
        experiment_->addSpectrum(std::move(record.spectrum));
      }
    }
    pool.clear();
  }

  template <typename MapType>
  void MzMLHandler<MapType>::populateSpectraWithData()
  {
    finishPendingPool_();
    if (file_options_.getFillData())
    {
      if (MzMLRead::worthSharing(spectrum_pool_)) MzMLRead::reservePeaks(spectrum_pool_);
      const String failure = MzMLRead::decodePool(
        spectrum_pool_, [this](SpectrumData& record) { decodeSpectrum_(record); },
        MzMLRead::spectrumName<SpectrumData>);
      if (!failure.empty()) binaryDataError_(358, failure);
    }
    handOverSpectra_(spectrum_pool_);
    spectrum_pool_bytes_ = 0;
  }

  template <typename MapType>
  void MzMLHandler<MapType>::populateChromatogramsWithData()
  {
    finishPendingPool_();
    if (file_options_.getFillData())
    {
      const String failure = MzMLRead::decodePool(
        chromatogram_pool_,
        [this](ChromatogramData& record) { decodeChromatogram_(record); },
        [](const ChromatogramData& record) { return "chromatogram '" + record.chromatogram.getNativeID() + "'"; });
      if (!failure.empty()) binaryDataError_(416, failure);
    }
    for (ChromatogramData& record : chromatogram_pool_)
    {
      if (data_consumer_ != nullptr)
      {
        data_consumer_->consumeChromatogram(record.chromatogram);
        if (file_options_.getAlwaysAppendData()) experiment_->addChromatogram(record.chromatogram);
      }
      else
      {
        experiment_->addChromatogram(std::move(record.chromatogram));
      }
    }
    chromatogram_pool_.clear();
    chromatogram_pool_bytes_ = 0;
  }
}
