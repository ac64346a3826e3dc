#pragma once

#include <varnel/FORMAT/Base64.h>
#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/containers/IMSDataConsumer.h>
#include <varnel/containers/ChromatogramPeak.h>
#include <varnel/containers/MSChromatogram.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/containers/MSSpectrum.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/FORMAT/HANDLERS/BinaryTextDiverter.h>
#include <varnel/FORMAT/HANDLERS/MzMLCVTables.h>
#include <varnel/FORMAT/HANDLERS/MzMLHandlerHelper.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/ProgressLogger.h>
#include <varnel/core/cv/CVMappings.h>
#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/cv/SemanticValidator.h>
#include <varnel/core/datastructures/DataValue.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/metadata/DataProcessing.h>
#include <varnel/core/metadata/Instrument.h>
#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/PeakFileOptions.h>
#include <varnel/core/metadata/Precursor.h>
#include <varnel/core/metadata/Product.h>
#include <varnel/core/metadata/Sample.h>
#include <varnel/core/metadata/Software.h>
#include <varnel/core/metadata/SourceFile.h>
#include <varnel/core/xml/XMLHandler.h>

#include <xercesc/sax2/Attributes.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <utility>
#include <vector>

namespace Varnel
{
  class IndexedMzMLFile;
}

namespace Varnel::Internal
{
  class MzMLValidator;
  class XMLWriter;

  namespace MzMLRead
  {
    /// The kinds of element the reader keeps state for (see MzMLHandlerRead.ipp).
    enum class Element;
  }

  /// The mapping rules of the process, which only writing checks by: read on first use, so
  /// that reading does not wait for them.
  struct SharedCVMappings
  {
    operator const CVMappings&() const;
  };

  /// SAX2 handler that reads an mzML 1.1 document into an experiment (or streams it into a
  /// consumer) and writes an experiment back as mzML. Defined in MzMLHandler.cpp and
  /// instantiated there for MSExperiment<Peak1D, ChromatogramPeak> only.
  template <typename MapType>
  class MzMLHandler : public XMLHandler, public MarkupEvents
  {
  public:
    using SpectrumType = typename MapType::SpectrumType;
    using ChromatogramType = typename MapType::ChromatogramType;
    using BinaryData = MzMLHandlerHelper::BinaryData;
    using Consumer = Interfaces::IMSDataConsumer<MapType>;

    /// Reading: fills `exp`.
    MzMLHandler(MapType& exp, const String& filename, const String& version, ProgressLogger& logger);
    /// Writing: writes `exp`.
    MzMLHandler(const MapType& exp, const String& filename, const String& version,
                const ProgressLogger& logger);

    /// Loads the vocabularies every handler shares (once per process; they take tens of
    /// milliseconds), so that a caller can have that done while it does something else.
    /// Raises as the first handler would when they cannot be loaded.
    static void loadSharedVocabularies();
    ~MzMLHandler() override;

    MzMLHandler(const MzMLHandler&) = delete;
    MzMLHandler& operator=(const MzMLHandler&) = delete;

    // The document's events in UTF-8: what the reading paths hand on, whichever parser reads.
    void startTag(std::string_view qname, const MarkupAttributes& attributes) override;
    void endTag(std::string_view qname) override;
    void text(std::string_view chars) override;
    void instruction(std::string_view target) override;

    // SAX2 content handler: each event transcoded once and handed to the UTF-8 events above.
    void characters(const XMLCh* chars, const XMLSize_t length) override;
    void endElement(const XMLCh* uri, const XMLCh* local_name, const XMLCh* qname) override;
    void startElement(const XMLCh* uri, const XMLCh* local_name, const XMLCh* qname,
                      const xercesc::Attributes& attributes) override;

    /// A malformed or truncated document raises a ParseError at the parser's position; the
    /// spectra and chromatograms completed before it are still handed on first. For a document
    /// that ends early, the message says inside which element and how many of the declared
    /// spectra and chromatograms were read.
    void fatalError(const xercesc::SAXParseException& exception) override;
    using XMLHandler::fatalError;

    /// Writes the whole experiment given to the writing constructor.
    void writeTo(std::ostream& os) override;

    /// Copies the options and reserves both data pools to the maximal pool size.
    void setOptions(const PeakFileOptions& options);
    const PeakFileOptions& getOptions() const { return file_options_; }

    /// Finished spectra and chromatograms go to `consumer` (not owned) instead of the experiment.
    void setMSDataConsumer(Consumer* consumer) { data_consumer_ = consumer; }

    /// A term of a referenceableParamGroup. Every reference applies the same term objects, and
    /// what they store shares the value's text: a group referenced by every spectrum is held once.
    struct ParamGroupTerm
    {
      String accession, name, value, unit_accession;
      DataValue shared_value;
    };
    using ParamGroupMap = std::map<String, std::vector<std::shared_ptr<const ParamGroupTerm>>>;

