/*
 * Turns the SAX events of an mzXML document into spectra and run settings and hands them to a
 * consumer one at a time. Start and end tags are looked up in tables of member functions;
 * character data is gathered only inside precursorMz and peaks and is evaluated at their end tags.
 * Scans may nest, so the open ones form a stack, and a parent is delivered when its first child
 * starts. The settings go out once, before the first scan or at the end of the run. Malformed
 * values stop the load with an error that names the current scan.
 */
#include <varnel/FORMAT/HANDLERS/MzXMLHandler.h>

#include <varnel/FORMAT/Base64.h>
#include <varnel/FORMAT/BinaryArrayEncoding.h>
#include <varnel/core/xml/MarkupScanner.h>
#include <varnel/core/xml/StringManager.h>

#include <xercesc/util/XMLString.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

namespace Varnel::Internal
{
  namespace
  {
    // Lookups compare the whole name with its case, and startPrecursor_ passes over a name that is
    // not listed.
    const std::array<std::pair<std::string_view, Precursor::ActivationMethod>, 10>& activationNames()
    {
      static const std::array<std::pair<std::string_view, Precursor::ActivationMethod>, 10> names = {{
        {"CID", Precursor::CID},   {"HCD", Precursor::HCID}, {"ETD", Precursor::ETD}, {"ECD", Precursor::ECD},
        {"PQD", Precursor::PQD},   {"SID", Precursor::SID},  {"IRMPD", Precursor::IMD}, {"BIRD", Precursor::BIRD},
        {"PSD", Precursor::PSD},   {"PD", Precursor::PD}}};
      return names;
    }

    // "Full" and "zoom" share one scan mode; startScan_ tells them apart with the zoom flag. "SRM"
    // and "MRM" are two names for the same mode.
    const std::array<std::pair<std::string_view, InstrumentSettings::ScanMode>, 6>& scanTypes()
    {
      static const std::array<std::pair<std::string_view, InstrumentSettings::ScanMode>, 6> types = {{
        {"Full", InstrumentSettings::MASSSPECTRUM}, {"zoom", InstrumentSettings::MASSSPECTRUM},
        {"SIM", InstrumentSettings::SIM},           {"SRM", InstrumentSettings::SRM},
        {"MRM", InstrumentSettings::SRM},           {"CRM", InstrumentSettings::CRM}}};
      return types;
    }

    // The first byte in memory of the 16-bit number 1 is 1 only on a little-endian machine, and
    // only there are the bytes swapped. The 32-bit overload works alike: the bytes 3F 80 00 00
    // load as 0x0000803F and become 0x3F800000, which is the float 1.0.
    std::uint64_t fromNetwork(std::uint64_t v)
    {
      const std::uint16_t probe = 1;
      unsigned char first;
      std::memcpy(&first, &probe, 1);
      return first == 1 ? __builtin_bswap64(v) : v;
    }

    std::uint32_t fromNetwork(std::uint32_t v)
    {
      const std::uint16_t probe = 1;
      unsigned char first;
      std::memcpy(&first, &probe, 1);
      return first == 1 ? __builtin_bswap32(v) : v;
    }

    template <typename Unsigned>
    Unsigned readBigEndian(const unsigned char* p)
    {
      Unsigned v;
      // Copied rather than read through a cast pointer, because p need not be aligned for the
      // type. The type also selects the fromNetwork overload.
      std::memcpy(&v, p, sizeof v);
      return fromNetwork(v);
    }

