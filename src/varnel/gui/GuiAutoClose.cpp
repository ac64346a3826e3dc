// Closing (and capturing) the windows of the desktop programs after a delay, for unattended runs.
#include <varnel/gui/GuiAutoClose.h>

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace Varnel::Internal
{
  void GuiAutoClose::install()
  {
    bool ok = false;
    const int delay = qEnvironmentVariableIntValue("VARNEL_GUI_AUTOCLOSE_MS", &ok);
    if (!ok || delay < 0) return;
    const QString screenshot = qEnvironmentVariable("VARNEL_GUI_SCREENSHOT");
    QTimer::singleShot(delay, qApp, [screenshot] {
      if (!screenshot.isEmpty())
      {
        QWidget* window = QApplication::activeWindow();
        // An unattended program may have no active window; the first visible top-level one then
        // stands in.
        for (QWidget* w : QApplication::topLevelWidgets())
          if (!window && w->isVisible()) window = w;
        if (window) window->grab().save(screenshot, "PNG");
      }
      QApplication::closeAllWindows();
    });
  }
}
