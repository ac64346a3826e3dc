// Opens an empty list editor window; the exit status is that of the event loop.
// For unattended runs see Internal::GuiAutoClose (VARNEL_GUI_AUTOCLOSE_MS, VARNEL_GUI_SCREENSHOT).
#include <varnel/gui/GuiAutoClose.h>
#include <varnel/gui/ListEditor.h>

#include <QApplication>

using namespace Varnel;

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  // Owned by nobody on purpose: it lives until the process ends.
  ListEditor* editor = new ListEditor(nullptr, "");
  editor->show();
  Internal::GuiAutoClose::install();
  return app.exec();
}
