#pragma once

#include <QApplication>

namespace GuiTest
{
  /// The one application object of the test program, created on first use. It is never
  /// destroyed: widgets of finished tests may still be around at exit.
  inline QApplication& app()
  {
    static int argc = 1;
    static char name[] = "test_gui";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
  }
}
