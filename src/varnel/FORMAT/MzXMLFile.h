// mzXML 3.2: reading into the library's model and writing it back.
#pragma once

#include <varnel/containers/ChromatogramPeak.h>
#include <varnel/containers/IMSDataConsumer.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/core/concept/ProgressLogger.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/xml/XMLFile.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace Varnel
{
  /// Reads mzXML files (3.2 and the earlier versions converters write) into an experiment, or
  /// streams them into a consumer; writes experiments as indexed mzXML 3.2.
  ///
  /// A scan becomes a spectrum with native id "scan=N", its retention time in seconds, level,
  /// polarity, centroid flag, scan mode, precursors (m/z, intensity, charge, activation, isolation
  /// width, the scan they were selected in) and the scan's summaries (base peak, total ion
  /// current, lowest and highest observed m/z, filter line) as meta values named as mzML's terms.
  class MzXMLFile : public Internal::XMLFile, public ProgressLogger
  {
  public:
    using MapType = MSExperiment<Peak1D, ChromatogramPeak>;
    using Consumer = Interfaces::IMSDataConsumer<MapType>;

    MzXMLFile();
    ~MzXMLFile() override;

    /// Replaces the spectra and run settings of `map` with those of the file (plain or gzip).
    /// Raises Exception::ParseError naming the file (and the scan) for a document that cannot be
    /// read, FileNotFound / FileNotReadable for a file that cannot be opened.
    void load(const String& filename, MapType& map);

    /// Streams the file's scans into `consumer` (not owned), one held at a time: the expected
    /// size when the run states its scanCount, the settings before the first scan, then every
    /// scan in document order.
    void transform(const String& filename, Consumer* consumer);

    /// Writes `map` as indexed mzXML 3.2 (64-bit peaks, zlib-compressed when `zlib`), with the
    /// scan index, its offset and the document's SHA-1. What mzXML cannot hold is named in one
    /// warning. Raises Exception::UnableToCreateFile naming the file when it cannot be written;
    /// an incomplete file is removed. A name ending in ".gz" gives a gzip-compressed document
    /// whose index counts the uncompressed bytes.
    void store(const String& filename, const MapType& map, bool zlib = false) const;

    /// A consumer that writes what it is given as indexed mzXML, one spectrum at a time (memory
    /// stays flat). The run's scanCount is written when setExpectedSize came first, the run's
    /// times are not (they are known only at the end). finish() (or the destructor, which
    /// logs errors) completes the file; until then nothing replaces the target. A writer
    /// destroyed while an exception unwinds leaves the target as it was.
    class Writer : public Consumer
    {
    public:
      explicit Writer(const String& filename, bool zlib = false);
      ~Writer() override;
      Writer(const Writer&) = delete;
      Writer& operator=(const Writer&) = delete;

      void setExpectedSize(std::uint64_t expected_spectra, std::uint64_t expected_chromatograms) override;
      void setExperimentalSettings(const ExperimentalSettings& settings) override;
      void consumeSpectrum(SpectrumType& spectrum) override;
      void consumeChromatogram(ChromatogramType& chromatogram) override;

      /// The same for items the caller keeps unchanged.
      void write(const SpectrumType& spectrum);
      void write(const ChromatogramType& chromatogram);

      /// Writes the index and checksum and puts the file in place; raises
      /// Exception::UnableToCreateFile when any of it fails. Does nothing the second time.
      void finish();

      /// What was left out so far because mzXML cannot say it, as the warning names it.
      const std::set<std::string>& leftOut() const;

      /// For store(): the run's times, known beforehand.
      void setRunTimes(double start_seconds, double end_seconds);

    private:
      struct Impl;
      std::unique_ptr<Impl> impl_;
    };
  };
}