    /// Groups read before, by another handler of the same file: references resolve to them and
    /// share their terms, as the references of one document do.
    void setParamGroups(const ParamGroupMap& groups) { param_groups_by_id_ = groups; }
    /// The groups read are copied into `into` (not owned) when the document ends.
    void keepParamGroups(ParamGroupMap* into) { kept_param_groups_ = into; }

    /// Spectra and chromatograms whose element has ended so far (all of them in size-only mode).
    int getSpectrumCounter() const { return spectrum_counter_; }
    int getChromatogramCounter() const { return chromatogram_counter_; }

    /// Decode the pooled spectra (chromatograms), hand them on in document order and empty the pool.
    void populateSpectraWithData();
    void populateChromatogramsWithData();

    /// The parses a read in pieces needs: the file itself, and a document in memory, each into
    /// the handler given (XMLFile's parse_ and parseBuffer_).
    struct PieceParsers
    {
      std::function<void(MzMLHandler&)> file;
      std::function<void(const std::string&, MzMLHandler&)> buffer;
    };
    enum class PieceOutcome
    {
      read,        ///< the document has been read (or its first error raised)
      not_tried,   ///< nothing read: read the file in one pass
      start_again  ///< nothing handed on, but this handler is spent: read it in one pass with a new one
    };
    /// Reads an indexed document with its spectrum and chromatogram lists cut into byte ranges of
    /// at least `min_range` bytes at indexed item starts, parsed on the worker pool by handlers of
    /// their own and handed on here in document order; what is observable is as in one pass
    /// (items, log lines, the first error and its position). Defined in MzMLHandlerPieces.ipp.
    PieceOutcome readInPieces(const String& filename, const PieceParsers& parsers, std::size_t min_range);
    /// Where a read in pieces cuts the file, and the document's start it reads first.
    struct PiecePlan;
    /// Plans the pieces of `filename` on a thread of its own when the file may be read in pieces
    /// with these options (an invalid future otherwise): the index is opened, the cuts chosen and
    /// the encoding checked while a handler is made (the vocabularies load meanwhile); given to
    /// that handler by setPlanAhead.
    static std::future<std::shared_ptr<const PiecePlan>> planAhead(const String& filename, const PeakFileOptions& options,
                                                                   std::size_t min_range);
    void setPlanAhead(std::future<std::shared_ptr<const PiecePlan>> plan) { plan_ahead_ = std::move(plan); }
    /// Pieces taken into reads so far (all handlers of the process).
    static std::uint64_t piecesTaken();

    // Reports of the parser, with positions of a document read in pieces given in the file's lines.
    void error(const xercesc::SAXParseException& exception) override;
    void warning(const xercesc::SAXParseException& exception) override;
    using XMLHandler::error;
    using XMLHandler::warning;
    void processingInstruction(const XMLCh* const target, const XMLCh* const data) override;

  protected:
    /// One finished spectrum waiting in the data pool.
    struct SpectrumData
    {
      std::vector<BinaryData> data;
      std::uint64_t default_array_length = 0;
      SpectrumType spectrum;
      // Decoded already (by the handler of a piece): what decoding logged, and its failure.
      bool decoded = false;
      bool decode_failed = false;
      std::vector<std::pair<Log::Level, std::string>> decode_lines;
      String decode_failure;
    };

    /// One finished chromatogram waiting in the data pool.
    struct ChromatogramData
    {
      std::vector<BinaryData> data;
      std::uint64_t default_array_length = 0;
      ChromatogramType chromatogram;
      bool decoded = false;
      bool decode_failed = false;
      std::vector<std::pair<Log::Level, std::string>> decode_lines;
      String decode_failure;
    };

    // ---- reading ----

    /// `shared_value`, when given, is `value` as a text DataValue whose copies share it.
    void handleCVParam_(const String& parent_parent_tag, const String& parent_tag, const String& accession,
                        const String& name, const String& value, const String& unit_accession,
                        const DataValue* shared_value = nullptr);
    void handleUserParam_(const String& parent_parent_tag, const String& parent_tag, const String& name,
                          const String& type, const String& value, const String& unit_accession = String());

    void populateSpectraWithData_(std::vector<BinaryData>& input_data, std::uint64_t& default_arr_length,
                                  const PeakFileOptions& peak_file_options, SpectrumType& spectrum);
    void populateChromatogramsWithData_(std::vector<BinaryData>& input_data, std::uint64_t& default_arr_length,
                                        const PeakFileOptions& peak_file_options,
                                        ChromatogramType& chromatogram);
    void addSpectrumMetaData_(const std::vector<BinaryData>& input_data, std::uint64_t index,
                              SpectrumType& spectrum) const;

