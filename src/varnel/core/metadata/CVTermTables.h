#pragma once

#include <cstddef>
#include <set>
#include <string_view>
#include <vector>

namespace Varnel
{
  /// One vocabulary term that stands for an enumeration value.
  struct CVTermRow
  {
    int value;
    const char* accession;
    const char* name;
  };

  /// The terms of one enumeration, read in both directions: the writer turns a value into its
  /// row, the reader an accession into its value. The rows are in the order they are written
  /// (for set-valued fields and file content the lines follow this order, not the numeric one).
  struct CVTermTable
  {
    const CVTermRow* rows;
    std::size_t size;
    /// What stands in for a value that has no row: for single values the line written instead
    /// (nullptr: write nothing); for set-valued fields the line written when the set is empty.
    /// It reads back as its value unless that value has a row of its own.
    const CVTermRow* fallback;
    /// Terms read as a value that the writer writes otherwise, or not at all (stored files rely
    /// on them); they take precedence over the rows when reading.
    const CVTermRow* read_only = nullptr;
    std::size_t read_only_size = 0;

    const CVTermRow* begin() const { return rows; }
    const CVTermRow* end() const { return rows + size; }
    /// The row of @p value, or nullptr when the value has no term of its own.
    const CVTermRow* find(int value) const;
    /// The row of @p value, else the fallback (which may be nullptr).
    const CVTermRow* lookup(int value) const
    {
      const CVTermRow* row = find(value);
      return row ? row : fallback;
    }

    /// The row whose value a document's term stands for, or nullptr when the enumeration has no
    /// such term. Read-only rows come first, then the written rows, then the fallback.
    const CVTermRow* read(std::string_view accession) const;
    /// Every row that read() can answer, once per accession, in reading order.
    std::vector<const CVTermRow*> readRows() const;
  };

  /// The one mapping between the metadata enumerations and their PSI-MS terms: the mzML writer
  /// emits these lines, and the reader's context rules take their values from here. The writer
  /// never consults the loaded vocabulary for these; accession and name are fixed text.
  class CVTermTables
  {
  public:
    /// A table with the name it is known by in messages.
    struct Named
    {
      const char* label;
      const CVTermTable& table;
    };
    /// Every table, for checks that hold for all of them.
    static const std::vector<Named>& all();

    /// InstrumentSettings::ScanMode; a spectrum whose mode has no row is written as "mass spectrum".
    static const CVTermTable& scanMode();
    /// SpectrumSettings::SpectrumType; fallback "spectrum representation".
    static const CVTermTable& spectrumType();
    /// IonSource::Polarity; no fallback.
    static const CVTermTable& polarity();
    /// Precursor::ActivationMethod (a set); an empty set is written as "dissociation method".
    static const CVTermTable& activationMethod();
    static const CVTermTable& chromatogramType();
    static const CVTermTable& inletType();
    static const CVTermTable& ionizationMethod();
    static const CVTermTable& reflectronState();
    static const CVTermTable& analyzerType();
    static const CVTermTable& acquisitionMode();
    static const CVTermTable& detectorType();
    static const CVTermTable& sampleState();
    static const CVTermTable& ionOptics();
    /// DataProcessing::ProcessingAction (a set); the fallback "data processing action" (value 0)
    /// is written once per dataProcessing element when none of its methods wrote a line.
    static const CVTermTable& processingAction();
    /// SourceFile::ChecksumType; a value without a row is written as "SHA-1" with an empty value.
    static const CVTermTable& checksumType();

    /// Tab indentation of the scan-mode line inside a spectrum element: 3 for the spectrum kinds
    /// 7 to 14, 4 otherwise.
    static int scanModeIndent(int scan_mode);

    /// The scan-mode lines of a fileContent element, given the scan mode of every spectrum
    /// (duplicates allowed): each mode present once, in table order; then "mass spectrum"
    /// (again, if already listed) when a spectrum has no scan mode (0 or less) or there are no
    /// spectra. Modes above the table add nothing.
    static std::vector<const CVTermRow*> fileContentScanModes(const std::set<int>& scan_modes);
  };
}
