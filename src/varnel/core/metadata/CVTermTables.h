#pragma once

#include <cstddef>
#include <set>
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

  /// The terms of one enumeration, in the order they are written (for set-valued fields and
  /// file content the lines follow this order, not the numeric one).
  struct CVTermTable
  {
    const CVTermRow* rows;
    std::size_t size;
    /// What stands in for a value that has no row: for single values the line written instead
    /// (nullptr: write nothing); for set-valued fields the line written when the set is empty.
    const CVTermRow* fallback;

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
  };

  /// Fixed mapping from the metadata enumerations to the PSI-MS terms the mzML writer emits.
  /// The writer never consults the loaded vocabulary for these; accession and name are fixed text.
  class CVTermTables
  {
  public:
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