    // Element handlers of startElement, one per element kind that carries state.
    void startSpectrum_(const MarkupAttributes& attributes);
    void startChromatogram_(const MarkupAttributes& attributes);
    void startSpectrumList_(const MarkupAttributes& attributes);
    void startChromatogramList_(const MarkupAttributes& attributes);
    void startBinaryDataArray_(const MarkupAttributes& attributes);
    void startSourceFile_(const MarkupAttributes& attributes);
    void startScan_(const MarkupAttributes& attributes);
    void startMzML_(const MarkupAttributes& attributes);
    void startRun_(const MarkupAttributes& attributes);
    void startProcessingMethod_(const MarkupAttributes& attributes);
    void startPrecursor_(const MarkupAttributes& attributes);
    void startReferenceableParamGroupRef_(const String& parent_parent_tag, const String& parent_tag,
                                          const MarkupAttributes& attributes);
    void endSpectrum_();
    void endChromatogram_();
    /// Where the text of the open `binary` element goes: the base64 text of the current array,
    /// or null when the open spectrum or chromatogram is skipped. fatalError outside of a
    /// binaryDataArray.
    String* binaryTextTarget_();
    /// The parser reads the file with the array texts diverted past it (see BinaryTextDiverter).
    std::unique_ptr<xercesc::InputSource> inputSource_(const String& path) override;
    std::unique_ptr<xercesc::InputSource> inputSource_(const std::string& document) override;
    /// The markup limits, with the options' bound on the text of one binary array.
    MarkupLimits markupLimits_() const override;
    MarkupEvents* markupEvents_() override { return this; }

    /// Required "count"-like attribute: a negative value is a parse error, and what is reserved
    /// for it is capped so that a bogus number cannot exhaust memory.
    std::size_t attributeAsCount_(const MarkupAttributes& attributes, std::string_view name);
    /// Location normalisation of a sourceFile element (name and location may both change).
    void normalizeSourceFileLocation_(String& name, String& location);
    /// Checks the mzML version attribute; a version below 1.1.0 is fatal.
    void checkVersion_(const String& file_version);
    /// Raises the ParseError every decoding failure of a pool flush ends in.
    [[noreturn]] void binaryDataError_(int line, const String& first_failure) const;
    /// The precursor (product) that terms and user parameters of the open element apply to: the
    /// last one of the spectrum inside a spectrumList, else the chromatogram's. Null when the
    /// spectrum has none yet (only in malformed input).
    Precursor* precursorTarget_();
    Product* productTarget_();
    /// The processing steps stored under `ref` (find-or-insert), as the containers hold them.
    ProcessingList processingList_(const String& ref);

    // ---- CV-term interpretation ----

    /// One cvParam on its way to its target (defined with the CV-term code).
    struct CVParamTerm;
    void keepPrecursorTerm_(Precursor& precursor, const CVParamTerm& term, Precursor::ParamPlace place);
    /// Keeps a term under its accession where what `rule` made of it would not be written back
    /// as this very term (see keepsTermAsRead); the writer then writes the term as read. For a
    /// set-valued field, `held_before` tells that the value was already set by an earlier term
    /// of the record (of rule set `set`): both terms are kept then, or one would hide the other.
    void keepTermAsRead_(MetaInfoInterface& target, const CVRule& rule, const CVParamTerm& term,
                         CVRuleSet set = CVRuleSet::Run, bool held_before = false) const;
    /// Whether the record keeps a term as read that stands for the value `rule` sets.
    bool keepsTermFor_(const MetaInfoInterface& record, const CVRule& rule, CVRuleSet set) const;
    /// The scan settings or target a term of the open scanSettings element goes to; null outside.
    MetaInfoInterface* scanSettingsTarget_(const String& parent_tag);
    /// The vocabulary checks of a cvParam, with their warnings; converts `term_value` as the
    /// term's value type asks. False when the term must not be applied.
    bool checkCVTerm_(const String& parent_tag, const String& accession, const String& name, const String& value,
                      DataValue& term_value);
    void warnUnhandledCVParam_(const String& accession, const String& parent_tag) const;
    /// A term whose target record is missing (possible only in malformed documents).
    void warnNoCVTarget_(const CVParamTerm& term) const;
    // The contexts of spectra, chromatograms and their children; of the run; of instruments.
    void handleSpectrumCVParam_(const CVParamTerm& term);
    void applySpectrumCVTerm_(const CVParamTerm& term);
    void applyScanCVTerm_(const CVParamTerm& term);
    void applyScanListCVTerm_(const CVParamTerm& term);
    void applyScanWindowCVTerm_(const CVParamTerm& term);
    void applyIsolationWindowCVTerm_(const CVParamTerm& term);
    void applyPrecursorCVTerm_(const CVParamTerm& term);
    void applyChromatogramCVTerm_(const CVParamTerm& term);
    void applyBinaryDataArrayCVTerm_(const CVParamTerm& term);
    void handleRunCVParam_(const CVParamTerm& term);
    void handleInstrumentCVParam_(const CVParamTerm& term);

    // ---- writing ----

