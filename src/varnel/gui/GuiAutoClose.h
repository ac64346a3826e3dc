// Unattended runs of the desktop programs.
#pragma once

namespace Varnel::Internal
{
  /// Lets the desktop example programs run unattended, for tests and screenshots. When the
  /// environment variable VARNEL_GUI_AUTOCLOSE_MS holds a number of milliseconds, every window
  /// is closed that long after the event loop starts (as if the user closed it); when
  /// VARNEL_GUI_SCREENSHOT names a PNG file as well, the active window is saved there just
  /// before. Without the variables nothing happens.
  class GuiAutoClose
  {
  public:
    /// Call after the QApplication exists and before its event loop runs.
    static void install();
  };
}