    /// One value of `width` bytes in network order.
    double valueAt(const unsigned char* p, int precision)
    {
      // The precision is in bits. Any value but 64 is read as four bytes, which is enough because
      // startPeaks_ admits only 32 and 64.
      if (precision == 64)
      {
        const std::uint64_t bits = readBigEndian<std::uint64_t>(p);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      const std::uint32_t bits = readBigEndian<std::uint32_t>(p);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
  }

  MzXMLHandler::MzXMLHandler(Consumer& consumer, const String& filename) :
    XMLHandler(filename, "3.2"), consumer_(consumer)
  {
  }

  // Returns nothing for text that is not such a duration. "PT1M30.5S" gives 60 + 30.5 = 90.5 and
  // "P1DT2H" gives 86400 + 7200 = 93600.
  std::optional<double> MzXMLHandler::durationSeconds(std::string_view text)
  {
    // [-]P[nD][T[nH][nM][nS]]: years and months have no fixed length and are not times of a run.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-')
    {
      negative = true;
      ++i;
    }
    if (i >= text.size() || text[i] != 'P') return std::nullopt;
    ++i;
    static const std::array<std::pair<char, double>, 4> units = {{{'D', 86400.0}, {'H', 3600.0}, {'M', 60.0}, {'S', 1.0}}};
    double seconds = 0.0;
    bool in_time = false;
    bool any = false;
    std::size_t next_unit = 0; // units come in order, each at most once
    while (i < text.size())
    {
      if (text[i] == 'T' && !in_time)
      {
        in_time = true;
        ++i;
        // Days are over once the time part begins, so the search for units starts at hours.
        if (next_unit == 0) next_unit = 1;
        continue;
      }
      double value = 0.0;
      const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
      // A number that reaches the end of the text has no unit letter, as in "PT90". Refusing it
      // here also keeps the reads of text[i] below within the text.
      if (ec != std::errc() || end == text.data() + text.size() || value < 0) return std::nullopt;
      i = std::size_t(end - text.data());
      const auto unit = std::find_if(units.begin() + std::ptrdiff_t(next_unit), units.end(),
                                     [&](const auto& u) { return u.first == text[i]; });
      // Days belong before the 'T' and the other units after it. "P1M" is refused this way, so a
      // month is never taken for a minute.
      if (unit == units.end() || (unit->first == 'D') == in_time) return std::nullopt;
      seconds += value * unit->second;
      // The next search begins behind the unit just found, which refuses repeated units and units
      // out of order, such as "PT5S1M".
      next_unit = std::size_t(unit - units.begin()) + 1;
      any = true;
      ++i;
    }
    // "P" and "PT" get this far without a single number and are no duration.
    if (!any) return std::nullopt;
    return negative ? -seconds : seconds;
  }

  void MzXMLHandler::startElement(const XMLCh*, const XMLCh*, const XMLCh* qname, const xercesc::Attributes& attributes)
  {
    static const std::unordered_map<std::string_view, StartHandler> handlers = {
      {"msRun", &MzXMLHandler::startMsRun_},
      {"parentFile", &MzXMLHandler::startParentFile_},
      {"msInstrument", &MzXMLHandler::startInstrument_},
      {"instrument", &MzXMLHandler::startInstrument_},
      {"msManufacturer", &MzXMLHandler::startManufacturer_},
      {"msModel", &MzXMLHandler::startModel_},
      {"software", &MzXMLHandler::startSoftware_},
      {"scan", &MzXMLHandler::startScan_},
      {"precursorMz", &MzXMLHandler::startPrecursor_},
      {"peaks", &MzXMLHandler::startPeaks_},
    };
    const String name = StringManager::toString(qname);
    const std::string_view local = MarkupScanner::localName(name);
    // Elements without a handler are recorded too, because fatalError names the innermost open
    // element when the input stops.
    open_elements_.emplace_back(local);
    if (local == "dataProcessing") in_data_processing_ = true;
    const auto it = handlers.find(local);
    if (it != handlers.end()) (this->*(it->second))(attributes);
  }

  void MzXMLHandler::endElement(const XMLCh*, const XMLCh*, const XMLCh* qname)
  {
    static const std::unordered_map<std::string_view, EndHandler> handlers = {
      {"scan", &MzXMLHandler::endScan_},
      {"precursorMz", &MzXMLHandler::endPrecursor_},
      {"peaks", &MzXMLHandler::endPeaks_},
      {"msRun", &MzXMLHandler::endMsRun_},
    };
    const String name = StringManager::toString(qname);
    const std::string_view local = MarkupScanner::localName(name);
    if (!open_elements_.empty()) open_elements_.pop_back();
    // The flags set by the start tags end here, so a software element further on is not credited
    // to an instrument or processing step that is already closed.
    if (local == "msInstrument" || local == "instrument") in_instrument_ = false;
    if (local == "dataProcessing") in_data_processing_ = false;
    const auto it = handlers.find(local);
    if (it != handlers.end()) (this->*(it->second))();
  }

  void MzXMLHandler::characters(const XMLCh* chars, const XMLSize_t length)
  {
    // Only the text of the element being read is kept: it grows with the input, never with a count.
    if (text_ != Text::None) StringManager::appendASCII(chars, length, text_buffer_);
  }

  MarkupLimits MzXMLHandler::markupLimits_() const
  {
    MarkupLimits limits;
    limits.binary_element = "peaks";
    return limits;
  }

  void MzXMLHandler::fatalError(const xercesc::SAXParseException& exception)
  {
    const String message = StringManager::toString(exception.getMessage());
    const unsigned line = unsigned(exception.getLineNumber());
    const unsigned column = unsigned(exception.getColumnNumber());
    // The parser's two reports of input that stops: in the middle of markup, or with elements open.
    static const std::array<std::string_view, 2> end_of_input = {
      "unexpected end of input", "input ended before all started tags were ended"};
    // Only the beginning of the message is compared, so anything the parser adds after it does not
    // matter. Every other message is passed on as it is.
    const bool ended = std::any_of(end_of_input.begin(), end_of_input.end(),
                                   [&](std::string_view report) { return message.compare(0, report.size(), report) == 0; });
    if (!ended) XMLHandler::fatalError(LOAD, message, line, column);
    // A cut file is reported with its progress, for example "it ends inside 'peaks' after 41 of
    // 100 scans". Only delivered scans are counted, not the one being read, and the total appears
    // only if msRun declared it.
    const String inside = open_elements_.empty() ? String("the document") : "'" + open_elements_.back() + "'";
    const String of = declared_scans_ ? " of " + String::number((unsigned long long)*declared_scans_) : String();
    XMLHandler::fatalError(LOAD,
                           "The file ends early: it ends inside " + inside + " after " +
                             String::number((unsigned long long)scans_read_) + of + " scans (" + message + ")",
                           line, column);
  }

  std::optional<String> MzXMLHandler::attribute_(const xercesc::Attributes& a, const char* name) const
  {
    String value;
    if (!optionalAttributeAsString_(value, a, name)) return std::nullopt;
    return value;
  }

  double MzXMLHandler::parseNumber_(std::string_view text, const char* what) const
  {
    // from_chars accepts neither leading white space nor a plus sign, so both are removed first: "
    // +445.34 " is read as 445.34.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t' || text.front() == '\r'))
      text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r'))
      text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to fill the whole text. "12abc" and an empty text are errors, not 12 and 0.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    {
      fatalError(LOAD, where_() + ": " + what + " is not a number: '" + String(text) + "'");
    }
    return value;
  }

  std::optional<double> MzXMLHandler::number_(const xercesc::Attributes& a, const char* name) const
  {
    // A missing attribute yields nothing, while one that is present but malformed raises an error
    // in parseNumber_. Callers can therefore treat an empty result as plain absence.
    const std::optional<String> text = attribute_(a, name);
    if (!text) return std::nullopt;
    return parseNumber_(*text, name);
  }

  String MzXMLHandler::where_() const
  {
    // Names the last open scan, so startScan_ sets the native ID before it checks anything else.
    if (open_.empty()) return "msRun";
    return "scan '" + open_.back().spectrum.getNativeID() + "'";
  }

  void MzXMLHandler::startMsRun_(const xercesc::Attributes& a)
  {
    // The declared count is a hint for the consumer and for the message about a cut file; it is
    // not compared with the number of scans read. A negative count is ignored.
    if (const std::optional<double> count = number_(a, "scanCount"); count && *count >= 0)
    {
      declared_scans_ = std::uint64_t(*count);
      consumer_.setExpectedSize(*declared_scans_, 0);
    }
  }

  void MzXMLHandler::startParentFile_(const xercesc::Attributes& a)
  {
    SourceFile file;
    const String uri = attribute_(a, "fileName").value_or(String());
    const std::size_t cut = uri.find_last_of("/\\");
    file.setNameOfFile(cut == std::string::npos ? uri : String(uri.substr(cut + 1)));
    file.setPathToFile(cut == std::string::npos ? String() : String(uri.substr(0, cut)));
    file.setFileType(attribute_(a, "fileType").value_or(String()));
    settings_.getSourceFiles().push_back(file);
  }

  void MzXMLHandler::startInstrument_(const xercesc::Attributes&)
  {
    // The first instrument is the run's; mzXML's others are alternatives of the same machine.
    in_instrument_ = settings_.getInstrument().getVendor().empty() && settings_.getInstrument().getModel().empty();
  }

  void MzXMLHandler::startManufacturer_(const xercesc::Attributes& a)
  {
    if (in_instrument_) settings_.getInstrument().setVendor(attribute_(a, "value").value_or(String()));
  }

  void MzXMLHandler::startModel_(const xercesc::Attributes& a)
  {
    if (in_instrument_) settings_.getInstrument().setModel(attribute_(a, "value").value_or(String()));
  }

  void MzXMLHandler::startSoftware_(const xercesc::Attributes& a)
  {
    // Software of a later instrument is dropped along with that instrument, as in_instrument_ is
    // false there.
    if (!in_data_processing_ && !in_instrument_) return;
    Software software;
    software.setName(attribute_(a, "name").value_or(String()));
    software.setVersion(attribute_(a, "version").value_or(String()));
    settings_.getSoftwareList().push_back(software);
  }

  void MzXMLHandler::sendSettings_()
  {
    // Both startScan_ and endMsRun_ call this: the first scan sends what was read before it, and a
    // run without scans still sends its settings at the end.
    if (settings_sent_) return;
    settings_sent_ = true;
    consumer_.setExperimentalSettings(settings_);
  }

  void MzXMLHandler::endMsRun_()
  {
    sendSettings_();
  }

  void MzXMLHandler::startScan_(const xercesc::Attributes& a)
  {
    sendSettings_();
    // A nested scan follows its parent's peaks: the parent is complete and goes first.
    if (!open_.empty() && !open_.back().delivered) deliver_(open_.back());
    // Pushed only after the parent was delivered, because an error raised in deliver_ names the
    // last open scan, which must still be the parent.
    open_.emplace_back();
    OpenScan& scan = open_.back();
    SpectrumType& s = scan.spectrum;
    const String num = attributeAsString_(a, "num");
    // startPrecursor_ builds its references in the same form, so precursorScanNum 1041 points to
    // the spectrum "scan=1041".
    s.setNativeID("scan=" + num);
    const std::optional<double> level = number_(a, "msLevel");
    // The upper bound keeps the conversion to 32 bits in range. The code below reads the level
    // without another test and counts on fatalError not returning.
    if (!level || *level < 1 || *level > 1e6) fatalError(LOAD, where_() + ": msLevel must be a positive number");
    s.setMsLevel(std::uint32_t(*level));
    const std::optional<double> count = number_(a, "peaksCount");
    // Converting to an integer and back exposes a fraction: 12.5 comes back as 12 and is refused.
    if (count && (*count < 0 || *count != double(std::uint64_t(*count))))
    {
      fatalError(LOAD, where_() + ": peaksCount must be a whole number, not negative");
    }
    // A missing count is taken as 0, so a scan that then holds peaks fails the comparison in
    // decodePeaks_.
    scan.peaks_count = count ? std::uint64_t(*count) : 0;

    if (const std::optional<String> polarity = attribute_(a, "polarity"))
    {
      s.getInstrumentSettings().setPolarity(*polarity == "+"   ? IonSource::POSITIVE
                                            : *polarity == "-" ? IonSource::NEGATIVE
                                                               : IonSource::POLNULL);
    }
    if (const std::optional<String> centroided = attribute_(a, "centroided"))
    {
      // Any value other than "1" or "true" means profile data, whereas a missing attribute leaves
      // the type at its default.
      s.setType(*centroided == "1" || *centroided == "true" ? SpectrumSettings::CENTROID : SpectrumSettings::PROFILE);
    }
    if (const std::optional<String> type = attribute_(a, "scanType"))
    {
      const auto& types = scanTypes();
      const auto it = std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.first == *type; });
      // An unlisted type leaves both the scan mode and the zoom flag at their defaults.
      if (it != types.end())
      {
        s.getInstrumentSettings().setScanMode(it->second);
        s.getInstrumentSettings().setZoomScan(*type == "zoom");
      }
    }
    if (const std::optional<String> rt = attribute_(a, "retentionTime"))
    {
      const std::optional<double> seconds = durationSeconds(*rt);
      if (!seconds) fatalError(LOAD, where_() + ": retentionTime is not a duration: '" + *rt + "'");
      s.setRetentionTime(*seconds);
    }
    static const std::array<std::pair<const char*, const char*>, 5> summaries = {{
      {"lowMz", "lowest observed m/z"},
      {"highMz", "highest observed m/z"},
      {"basePeakMz", "base peak m/z"},
      {"basePeakIntensity", "base peak intensity"},
      {"totIonCurrent", "total ion current"}}};
    // An attribute that is missing leaves no meta value behind, so absent and zero remain
    // distinct.
    for (const auto& [attr, key] : summaries)
    {
      if (const std::optional<double> v = number_(a, attr)) s.setMetaValue(key, *v);
    }
    if (const std::optional<String> filter = attribute_(a, "filterLine")) s.setMetaValue("filter string", *filter);
    // Held here only for a time: precursorMz elements come later and take the energy in
    // endPrecursor_, and deliver_ removes it before the spectrum goes out.
    if (const std::optional<double> energy = number_(a, "collisionEnergy")) scan.spectrum.setMetaValue("collision energy", *energy);
  }