    void writeHeader_(std::ostream& os, const MapType& exp, std::vector<ProcessingList>& dps,
                      const MzMLValidator& validator);
    // The header's elements, in document order.
    void writeDocumentStart_(std::ostream& os, const MapType& exp);
    void writeFileDescription_(std::ostream& os, const MapType& exp, const MzMLValidator& validator);
    void writeSourceFileList_(std::ostream& os, const MapType& exp, const MzMLValidator& validator);
    void writeContact_(std::ostream& os, const ContactPerson& contact, const MzMLValidator& validator);
    void writeSampleList_(std::ostream& os, const MapType& exp, const MzMLValidator& validator);
    static void collectProcessingLists_(const MapType& exp, std::vector<ProcessingList>& dps);
    void writeSoftwareList_(std::ostream& os, const MapType& exp, const std::vector<ProcessingList>& dps,
                            const MzMLValidator& validator);
    void writeInstrumentConfigurationList_(std::ostream& os, const MapType& exp, const MzMLValidator& validator);
    void writeDataProcessingList_(std::ostream& os, const std::vector<ProcessingList>& dps,
                                  const MzMLValidator& validator);
    void writeRunStart_(std::ostream& os, const MapType& exp, const MzMLValidator& validator);
    /// The spectrum's start tag; returns whether it holds the spot id (a meta value then not written besides).
    bool writeSpectrumStart_(XMLWriter& xml, const SpectrumType& spectrum, const String& native_id, std::uint64_t s,
                             const std::vector<ProcessingList>& dps);
    void writeScanList_(XMLWriter& xml, const SpectrumType& spectrum, const String& first_scan_terms,
                        const MzMLValidator& validator);
    void writePrecursorWindow_(XMLWriter& xml, const Precursor& precursor, const MetaInfoInterface& window_meta,
                               const MzMLValidator& validator);
    void writeSelectedIonList_(XMLWriter& xml, const Precursor& precursor, const MetaInfoInterface& ion_meta,
                               const MzMLValidator& validator);
    void writeActivation_(XMLWriter& xml, const Precursor& precursor, const MetaInfoInterface& activation_meta,
                          const MzMLValidator& validator);
    void writeIonSource_(XMLWriter& xml, const IonSource& source, const MzMLValidator& validator);
    void writeMassAnalyzer_(XMLWriter& xml, const MassAnalyzer& analyzer, const MzMLValidator& validator);
    void writeIonDetector_(XMLWriter& xml, const IonDetector& detector, const MzMLValidator& validator);
    static void writeStringUserParam_(XMLWriter& xml, unsigned depth, const char* name, const String& value);
    static void writeTermElement_(XMLWriter& xml, unsigned depth, const ControlledVocabulary::CVTerm& term);
    static void writeBinary_(XMLWriter& xml, const String& encoded);
    void writeSpectrum_(std::ostream& os, const SpectrumType& spectrum, std::uint64_t s,
                        const MzMLValidator& validator, bool renew_native_ids,
                        std::vector<ProcessingList>& dps);
    void writeChromatogram_(std::ostream& os, const ChromatogramType& chromatogram, std::uint64_t c,
                            const MzMLValidator& validator);
    void writePrecursor_(std::ostream& os, const Precursor& precursor, const MzMLValidator& validator);
    void writeProduct_(std::ostream& os, const Product& product, const MzMLValidator& validator);

    template <typename ContainerT>
    void writeContainerData(std::ostream& os, const PeakFileOptions& pf_options, const ContainerT& container,
                            String array_type, const String& processing_ref = String());
    template <typename DataType>
    void writeBinaryDataArray(std::ostream& os, const PeakFileOptions& pf_options, std::vector<DataType> data,
                              bool is32bit, String array_type, const String& processing_ref = String());

    ControlledVocabulary::CVTerm getChildWithName_(const String& parent_accession, const String& name) const;
    bool validateCV_(const ControlledVocabulary::CVTerm& c, const String& path,
                     const MzMLValidator& validator) const;
    String writeCV_(const ControlledVocabulary::CVTerm& c, const DataValue& metaValue) const;
    void writeUnitAttributes_(std::ostream& line, const String& unit) const;
    void writeUserParam_(std::ostream& os, const MetaInfoInterface& meta, std::uint32_t indent, String path,
                         const MzMLValidator& validator) const;
    void writeSoftware_(std::ostream& os, const String& id, const Software& software,
                        const MzMLValidator& validator);

    /// A record's meta values made ready for writing: the terms the reader kept as read (see
    /// keepTermAsRead_) and the fixed texts it made of terms become those terms' cvParam lines
    /// (`lines`, without indentation), `covered` names the enumeration values these lines stand
    /// for (their table lines are not written besides), and `rest` is left to writeUserParam_.
    struct TermsAsRead
    {
      std::vector<String> lines;
      std::vector<std::pair<CVAction, int>> covered;
      MetaInfoInterface rest;

