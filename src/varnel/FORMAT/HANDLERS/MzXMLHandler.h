// Reading mzXML 3.2 documents, one scan at a time.
#pragma once

#include <varnel/containers/ChromatogramPeak.h>
#include <varnel/containers/IMSDataConsumer.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/core/xml/XMLHandler.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Varnel::Internal
{
  /// SAX handler of mzXML: the run's settings (parent files, instrument, software) and every
  /// scan, nested or flat, handed to a consumer in document order as soon as its peaks are read
  /// (a parent before the scans nested in it). Only the scan being read is held.
  ///
  /// Scans are read into the model of mzML: times in seconds, native id "scan=N", precursors
  /// with their scan, charge, intensity, activation and isolation window. Peaks are decoded from
  /// network-order base64 (32 or 64 bit, zlib or none); a count that does not match the data,
  /// bad base64 and a zlib stream that does not inflate (or would inflate beyond what the count
  /// allows) raise Exception::ParseError naming the file and the scan.
  class MzXMLHandler : public XMLHandler
  {
  public:
    using MapType = MSExperiment<Peak1D, ChromatogramPeak>;
    using Consumer = Interfaces::IMSDataConsumer<MapType>;
    using SpectrumType = MapType::SpectrumType;

    /// `consumer` is not owned and must outlive the parse.
    MzXMLHandler(Consumer& consumer, const String& filename);

    void startElement(const XMLCh* uri, const XMLCh* local_name, const XMLCh* qname,
                      const xercesc::Attributes& attributes) override;
    void endElement(const XMLCh* uri, const XMLCh* local_name, const XMLCh* qname) override;
    void characters(const XMLCh* chars, const XMLSize_t length) override;

    /// A document that ends early is refused saying inside which element and how many of the
    /// declared scans were read; the scans completed before are handed on first.
    void fatalError(const xercesc::SAXParseException& exception) override;
    using XMLHandler::fatalError;

    /// Scans handed on so far.
    std::uint64_t scansRead() const { return scans_read_; }

    /// Seconds of an xs:duration ("PT12.3S", "PT1M2.5S", "PT1H", "P1DT2H"); none when the text
    /// is no duration.
    static std::optional<double> durationSeconds(std::string_view text);

  protected:
    /// The text of `peaks` is bounded as an array, not as the text of an element.
    MarkupLimits markupLimits_() const override;

  private:
    struct OpenScan
    {
      SpectrumType spectrum;
      std::uint64_t peaks_count = 0;
      bool delivered = false;
    };

    /// How the open `peaks` element stores its values.
    struct PeaksEncoding
    {
      int precision = 32;
      bool zlib = false;
    };

    using StartHandler = void (MzXMLHandler::*)(const xercesc::Attributes&);
    using EndHandler = void (MzXMLHandler::*)();

    void startMsRun_(const xercesc::Attributes& a);
    void startParentFile_(const xercesc::Attributes& a);
    void startInstrument_(const xercesc::Attributes& a);
    void startManufacturer_(const xercesc::Attributes& a);
    void startModel_(const xercesc::Attributes& a);
    void startSoftware_(const xercesc::Attributes& a);
    void startScan_(const xercesc::Attributes& a);
    void startPrecursor_(const xercesc::Attributes& a);
    void startPeaks_(const xercesc::Attributes& a);
    void endScan_();
    void endPrecursor_();
    void endPeaks_();
    void endMsRun_();

    /// Hands the settings on once, before the first scan.
    void sendSettings_();
    void deliver_(OpenScan& scan);
    void decodePeaks_(OpenScan& scan);

    /// The attribute's text, or none when it is absent.
    std::optional<String> attribute_(const xercesc::Attributes& a, const char* name) const;
    /// An optional number attribute; a text that is not a number is a fatal error.
    std::optional<double> number_(const xercesc::Attributes& a, const char* name) const;
    double parseNumber_(std::string_view text, const char* what) const;
    /// "scan N" of the open scan, for messages.
    String where_() const;

    Consumer& consumer_;
    ExperimentalSettings settings_;
    bool settings_sent_ = false;
    bool in_instrument_ = false;
    bool in_data_processing_ = false;
    std::vector<OpenScan> open_;
    std::uint64_t scans_read_ = 0;
    std::optional<std::uint64_t> declared_scans_;
    std::vector<String> open_elements_;

    enum class Text
    {
      None,
      Peaks,
      Precursor
    } text_ = Text::None;
    String text_buffer_;
    PeaksEncoding peaks_;
    Precursor precursor_;
  };
}