  void MzXMLHandler::startPrecursor_(const xercesc::Attributes& a)
  {
    if (open_.empty()) fatalError(LOAD, "Element 'precursorMz' found outside of a 'scan' element.");
    // Starts from a blank precursor so that nothing of the previous one carries over. The m/z is
    // still missing, as it is the element's text, and endPrecursor_ adds it.
    precursor_ = Precursor();
    if (const std::optional<String> ref = attribute_(a, "precursorScanNum")) precursor_.setSpectrumRef("scan=" + *ref);
    if (const std::optional<double> intensity = number_(a, "precursorIntensity")) precursor_.setIntensity(*intensity);
    if (const std::optional<double> charge = number_(a, "precursorCharge")) precursor_.setCharge(int(*charge));
    if (const std::optional<String> charges = attribute_(a, "possibleCharges"))
    {
      std::string_view rest = *charges;
      // Each turn reads up to the next comma or the end. For "2,3" it stores 2, removes two
      // characters, stores 3 and finishes. An empty entry before a comma is an error in
      // parseNumber_.
      while (!rest.empty())
      {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        precursor_.getPossibleChargeStates().push_back(int(parseNumber_(rest.substr(0, comma), "possibleCharges")));
        // The last entry has no comma after it, and removing one character more than remains would
        // be undefined.
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
    }
    if (const std::optional<String> method = attribute_(a, "activationMethod"))
    {
      const auto& names = activationNames();
      const auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == *method; });
      if (it != names.end()) precursor_.getActivationMethods().insert(it->second);
    }
    if (const std::optional<double> width = number_(a, "windowWideness"))
    {
      // The attribute gives the full width and the offsets are measured from the centre, so 3.0
      // becomes 1.5 on either side.
      precursor_.setIsolationWindowLowerOffset(*width / 2);
      precursor_.setIsolationWindowUpperOffset(*width / 2);
    }
    text_ = Text::Precursor;
    // The buffer is shared with peaks and may still hold the text of an earlier precursor, which
    // endPrecursor_ leaves in it.
    text_buffer_.clear();
  }

  void MzXMLHandler::endPrecursor_()
  {
    text_ = Text::None;
    precursor_.setMZ(parseNumber_(text_buffer_, "precursorMz"));
    SpectrumType& s = open_.back().spectrum;
    // The energy belongs to the scan, so each of its precursors receives the same value.
    if (s.metaValueExists("collision energy")) precursor_.setActivationEnergy(s.getMetaValue("collision energy").toDouble());
    s.getPrecursors().push_back(precursor_);
  }

  void MzXMLHandler::startPeaks_(const xercesc::Attributes& a)
  {
    if (open_.empty()) fatalError(LOAD, "Element 'peaks' found outside of a 'scan' element.");
    peaks_ = PeaksEncoding();
    if (const std::optional<double> precision = number_(a, "precision"))
    {
      // decodePeaks_ derives the byte width of a value from this number, and valueAt knows only
      // these two formats.
      if (*precision != 32 && *precision != 64) fatalError(LOAD, where_() + ": peaks precision must be 32 or 64");
      peaks_.precision = int(*precision);
    }
    const String order = attribute_(a, "byteOrder").value_or("network");
    if (order != "network") fatalError(LOAD, where_() + ": peaks byteOrder '" + order + "' is not 'network'");
    // mzXML 3 says contentType, mzXML 2 said pairOrder.
    const String content = attribute_(a, "contentType").value_or(attribute_(a, "pairOrder").value_or("m/z-int"));
    // Other contents would be misread silently, because the decoder takes the values strictly as
    // pairs of m/z and intensity.
    if (content != "m/z-int") fatalError(LOAD, where_() + ": peaks of content type '" + content + "' are not read (only 'm/z-int')");
    const String compression = attribute_(a, "compressionType").value_or("none");
    if (compression != "none" && compression != "zlib")
    {
      fatalError(LOAD, where_() + ": peaks compressionType '" + compression + "' is neither 'none' nor 'zlib'");
    }
    peaks_.zlib = compression == "zlib";
    text_ = Text::Peaks;
    text_buffer_.clear();
  }

  void MzXMLHandler::endPeaks_()
  {
    text_ = Text::None;
    decodePeaks_(open_.back());
    text_buffer_.clear();
    // Clearing alone would keep the memory of the largest peak list; this asks for its release.
    text_buffer_.shrink_to_fit();
  }

  void MzXMLHandler::decodePeaks_(OpenScan& scan)
  {
    // The text goes through Base64, then zlib if declared, and the resulting length is checked
    // against peaksCount before a value is read. With 32-bit values and 3 peaks, width is 4, pair
    // is 8 and exactly 24 bytes must come out.
    const std::size_t width = std::size_t(peaks_.precision / 8);
    const std::uint64_t count = scan.peaks_count;
    std::string bytes;
    try
    {
      Base64::decodeBase64(text_buffer_, bytes);
      // An empty text is not a zlib stream, so it is left uninflated and matches a count of 0.
      if (peaks_.zlib && !bytes.empty())
      {
        std::string inflated;
        // The limit follows from the declared number of values, two for each peak. As that count
        // is only a claim at this point, the smaller figure passed along is also held to four
        // times the compressed size.
        const std::size_t limit = BinaryArrayEncoding::inflateLimit(count * 2);
        Base64::inflate(bytes.data(), bytes.size(), inflated, std::min(limit, bytes.size() * 4), limit);
        bytes.swap(inflated);
      }
    }
    catch (const Exception::BaseException& e)
    {
      fatalError(LOAD, where_() + ": peaks do not decode: " + Exception::messageOf(e));
    }
    const std::size_t pair = 2 * width;
    // The division comes before the product so that count * pair cannot overflow. Were 28 bytes
    // found for 3 peaks of 8 bytes, the message would say 3 pairs and a part of one.
    if (bytes.size() % pair != 0 || count > std::numeric_limits<std::uint64_t>::max() / pair ||
        bytes.size() != count * pair)
    {
      fatalError(LOAD, where_() + ": peaksCount is " + String::number((unsigned long long)count) + " but the peaks hold " +
                         String::number((unsigned long long)(bytes.size() / pair)) +
                         (bytes.size() % pair ? " pairs and a part of one" : " pairs"));
    }
    SpectrumType& s = scan.spectrum;
    s.resize(std::size_t(count)); // the bytes are there: count is no longer the file's word alone
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < count; ++i, p += pair)
    {
      s[i].setMZ(valueAt(p, peaks_.precision));
      // The intensity follows its m/z directly, one value width further on.
      s[i].setIntensity(valueAt(p + width, peaks_.precision));
    }
  }

  void MzXMLHandler::endScan_()
  {
    if (open_.empty()) return;
    // A scan with nested scans went out when the first of them started, so only its stack entry is
    // left to remove.
    if (!open_.back().delivered) deliver_(open_.back());
    open_.pop_back();
  }

  void MzXMLHandler::deliver_(OpenScan& scan)
  {
    scan.delivered = true;
    if (scan.spectrum.metaValueExists("collision energy"))
    {
      // Kept with the precursors, where the model holds it.
      scan.spectrum.removeMetaValue("collision energy");
    }
    // decodePeaks_ makes the two numbers equal, so a difference means that peaks were declared and
    // no peaks element had been read by now. A scan with a count of 0 needs no such element.
    if (scan.peaks_count != scan.spectrum.size())
    {
      fatalError(LOAD, where_() + ": peaksCount is " + String::number((unsigned long long)scan.peaks_count) +
                         " but the scan has no peaks element");
    }
    ++scans_read_;
    consumer_.consumeSpectrum(scan.spectrum);
  }
}