      bool covers(CVAction action, int value) const;
      /// Whether a kept term of a kind without a value of its own stands for the kind's generic
      /// term (an enumeration at value 0), which is then not written besides.
      bool keepsTermOfKind() const { return covers(CVAction::KeepTerm, 0); }
      /// Whether the table line of an enumeration value is left to the kept terms.
      bool replaces(CVAction action, int value) const
      {
        return covers(action, value) || (value == 0 && keepsTermOfKind());
      }
      /// `members` without the values that kept terms stand for.
      template <typename Enum>
      std::set<Enum> uncovered(CVAction action, const std::set<Enum>& members) const;
      void writeLines(std::ostream& os, unsigned tabs) const;
    };
    /// `holds(action, value)` tells whether the record still holds the value (a kept term of a
    /// value changed since the read is left out: the record's own line says what it holds now).
    TermsAsRead termsAsRead_(const MetaInfoInterface& record, CVRuleSet set,
                             const std::function<bool(CVAction, int)>& holds) const;
    void writeSourceFile_(std::ostream& os, const String& id, const SourceFile& source_file,
                          const MzMLValidator& validator);
    void writeDataProcessing_(std::ostream& os, const String& id, const ProcessingList& dps,
                              const MzMLValidator& validator);

    // Pieces of the writers above.
    /// Said when an index was asked for a run with nothing in it: the index schema wants at least
    /// one offset, so such a run can only be written plain.
    static constexpr const char* kEmptyRunNotIndexed =
      "A run without spectra or chromatograms is written without an index (an index needs an item to point at).";
    template <typename Row>
    static void writeTermLine_(std::ostream& os, unsigned tabs, const Row* row);
    template <typename Table, typename Enum>
    static bool writeTermSetLines_(std::ostream& os, unsigned tabs, const Table& table, const std::set<Enum>& members);
    static void writeChecksumLine_(std::ostream& os, const SourceFile& source_file);
    static void writeValueLine_(std::ostream& os, unsigned tabs, const char* accession, const char* name,
                                const String& value);
    /// A measured value with its UO unit (none when `unit_accession` is null); nothing for 0.
    template <typename Number>
    static void writeMeasurementLine_(std::ostream& os, unsigned tabs, const char* accession, const char* name,
                                      Number value, const char* unit_accession, const char* unit_name);
    /// A sourceFile location as a valid URI (a Windows drive moved from the host into the path).
    static String fileURI_(const String& location);
    static String cvRefOf_(const String& accession);
    static bool isDeclaredCV_(const String& cv_ref);
    static void collectProcessingList_(std::vector<ProcessingList>& dps, const ProcessingList& list);
    static String processingRefOf_(const ProcessingList& list, const std::vector<ProcessingList>& dps);
    /// The id of the written dataProcessing element equal to `list`; empty for an empty or unknown list.
    static String processingIdOf_(const ProcessingList& list, const std::vector<ProcessingList>& dps);
    /// The id of the written software element equal to `software`; empty when none is.
    String softwareIdOf_(const Software& software) const;
    /// The id of the written element of the same document element as `software` (same id as
    /// read, same value); empty when none is.
    String readSoftwareIdOf_(const Software& software) const;
    void writeScanSettings_(std::ostream& os, const MapType& exp, const MzMLValidator& validator);
    void writeSample_(std::ostream& os, const String& id, const Sample& sample, const MzMLValidator& validator);
    /// Raises Exception::UnableToCreateFile (naming file_name_) once the stream has failed.
    void checkStream_(std::ostream& os) const;
    void writeFileContent_(std::ostream& os, const MapType& exp);
    void writeComponentList_(std::ostream& os, const Instrument& instrument, const MzMLValidator& validator);
    void writeInstrument_(std::ostream& os, const String& id, const String& software_id, const Instrument& instrument,
                          const std::vector<ScanSettings>& scan_settings, const MzMLValidator& validator);
    /// The id of the written sourceFile element that holds `file`; empty when none does.
    String sourceFileIdOf_(const SourceFile& file) const;
    /// The scan terms the reader keeps as meta values (the spectrum's for its first scan), as
    /// the cvParams they were read from; `rest` gets the other meta values.
    void writeScanTerms_(std::ostream& os, const MetaInfoInterface& meta, MetaInfoInterface& rest) const;
    static void writeScanStartTime_(std::ostream& os, const SpectrumType& spectrum);
    void writeScanWindows_(std::ostream& os, const InstrumentSettings& settings, const MzMLValidator& validator) const;
    /// The values that are null are left out.
    static void writeIsolationWindowLines_(std::ostream& os, const double* target, const double* lower,
                                           const double* upper);
    template <typename ContainerT>
    void writeExtraDataArrays_(std::ostream& os, const ContainerT& container, bool is_spectrum,
                               const MzMLValidator& validator);
    /// Whether an integer array goes out as 32-bit integers rather than 64-bit ones.
    template <typename ArrayT>
    static bool writesAs32BitIntegers_(const ArrayT& array);
    static void writeExtraArrayStart_(std::ostream& os, std::size_t array_length, std::size_t encoded_length,
                                      const String& processing_ref);
    void writeExtraArrayBody_(std::ostream& os, const String& compression_term, const MetaInfoDescription& description,
                              bool look_up_name, const String& encoded, const char* path,
                              const MzMLValidator& validator) const;
    /// The unit attributes of an extra array's name line; nothing without a unit.
    void writeArrayUnit_(std::ostream& os, const String& unit) const;

