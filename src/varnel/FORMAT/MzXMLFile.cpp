/*
 * Reads mzXML by feeding one parse into a consumer, either the caller's or one that fills an
 * experiment, and writes mzXML as a stream of scans. Written text passes through a counting and
 * hashing buffer, then an optional gzip stage, into a file that is committed at the end, so index
 * offsets and checksum refer to uncompressed bytes. The header goes out with the first spectrum or
 * at the finish, so expected size, settings and run times have to be set before then. What the
 * format cannot carry is collected along the way as short phrases and logged once after the
 * commit.
 */
#include <varnel/FORMAT/MzXMLFile.h>

#include <varnel/FORMAT/Base64.h>
#include <varnel/FORMAT/HANDLERS/ChecksumStreamBuf.h>
#include <varnel/FORMAT/HANDLERS/MzXMLHandler.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/concept/VersionInfo.h>
#include <varnel/core/system/AtomicOutputFile.h>
#include <varnel/core/system/GzipOutputBuffer.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <array>
#include <optional>
#include <ostream>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Varnel
{
  namespace
  {
    using MapType = MzXMLFile::MapType;
    using SpectrumType = MapType::SpectrumType;

    /// Hands every spectrum of a read to an experiment.
    class ExperimentFiller : public MzXMLFile::Consumer
    {
    public:
      explicit ExperimentFiller(MapType& map) : map_(map) {}
      // The chromatogram count is ignored. A stated 1,000,000 spectra reserves room for 65,536,
      // and the map grows past that as spectra arrive.
      void setExpectedSize(std::uint64_t spectra, std::uint64_t) override
      {
        // A stated count is a hint only: never more room than a bounded guess.
        map_.reserveSpectra(std::size_t(std::min<std::uint64_t>(spectra, 1u << 16)));
      }
      void setExperimentalSettings(const ExperimentalSettings& settings) override
      {
        map_.getExperimentalSettings() = settings;
      }
      // Moves the peak data out, so the caller's spectrum is not to be read again without being
      // refilled.
      void consumeSpectrum(SpectrumType& spectrum) override { map_.addSpectrum(std::move(spectrum)); }
      void consumeChromatogram(ChromatogramType&) override {}

    private:
      // Not owned: the map has to outlive the filler.
      MapType& map_;
    };

    /// The meta values a scan's attributes carry; any other is left out.
    const std::array<std::pair<const char*, const char*>, 6>& summaryAttributes()
    {
      // Pairs of mzXML attribute name and meta value key. writeScan writes by this table and
      // noteLosses reports keys absent from it, so a new row changes both together. The array size
      // has to match the rows, since a missing row would leave null pointers for those loops.
      static const std::array<std::pair<const char*, const char*>, 6> summaries = {{
        {"lowMz", "lowest observed m/z"},
        {"highMz", "highest observed m/z"},
        {"basePeakMz", "base peak m/z"},
        {"basePeakIntensity", "base peak intensity"},
        {"totIonCurrent", "total ion current"},
        {"filterLine", "filter string"}}};
      return summaries;
    }

    // Returns null for a method without a row; writePrecursor then omits the attribute and records
    // the loss.
    const char* activationName(Precursor::ActivationMethod method)
    {
      static const std::array<std::pair<Precursor::ActivationMethod, const char*>, 10> names = {{
        {Precursor::CID, "CID"}, {Precursor::HCID, "HCD"}, {Precursor::ETD, "ETD"}, {Precursor::ECD, "ECD"},
        {Precursor::PQD, "PQD"}, {Precursor::SID, "SID"},  {Precursor::IMD, "IRMPD"}, {Precursor::BIRD, "BIRD"},
        {Precursor::PSD, "PSD"}, {Precursor::PD, "PD"}}};
      const auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == method; });
      return it == names.end() ? nullptr : it->second;
    }

    // Returns null for a scan mode outside the table, and writeScan then omits scanType.
    const char* scanTypeName(const InstrumentSettings& settings)
    {
      static const std::array<std::pair<InstrumentSettings::ScanMode, const char*>, 6> names = {{
        {InstrumentSettings::MASSSPECTRUM, "Full"}, {InstrumentSettings::MS1SPECTRUM, "Full"},
        {InstrumentSettings::MSNSPECTRUM, "Full"},  {InstrumentSettings::SIM, "SIM"},
        {InstrumentSettings::SRM, "SRM"},           {InstrumentSettings::CRM, "CRM"}}};
      const auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == settings.getScanMode(); });
      if (it == names.end()) return nullptr;
      // The zoom flag replaces the name of a listed mode: SIM with zoom gives "zoom". An unlisted
      // mode has already returned null, whatever the flag.
      return settings.getZoomScan() ? "zoom" : it->second;
    }

    // The duration is given in seconds alone, so 90 seconds stays 90 between "PT" and "S" and is
    // not split into minutes.
    String duration(double seconds) { return "PT" + String::number(seconds) + "S"; }

    /// The N of a native id "... scan=N ...", or none.
    std::optional<std::uint64_t> scanNumberOf(const String& native_id)
    {
      const std::size_t at = native_id.find("scan=");
      // Only the first "scan=" is looked at, and it has to start the id or follow a space, so
      // "prescan=5" gives no number.
      if (at == std::string::npos || (at > 0 && native_id[at - 1] != ' ')) return std::nullopt;
      std::uint64_t n = 0;
      std::size_t i = at + 5;
      const std::size_t start = i;
      // The bound keeps the next step from overflowing: below 2^60, ten times n plus 9 still fits
      // in 64 bits. A longer number stops the loop on a digit, which the check below rejects.
      for (; i < native_id.size() && native_id[i] >= '0' && native_id[i] <= '9' && n < (1ull << 60); ++i)
        n = n * 10 + std::uint64_t(native_id[i] - '0');
      // Digits have to end at a space or at the end of the id: "scan=12" gives 12, "scan=12a"
      // gives none. Zero is refused because writeScan uses 0 to mean that there is no number.
      if (i == start || n == 0 || (i < native_id.size() && native_id[i] != ' ')) return std::nullopt;
      return n;
    }

    String escaped(const String& text) { return Internal::XMLHandler::writeXMLEscape(text); }
  }

  // ---- reading ----

  MzXMLFile::MzXMLFile() : XMLFile("http://sashimi.sourceforge.net/schema_revision/mzXML_3.2", "3.2") {}
  MzXMLFile::~MzXMLFile() = default;

  // The map is emptied before parsing, so when the parse throws, the old content is gone and the
  // map may hold the spectra delivered so far.
  void MzXMLFile::load(const String& filename, MapType& map)
  {
    const Log::RepeatLimit repeats;
    map.reset();
    ExperimentFiller filler(map);
    Internal::MzXMLHandler handler(filler, filename);
    parse_(filename, &handler);
    // Set after the parse, so a read that throws does not get this far.
    map.setLoadedFileType(filename);
    map.setLoadedFilePath(filename);
  }

  void MzXMLFile::transform(const String& filename, Consumer* consumer)
  {
    // Checked first because the handler takes the consumer by reference. The consumer is not owned
    // and has to last until the parse returns.
    if (consumer == nullptr) throw Exception::IllegalArgument(__FILE__, __LINE__, __func__, "no consumer to stream into");
    const Log::RepeatLimit repeats;
    Internal::MzXMLHandler handler(*consumer, filename);
    parse_(filename, &handler);
  }

  // ---- writing ----

  struct MzXMLFile::Writer::Impl
  {
    // Builds the chain from the file upwards: out writes to checksum, which writes to gzip if
    // there is one, which writes to the file. Counting ahead of the compression is what makes the
    // offsets valid in the decompressed document.
    explicit Impl(const String& name, bool compress) :
      filename(name), zlib(compress), file(name)
    {
      std::streambuf* document = file.rdbuf();
      // Lowered in a copy, so ".GZ" counts too while the file keeps the name it was given.
      String lower = name;
      lower.toLower();
      if (lower.hasSuffix(".gz"))
      {
        gzip = std::make_unique<GzipOutputBuffer>(file.stream());
        document = gzip.get();
      }
      checksum = std::make_unique<Internal::ChecksumStreamBuf>(document);
      // Setting the buffer also clears the error state that the stream has from being constructed
      // with a null one.
      out.rdbuf(checksum.get());
    }

    String filename;
    bool zlib;
    // Declared ahead of gzip and checksum, which write into it: members are destroyed in reverse
    // order, so the file goes last.
    AtomicOutputFile file;
    std::unique_ptr<GzipOutputBuffer> gzip;
    std::unique_ptr<Internal::ChecksumStreamBuf> checksum;
    std::ostream out{nullptr};

    // When unset, the header has no scanCount.
    std::optional<std::uint64_t> expected;
    std::optional<std::pair<double, double>> run_times;
    ExperimentalSettings settings;
    bool header_written = false;
    bool finished = false;
    // Compared in the destructor. Keeping the count from construction, and not just testing for
    // zero, lets a writer created during another exception's unwinding still finish normally.
    int uncaught_at_start = std::uncaught_exceptions();

    std::vector<std::pair<std::uint64_t, std::uint64_t>> index; // scan number, byte offset
    // Numbers already given to scans; writeScan consults it to keep scan numbers unique.
    std::unordered_set<std::uint64_t> used_numbers;
    std::unordered_map<std::string, std::uint64_t> number_of_id; // for precursorScanNum
    // After each scan this is above every number used so far. Ids with scan=5, no number, then
    // scan=3 are written as 5, 6 and 3, and the next free number is 7.
    std::uint64_t next_number = 1;
    // A set, so a loss met in thousands of spectra is reported once.
    std::set<std::string> left_out;

    void put(const String& text) { out.write(text.data(), std::streamsize(text.size())); }

    // Escapes the value but writes the name as it is, so the name has to be valid XML already.
    void attribute(const char* name, const String& value)
    {
      out << "\n          " << name << "=\"" << escaped(value) << '"';
    }

    void writeHeader();
    void writeScan(const SpectrumType& spectrum);
    void writePrecursor(const Precursor& precursor);
    void writePeaks(const SpectrumType& spectrum);
    void noteLosses(const SpectrumType& spectrum);
    void finish();
  };

  void MzXMLFile::Writer::Impl::writeHeader()
  {
    header_written = true;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.2\"\n"
           "       xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
           "       xsi:schemaLocation=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.2 "
           "http://sashimi.sourceforge.net/schema_revision/mzXML_3.2/mzXML_idx_3.2.xsd\">\n"
           "  <msRun";
    // This is the count announced beforehand, since the scans follow the header; it is not
    // compared with the number written.
    if (expected) out << " scanCount=\"" << String::number((unsigned long long)*expected) << '"';
    if (run_times)
    {
      out << " startTime=\"" << duration(run_times->first) << "\" endTime=\"" << duration(run_times->second) << '"';
    }
    out << ">\n";
    for (const SourceFile& source : settings.getSourceFiles())
    {
      String path = source.getPathToFile();
      // Adds a separator only where one is missing: "/data/run" and "a.raw" give
      // "/data/run/a.raw". An empty path leaves the bare file name.
      if (!path.empty() && path.back() != '/' && path.back() != '\\') path += "/";
      out << "    <parentFile fileName=\"" << escaped(path + source.getNameOfFile()) << "\" fileType=\"RAWData\"";
      // The attribute can state a SHA-1 only, so a checksum of another type is not written.
      if (source.getChecksumType() == SourceFile::SHA1 && !source.getChecksum().empty())
      {
        out << " fileSha1=\"" << escaped(source.getChecksum()) << '"';
      }
      out << "/>\n";
    }
    const Instrument& instrument = settings.getInstrument();
    if (!instrument.getVendor().empty() || !instrument.getModel().empty())
    {
      out << "    <msInstrument msInstrumentID=\"1\">\n"
          << "      <msManufacturer category=\"msManufacturer\" value=\"" << escaped(instrument.getVendor()) << "\"/>\n"
          << "      <msModel category=\"msModel\" value=\"" << escaped(instrument.getModel()) << "\"/>\n"
          << "    </msInstrument>\n";
    }
    out << "    <dataProcessing>\n"
           "      <software type=\"conversion\" name=\"Varnel\" version=\""
        << escaped(VersionInfo::getVersion()) << "\"/>\n    </dataProcessing>\n";
    if (!settings.getSample().getName().empty() || !settings.getContacts().empty() ||
        !settings.getInstrument().getIonSources().empty() || !settings.getInstrument().getMassAnalyzers().empty())
    {
      left_out.insert("run details beyond source files, instrument vendor and model");
    }
  }

  // Only records what will be missing and writes nothing. It has to be kept in step with
  // writeScan, writePrecursor and writePeaks: a field newly written there should no longer be
  // reported here.
  void MzXMLFile::Writer::Impl::noteLosses(const SpectrumType& spectrum)
  {
    if (!spectrum.getFloatArrays().empty() || !spectrum.getIntegerArrays().empty() || !spectrum.getStringArrays().empty())
    {
      left_out.insert("data arrays beside m/z and intensity");
    }
    std::vector<String> keys;
    spectrum.getKeys(keys);
    const auto& summaries = summaryAttributes();
    for (const String& key : keys)
    {
      if (std::none_of(summaries.begin(), summaries.end(), [&](const auto& s) { return key == s.second; }))
      {
        left_out.insert("spectrum terms and parameters other than the scan summaries and filter line");
        break;
      }
    }
    if (!spectrum.getProducts().empty()) left_out.insert("products");
    if (!spectrum.getInstrumentSettings().getScanWindows().empty()) left_out.insert("scan windows");
    for (const Precursor& p : spectrum.getPrecursors())
    {
      if (p.getActivationMethods().size() > 1) left_out.insert("more than one activation method of a precursor");
      // windowWideness holds one total width, read as centred on the precursor. Offsets 1 and 1
      // around m/z 500 survive as width 2, while 0.5 and 1.5 give the same width and lose their
      // position, so they are noted.
      if (p.getIsolationWindowLowerOffset() != p.getIsolationWindowUpperOffset() ||
          (p.hasIsolationWindowTargetMZ() && p.getIsolationWindowTargetMZ() != p.getMZ()))
      {
        left_out.insert("isolation windows not centred on the precursor m/z");
      }
      if (!p.getPossibleChargeStates().empty() && p.getCharge() == 0) left_out.insert("possible charge states");
      if (p.getDriftTime() >= 0) left_out.insert("drift times");
      std::vector<String> precursor_keys;
      p.getKeys(precursor_keys);
      if (!precursor_keys.empty()) left_out.insert("precursor terms and parameters");
    }
  }

  void MzXMLFile::Writer::Impl::writePrecursor(const Precursor& p)
  {
    out << "      <precursorMz";
    const String& ref = p.getSpectrumRef();
    if (!ref.empty())
    {
      // Finds only scans already written, by their exact native id. A reference to a later or
      // absent scan leaves the attribute out.
      const auto it = number_of_id.find(ref);
      if (it != number_of_id.end()) out << " precursorScanNum=\"" << String::number((unsigned long long)it->second) << '"';
    }
    // Zero intensity and zero charge are taken as not given.
    if (p.getIntensity() != 0) out << " precursorIntensity=\"" << String::number(p.getIntensity()) << '"';
    if (p.getCharge() != 0) out << " precursorCharge=\"" << String::number(p.getCharge()) << '"';
    if (!p.getPossibleChargeStates().empty())
    {
      out << " possibleCharges=\"";
      for (std::size_t i = 0; i < p.getPossibleChargeStates().size(); ++i)
        out << (i ? "," : "") << String::number(p.getPossibleChargeStates()[i]);
      out << '"';
    }
    if (!p.getActivationMethods().empty())
    {
      // mzXML has room for one method here, so the first in the container's order is used;
      // noteLosses records when there are more.
      if (const char* name = activationName(*p.getActivationMethods().begin())) out << " activationMethod=\"" << name << '"';
      else left_out.insert("activation methods mzXML has no name for");
    }
    const double width = p.getIsolationWindowLowerOffset() + p.getIsolationWindowUpperOffset();
    if (width > 0) out << " windowWideness=\"" << String::number(width) << '"';
    out << '>' << String::number(p.getMZ()) << "</precursorMz>\n";
  }

  void MzXMLFile::Writer::Impl::writePeaks(const SpectrumType& spectrum)
  {
    // Network order, m/z and intensity interleaved, 64 bit: every value read back bit for bit.
    std::string raw(spectrum.size() * 16, '\0');
    // Stores the lowest byte at the highest position and works down, which gives big-endian order
    // on any host: 1.0 becomes 3F F0 followed by six zero bytes.
    auto put64 = [&raw](std::size_t at, double value) {
      std::uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      for (int b = 7; b >= 0; --b, bits >>= 8) raw[at + std::size_t(b)] = char(bits & 0xff);
    };
    for (std::size_t i = 0; i < spectrum.size(); ++i)
    {
      // Each peak takes 16 bytes: peak 2 has its m/z at byte 32 and its intensity at byte 40.
      put64(16 * i, spectrum[i].getMZ());
      put64(16 * i + 8, double(spectrum[i].getIntensity()));
    }
    std::size_t compressed_length = 0;
    if (zlib && !raw.empty())
    {
      std::string packed;
      Base64::compress(raw.data(), raw.size(), packed);
      raw.swap(packed);
      // Counts the compressed bytes before base64 lengthens them. It stays 0 without zlib and for
      // an empty spectrum, which skips compression.
      compressed_length = raw.size();
    }
    String text;
    Base64::encodeBase64(raw.data(), raw.size(), text);
    out << "      <peaks precision=\"64\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\""
        << (zlib ? "zlib" : "none") << "\" compressedLen=\"" << String::number((unsigned long long)compressed_length)
        << "\">";
    put(text);
    out << "</peaks>\n";
  }

  // The number is settled and recorded first, then the index entry is taken, then the element is
  // written with its precursors ahead of its peaks.
  void MzXMLFile::Writer::Impl::writeScan(const SpectrumType& spectrum)
  {
    if (!header_written) writeHeader();
    std::uint64_t number = scanNumberOf(spectrum.getNativeID()).value_or(0);
    // A missing or already used number is replaced by the next free one, so two spectra with
    // "scan=7" become 7 and 8 if nothing higher was used.
    if (number == 0 || used_numbers.count(number))
    {
      while (used_numbers.count(next_number)) ++next_number;
      number = next_number;
    }
    used_numbers.insert(number);
    next_number = std::max(next_number, number + 1);
    // Later precursors find their parent scan through this. If an id repeats, the latest scan with
    // it wins.
    if (!spectrum.getNativeID().empty()) number_of_id[spectrum.getNativeID()] = number;
    noteLosses(spectrum);

    out << "    ";
    // Taken after the indent and before the tag, so the offset points at the "<" of the scan
    // element. Any output moved between these lines would shift it.
    index.emplace_back(number, checksum->bytesWritten());
    out << "<scan num=\"" << String::number((unsigned long long)number) << '"';
    // A level of 0 is written as 1.
    attribute("msLevel", String::number((unsigned long long)std::max<std::uint32_t>(spectrum.getMsLevel(), 1)));
    attribute("peaksCount", String::number((unsigned long long)spectrum.size()));
    const IonSource::Polarity polarity = spectrum.getInstrumentSettings().getPolarity();
    if (polarity != IonSource::POLNULL) attribute("polarity", polarity == IonSource::POSITIVE ? "+" : "-");
    if (const char* type = scanTypeName(spectrum.getInstrumentSettings())) attribute("scanType", type);
    if (spectrum.getType() != SpectrumSettings::UNKNOWN)
    {
      attribute("centroided", spectrum.getType() == SpectrumSettings::CENTROID ? "1" : "0");
    }
    // A negative retention time counts as unknown and is not written.
    if (spectrum.getRetentionTime() >= 0) attribute("retentionTime", duration(spectrum.getRetentionTime()));
    for (const auto& [attr, key] : summaryAttributes())
    {
      if (!spectrum.metaValueExists(key)) continue;
      const DataValue& v = spectrum.getMetaValue(key);
      attribute(attr, v.valueType() == DataValue::DOUBLE_VALUE ? String::number(v.toDouble()) : v.toString());
    }
    // The energy is an attribute of the scan, so only the first precursor's value is kept, and 0
    // counts as not given.
    if (!spectrum.getPrecursors().empty() && spectrum.getPrecursors().front().getActivationEnergy() != 0)
    {
      attribute("collisionEnergy", String::number(spectrum.getPrecursors().front().getActivationEnergy()));
    }
    out << ">\n";
    for (const Precursor& p : spectrum.getPrecursors()) writePrecursor(p);
    writePeaks(spectrum);
    out << "    </scan>\n";
  }

  void MzXMLFile::Writer::Impl::finish()
  {
    // Set before anything is written, so if a write below throws, neither a second finish() nor
    // the destructor tries to complete the same document again.
    finished = true;
    // With no spectrum written the header is still due, which gives a document with an empty run
    // and an empty index.
    if (!header_written) writeHeader();
    out << "  </msRun>\n";
    // The 2 stands for the two spaces of indent, so the offset points at the "<" of the index
    // element.
    const std::uint64_t index_offset = checksum->bytesWritten() + 2;
    out << "  <index name=\"scan\">\n";
    for (const auto& [number, offset] : index)
    {
      out << "    <offset id=\"" << String::number((unsigned long long)number) << "\">"
          << String::number((unsigned long long)offset) << "</offset>\n";
    }
    out << "  </index>\n  <indexOffset>" << String::number((unsigned long long)index_offset)
        << "</indexOffset>\n  <sha1>";
    out.flush();
    // The checksum covers the document up to and including "<sha1>".
    out << checksum->hexDigest() << "</sha1>\n</mzXML>\n";
    out.flush();
    // gzip writes its ending in finish(), so this has to succeed before the commit. On failure the
    // exception leaves before the file is committed.
    if (!out || (gzip && !gzip->finish()))
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, __func__, filename,
                                          "writing failed (disc full or device error?)");
    }
    // Detached first, so the stream does not keep a pointer to the checksum buffer destroyed next.
    out.rdbuf(nullptr);
    checksum.reset(); // it refers to the file's buffer, which commit() releases
    file.commit();
    if (!left_out.empty())
    {
      String list;
      for (const std::string& item : left_out) list += (list.empty() ? "" : ", ") + item;
      Log::warning("mzXML cannot hold everything written to '" + filename + "'; left out: " + list);
    }
  }

  MzXMLFile::Writer::Writer(const String& filename, bool zlib) : impl_(std::make_unique<Impl>(filename, zlib)) {}

  // Completes a writer that was not finished by hand. Call finish() to learn of a failure, because
  // here it is only logged.
  MzXMLFile::Writer::~Writer()
  {
    if (impl_->finished) return;
    // A writer dropped while an exception unwinds holds a document cut short: never publish it.
    if (std::uncaught_exceptions() > impl_->uncaught_at_start)
    {
      impl_->out.rdbuf(nullptr);
      impl_->checksum.reset();
      impl_->file.discard();
      return;
    }
    // An exception leaving a destructor would end the process, so the error goes to the log.
    try
    {
      impl_->finish();
    }
    catch (const std::exception& e)
    {
      Log::error(Exception::messageOf(e));
    }
  }

  // Ignored once the header is out; the chromatogram count is not used.
  void MzXMLFile::Writer::setExpectedSize(std::uint64_t expected_spectra, std::uint64_t)
  {
    if (!impl_->header_written) impl_->expected = expected_spectra;
  }

  void MzXMLFile::Writer::setExperimentalSettings(const ExperimentalSettings& settings)
  {
    if (!impl_->header_written) impl_->settings = settings;
  }

  // Takes effect only if called before the first spectrum, as writeHeader is the only reader of
  // these times.
  void MzXMLFile::Writer::setRunTimes(double start_seconds, double end_seconds)
  {
    impl_->run_times = std::make_pair(start_seconds, end_seconds);
  }

  void MzXMLFile::Writer::consumeSpectrum(SpectrumType& spectrum) { write(spectrum); }

  void MzXMLFile::Writer::consumeChromatogram(ChromatogramType& chromatogram) { write(chromatogram); }

  void MzXMLFile::Writer::write(const SpectrumType& spectrum)
  {
    if (impl_->finished) throw Exception::IllegalArgument(__FILE__, __LINE__, __func__, "the mzXML writer has finished");
    impl_->writeScan(spectrum);
  }

  // Writes nothing, not even the header; the loss is only noted.
  void MzXMLFile::Writer::write(const ChromatogramType&)
  {
    impl_->left_out.insert("chromatograms");
  }

  // Further calls do nothing, also after one that threw.
  void MzXMLFile::Writer::finish()
  {
    if (!impl_->finished) impl_->finish();
  }

  // Grows while writing and is complete after finish(). The reference is valid as long as the
  // writer lives.
  const std::set<std::string>& MzXMLFile::Writer::leftOut() const { return impl_->left_out; }

  void MzXMLFile::store(const String& filename, const MapType& map, bool zlib) const
  {
    Writer writer(filename, zlib);
    writer.setExpectedSize(map.size(), map.getNrChromatograms());
    writer.setExperimentalSettings(map.getExperimentalSettings());
    // An empty map has no first spectrum to start from, so it gets no run times.
    if (!map.empty())
    {
      double start = map[0].getRetentionTime(), end = start;
      for (const SpectrumType& s : map)
      {
        // Takes the extremes because spectra need not be in time order: 30, 10 and 20 give start
        // 10 and end 30. One negative time makes the start negative, and both times are then left
        // out.
        start = std::min(start, s.getRetentionTime());
        end = std::max(end, s.getRetentionTime());
      }
      if (start >= 0) writer.setRunTimes(start, end);
    }
    for (const SpectrumType& s : map) writer.write(s);
    for (const MapType::ChromatogramType& c : map.getChromatograms()) writer.write(c);
    // Called explicitly so that a failed write reaches the caller as an exception. If a write
    // above throws, the writer's destructor discards the file.
    writer.finish();
  }
}
