// Builds a list editor off screen: the installed widget library links and runs.
#include <varnel/gui/ListEditor.h>

#include <QApplication>
#include <iostream>

int main(int argc, char** argv)
{
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Varnel::ListEditor editor(nullptr, "consumer");
  editor.setList({"1", "2"}, Varnel::ListEditor::INT);
  std::cout << "gui items " << editor.getList().size() << "\n";
  return 0;
}