    /// Ids of header elements that spectra and data arrays may refer to, as the last
    /// writeHeader_ wrote them; a reference to anything else would dangle.
    std::set<String> written_ref_ids_;
    /// Whether a term may stand at a path, by validator, path and accession: every spectrum asks
    /// the same few questions, and the answer never changes.
    mutable std::unordered_map<std::string, bool> cv_term_allowed_;
    mutable const Internal::MzMLValidator* cv_term_validator_ = nullptr;
    /// The unique processing lists of the last writeHeader_, for the chromatograms' references.
    std::vector<ProcessingList> header_processing_lists_;
    /// The instrument configuration ids of the last writeHeader_, the default one first.
    std::vector<String> instrument_ids_;
    /// Native IDs a spectrum reference may name: those of the whole experiment (a store), or
    /// those written so far (a stream, where the spectra referred to come first). A reference
    /// to a spectrum that is not in the document (filtered out, renumbered) is left out.
    MzMLHandlerHelper::IdSet referable_native_ids_;
    /// The source files the last writeHeader_ wrote, with their ids.
    std::vector<std::pair<SourceFile, String>> source_file_ids_;
    /// How a scan or precursor names the spectrum it comes from: spectrumRef for a spectrum of
    /// the document, externalSpectrumID with the source file that holds it for any other.
    struct SpectrumReference
    {
      String spectrum_ref, external_id, source_file_id;
      /// The source file is the one the reader kept as meta values (which are then not written).
      bool source_file_from_meta = false;
    };
    /// The reference of a scan or precursor (`what`), from its spectrum ref, external id and the
    /// source file the reader kept in `meta`. A ref to a spectrum not in the document is kept as
    /// an external one (see item_source_file_id_); what cannot be kept is left out with one
    /// warning of its kind per document.
    SpectrumReference spectrumReferenceOf_(const String& spectrum_ref, const String& external_id,
                                           const MetaInfoInterface& meta, const char* what);
    /// The id of the written sourceFile element with this name and location; empty when none.
    String sourceFileIdOf_(const String& name, const String& location) const;
    /// Writes the non-empty attributes of `reference` (with a leading blank each).
    void writeSpectrumReference_(std::ostream& os, const SpectrumReference& reference) const;
    /// Whether the experiment writeHeader_ is given holds every item of the document (false for a
    /// stream's header written from its first item): only then can the file content leave out
    /// a kind of spectrum the document was said to hold and no item has.
    bool header_from_every_item_ = true;
    /// The source file a spectrum of the run that is not in the document is taken to be in, for
    /// the item being written: the run's default, else the item's own.
    String item_source_file_id_;
    /// The run's default source file as the last writeHeader_ wrote it; empty when it names none.
    String run_source_file_id_;
    /// Kinds of reference that could not be kept and have been warned about.
    std::set<std::string> lost_reference_kinds_;
    /// The programs the last writeHeader_ wrote, each once, with their ids.
    std::vector<std::pair<Software, String>> software_ids_;

    // ---- state ----

