// Opens the tutorial parameter file in an editor window and, once the window is closed,
// saves the parameters (edited or not) to Tutorial_ParamEditor_out.ini in the working directory.
//
// Usage: param_editor_example DATA_DIR   (reads DATA_DIR/data/Tutorial_ParamEditor.ini)
// Exit status: 0 on success, 1 without an argument, 2 when the file cannot be read or written.
// For unattended runs see Internal::GuiAutoClose (VARNEL_GUI_AUTOCLOSE_MS, VARNEL_GUI_SCREENSHOT).
#include <varnel/core/concept/Exception.h>
#include <varnel/core/datastructures/Param.h>
#include <varnel/core/format/ParamXMLFile.h>
#include <varnel/core/system/AtomicOutputFile.h>
#include <varnel/gui/GuiAutoClose.h>
#include <varnel/gui/ParamEditor.h>

#include <QApplication>

#include <iostream>

using namespace Varnel;

int main(int argc, char** argv)
{
  if (argc < 2) return 1;
  const String data_dir = argv[1];
  QApplication app(argc, argv);

  const String input = data_dir + "/data/Tutorial_ParamEditor.ini";
  const String output = "Tutorial_ParamEditor_out.ini";
  if (AtomicOutputFile::sameFile(input, output))
  {
    std::cerr << "param_editor_example: refusing to write '" << output << "': it is the input file" << std::endl;
    return 2;
  }

  Param param;
  ParamXMLFile paramFile;
  try
  {
    paramFile.load(input, param);
  }
  catch (const Exception::BaseException& e)
  {
    std::cerr << "param_editor_example: " << e.getMessage() << std::endl;
    return 2;
  }

  // Owned by nobody on purpose: it lives until the process ends.
  ParamEditor* editor = new ParamEditor(nullptr);
  editor->load(param);
  editor->show();

  Internal::GuiAutoClose::install();
  app.exec();

  try
  {
    editor->store();
    paramFile.store(output, param);
  }
  catch (const Exception::BaseException& e)
  {
    std::cerr << "param_editor_example: " << e.getMessage() << std::endl;
    return 2;
  }
  return 0;
}
