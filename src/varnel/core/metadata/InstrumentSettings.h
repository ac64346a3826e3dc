// The instrument settings of one spectrum.
#pragma once

#include <varnel/core/metadata/IonSource.h>
#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/ScanWindow.h>

#include <vector>

namespace Varnel
{
  /// How the instrument was set for one spectrum: kind of scan, polarity and scan windows.
  class InstrumentSettings : public MetaInfoInterface
  {
  public:
    /// The kind of spectrum; 0 means not known.
    enum ScanMode
    {
      UNKNOWN = 0,
      MASSSPECTRUM = 1,
      MS1SPECTRUM = 2,
      MSNSPECTRUM = 3,
      SIM = 4,
      SRM = 5,
      CRM = 6,
      // From here to 14 the numbers also matter to CVTermTables::scanModeIndent, which indents
      // modes 7 to 14 by 3 tabs and others by 4; renumbering would change the layout written.
      CNG = 7,
      CNL = 8,
      PRECURSOR = 9,
      EMC = 10,
      TDF = 11,
      EMR = 12,
      EMISSION = 13,
      ABSORPTION = 14,
      // Evaluates to 15, one past ABSORPTION; not a mode to store.
      SIZE_OF_SCANMODE
    };

    ScanMode getScanMode() const { return scan_mode_; }
    void setScanMode(ScanMode mode) { scan_mode_ = mode; }
    bool getZoomScan() const { return zoom_scan_; }
    // Kept apart from the scan mode, so setting one leaves the other unchanged and a spectrum of
    // any mode can carry the flag.
    void setZoomScan(bool zoom_scan) { zoom_scan_ = zoom_scan; }
    IonSource::Polarity getPolarity() const { return polarity_; }
    void setPolarity(IonSource::Polarity polarity) { polarity_ = polarity; }

    const std::vector<ScanWindow>& getScanWindows() const { return scan_windows_; }
    std::vector<ScanWindow>& getScanWindows() { return scan_windows_; }
    void setScanWindows(const std::vector<ScanWindow>& windows) { scan_windows_ = windows; }

    // Scan windows compare in sequence, so equal windows listed in a different order make the
    // settings unequal.
    bool operator==(const InstrumentSettings& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && scan_mode_ == rhs.scan_mode_ && zoom_scan_ == rhs.zoom_scan_ &&
             polarity_ == rhs.polarity_ && scan_windows_ == rhs.scan_windows_;
    }
    bool operator!=(const InstrumentSettings& rhs) const { return !(*this == rhs); }

  private:
    ScanMode scan_mode_ = UNKNOWN;
    bool zoom_scan_ = false;
    // Starts at the null polarity, so new settings claim neither sign until setPolarity is called.
    IonSource::Polarity polarity_ = IonSource::POLNULL;
    std::vector<ScanWindow> scan_windows_;
  };
}