    MapType* experiment_ = nullptr;
    const MapType* const_experiment_ = nullptr;
    PeakFileOptions file_options_;
    SpectrumType current_spectrum_;
    ChromatogramType current_chromatogram_;
    std::vector<BinaryData> binary_arrays_;
    std::uint64_t default_array_length_ = 0;
    bool in_spectrum_list_ = false;
    String current_ref_id_;
    ParamGroupMap param_groups_by_id_;
    /// Where the groups go when the document ends (see keepParamGroups); not owned.
    ParamGroupMap* kept_param_groups_ = nullptr;
    std::map<String, SourceFile> source_files_by_id_;
    std::map<String, Sample> samples_by_id_;
    std::map<String, Software> software_by_id_;
    std::map<String, Instrument> instruments_by_id_;
    // Document order of the instrument configurations and source files.
    std::vector<String> instrument_order_;
    std::vector<String> source_file_order_;
    // Document order of the software, samples and processing lists, all kept for the writer.
    std::vector<String> software_order_;
    std::vector<String> sample_order_;
    std::vector<String> processing_order_;
    // Open scanSettings element and its open target, where their terms go.
    bool in_scan_settings_ = false;
    bool in_target_ = false;
    // Not yet const: the terms of each processingMethod fill its record after it was created.
    std::map<String, std::vector<std::shared_ptr<DataProcessing>>> processing_by_id_;
    String default_processing_ref_;
    std::vector<SpectrumData> spectrum_pool_;
    std::vector<ChromatogramData> chromatogram_pool_;
    /// MzMLRead::decodedBytes of the pools, kept as they fill rather than summed per item.
    std::uint64_t spectrum_pool_bytes_ = 0;
    std::uint64_t chromatogram_pool_bytes_ = 0;
    MzMLHandlerHelper::OffsetList spectrum_offsets_;
    MzMLHandlerHelper::OffsetList chromatogram_offsets_;
    Base64 base64_coder_;
    const ProgressLogger& progress_logger_;
    Consumer* data_consumer_ = nullptr;
    int spectrum_counter_ = 0;
    int chromatogram_counter_ = 0;
    // What the lists declare: how far a document that ends early got.
    std::size_t declared_spectra_ = 0;
    std::size_t declared_chromatograms_ = 0;
    bool skip_chromatogram_ = false;
    bool skip_spectrum_ = false;
    bool retention_time_seen_ = false;
    // Shared by all handlers of the process (loaded once, never changed).
    const ControlledVocabulary& vocabulary_;
    const SharedCVMappings cv_mappings_{};
    int selected_ion_counter_ = 0;
    /// The attribute texts of the cvParam being read (reused: one is read per few dozen bytes).
    struct CVParamTexts
    {
      String accession, name, value, unit_accession;
    };
    CVParamTexts cv_param_texts_;
    /// A new one for every parse: a parse ended early (a read in pieces) leaves texts waiting.
    std::unique_ptr<BinaryTextDiverter> binary_text_ = std::make_unique<BinaryTextDiverter>();
    /// Namespace declarations of the open elements, innermost last; `depth` is the depth of the
    /// declaring element (1 for the root).
    struct NamespaceBinding
    {
      String prefix, uri;
      std::size_t depth = 0;
    };
    std::vector<NamespaceBinding> namespace_bindings_;
    String element_prefix_; // reused by elementName_
    // The buffers the Xerces-C callbacks transcode into, kept from one event to the next.
    Utf8StartTag utf8_tag_;
    String utf8_text_;

    // Attribute names compared against the UTF-8 names of a start tag.
    // they are plain literals: nothing to transcode at run time and nothing to free.
    static constexpr std::string_view s_count = "count";
    static constexpr std::string_view s_default_array_length = "defaultArrayLength";
    static constexpr std::string_view s_array_length = "arrayLength";
    static constexpr std::string_view s_accession = "accession";
    static constexpr std::string_view s_name = "name";
    static constexpr std::string_view s_type = "type";
    static constexpr std::string_view s_value = "value";
    static constexpr std::string_view s_unit_accession = "unitAccession";
    static constexpr std::string_view s_id = "id";
    static constexpr std::string_view s_spot_id = "spotID";
    static constexpr std::string_view s_ref = "ref";
    static constexpr std::string_view s_version = "version";
    static constexpr std::string_view s_order = "order";
    static constexpr std::string_view s_location = "location";
    static constexpr std::string_view s_sample_ref = "sampleRef";
    static constexpr std::string_view s_software_ref = "softwareRef";
    static constexpr std::string_view s_source_file_ref = "sourceFileRef";
    static constexpr std::string_view s_default_instrument_configuration_ref = "defaultInstrumentConfigurationRef";
    static constexpr std::string_view s_instrument_configuration_ref = "instrumentConfigurationRef";
    static constexpr std::string_view s_default_data_processing_ref = "defaultDataProcessingRef";
    static constexpr std::string_view s_data_processing_ref = "dataProcessingRef";
    static constexpr std::string_view s_start_time_stamp = "startTimeStamp";
    static constexpr std::string_view s_external_spectrum_id = "externalSpectrumID";
    static constexpr std::string_view s_spectrum_ref = "spectrumRef";
    static constexpr std::string_view s_default_source_file_ref = "defaultSourceFileRef";
    static constexpr std::string_view s_scan_settings_ref = "scanSettingsRef";

  private:
    void loadVocabularies_();

    /// The local name of an element of the mzML namespace (or of none), null for an element of
    /// another namespace; records the namespace declarations among `attributes`.
    std::optional<std::string_view> elementName_(std::string_view qname, const MarkupAttributes& attributes);
    /// Pushes the element's name onto the open tags (marked when it is of another namespace) and
    /// returns its local name as elementName_ does; raises for a root that is not mzML.
    std::optional<std::string_view> openElement_(std::string_view qname, const MarkupAttributes& attributes);
    void startElement_(std::string_view qname, const MarkupAttributes& attributes);
    // The element groups startElement_ hands on to, each for elements that change the same state.
    void startBinary_(const MarkupAttributes& attributes);
    void startCVParam_(const String& parent_parent_tag, const String& parent_tag,
                       const MarkupAttributes& attributes);
    void startUserParam_(const String& parent_parent_tag, const String& parent_tag,
                         const MarkupAttributes& attributes);
    /// Parts of the open spectrum or chromatogram: array list, product, selected ions, scan window.
    void startItemPart_(MzMLRead::Element element, const MarkupAttributes& attributes);
    /// Records of the header kept by id or in order: param groups, contacts, samples, software,
    /// processing, CV versions.
    void startHeaderRecord_(MzMLRead::Element element, const MarkupAttributes& attributes);
    void startScanSettingsPart_(MzMLRead::Element element, const MarkupAttributes& attributes);
    void startInstrumentPart_(MzMLRead::Element element, const MarkupAttributes& attributes);
    template <typename ComponentT>
    void addComponent_(std::vector<ComponentT>& components, const MarkupAttributes& attributes);
    /// Warns when a list ends with another number of items than its count attribute says.
    void warnListCount_(const char* what, std::size_t declared, int held);
    void endElement_(std::string_view qname);
    void characters_(std::string_view chars);
    /// Runs a SAX callback; when it raises, the pending pool is handed on first.
    template <typename CallbackT>
    void handOverPendingOnError_(CallbackT&& callback);

    // ---- a full spectrum pool decoded while reading goes on ----
    //
    // Hand-over, log lines and failures stay exactly as if each pool were decoded where it
    // filled up: the pool is handed on at the next flush (or the end, or an error), its decoding
    // lines are logged first, then the lines reading gave meanwhile (held back until then). A
    // failure of the pool, or of the consumer it is handed to, drops those later lines, as they
    // would never have been written.
    struct PendingPool;
    /// Moves a full spectrum pool to another thread when decoding it there is worth it; false
    /// when it is to be decoded here.
    bool startPendingPool_();
    /// Waits for the pending pool (if any), logs its lines in order and hands it on.
    void finishPendingPool_();
    /// Hands the decoded spectra of `pool` to the consumer or the experiment and empties it.
    void handOverSpectra_(std::vector<SpectrumData>& pool);
    /// Decodes one pooled spectrum (on any thread).
    void decodeSpectrum_(SpectrumData& record);
    void decodeChromatogram_(ChromatogramData& record);

    // ---- reading in pieces (MzMLHandlerPieces.ipp) ----
    struct PieceState;
    struct PieceResult;
    class PieceFailed;
    /// Bookkeeping of a read in pieces at each start tag, end tag and text; false when the event
    /// is not to be handled (it belongs to a prefix read again, or a piece's closing tags).
    bool pieceStart_(std::string_view qname, const String& tag, const MarkupAttributes& attributes);
    bool pieceEnd_();
    bool pieceText_(std::string_view chars);
    /// An element of a piece that could change what the items after it read (a header record,
    /// the experiment): such a piece is read in one pass instead.
    [[noreturn]] void pieceIrregular_() const;
    /// Hands on the items of a piece as if they had been read here.
    void takePiece_(PieceResult& result, bool spectra);
    /// Pools a finished spectrum (chromatogram) and flushes the pool when it is full.
    void poolSpectrum_(SpectrumData&& record);
    /// Counts a record of a piece against the piece's share of the pool budget.
    template <typename RecordT>
    void holdInPiece_(const RecordT& record);
    void poolChromatogram_(ChromatogramData&& record);
    /// Reads one piece (on a worker): `whole` is the handler of the whole read, stopped at the cut.
    void readPiece_(const MzMLHandler& whole, const PieceState& cut, const std::string& document,
                    const PieceParsers& parsers, PieceResult& result);
    void mapPosition_(XMLFileLoc& line, XMLFileLoc& column) const;
    /// The input source of a document given in part (the rest spliced from the file), or null.
    std::unique_ptr<xercesc::InputSource> pieceSource_(const std::string& document);
    /// Whether the options and the file allow a read in pieces at all.
    static bool piecesPossible_(const String& filename, const PeakFileOptions& options);
    /// The plan of a read in pieces, the index's log lines dropped; null when the file cannot be
    /// read in pieces.
    static std::shared_ptr<const PiecePlan> planPieces_(const String& filename, std::size_t min_range);
    // The steps of readInPieces.
    struct PieceRun;
    struct PiecePhase;
    /// The first parse, of the document's start up to the first cut; false when the document is
    /// to be read in one pass by a new handler.
    bool readPrefix_(const PiecePlan& plan, const PieceParsers& parsers);
    /// Reads one list in pieces (or from its cut in one pass); true when the next list follows.
    bool readPhase_(PieceRun& run, std::size_t p);
    /// The workers' loop: parses the pieces of the phase, a window of them ahead of the taking.
    void parsePieces_(PiecePhase& phase);
    /// Hands on the parsed pieces in document order; raises PieceFailed at the first that failed.
    void takeParsedPieces_(PiecePhase& phase);
    /// The whole handler reads on from cut `from`: taking the pieces at its first item, or alone.
    void readOn_(PiecePhase& phase, std::size_t from, bool with_pieces);
    std::unique_ptr<PieceState> piece_;
    std::future<std::shared_ptr<const PiecePlan>> plan_ahead_;

    // Last member: destroyed first, it waits for the decoding thread, which reads the options.
    std::unique_ptr<PendingPool> pending_;
  };

  extern template class MzMLHandler<MSExperiment<Peak1D, ChromatogramPeak>>;
}
