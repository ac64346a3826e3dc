// A Qt application takes its locale from LANG for the whole process (QCoreApplication sets the
// C library's locale), so numbers are checked here in a process of their own that starts with
// LANG=de_DE.UTF-8: the library's reads and writes, the parameter editor, and the program.
#include "GuiTestApp.h"
#include "locale/LocaleChecks.h"

#include <varnel/core/format/ParamXMLFile.h>
#include <varnel/gui/ParamEditor.h>

#include <QAbstractItemModel>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>

using namespace Varnel;

namespace
{
  const char* kScratch = "VARNEL_LOCALE_SCRATCH";

  bool localeInstalled()
  {
    locale_t l = ::newlocale(LC_ALL_MASK, LocaleChecks::kLocale, static_cast<locale_t>(nullptr));
    if (l) ::freelocale(l);
    return l != static_cast<locale_t>(nullptr);
  }

  // The environment of a program started in the decimal-comma locale the usual way.
  QProcessEnvironment germanEnvironment()
  {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"LC_ALL", "LC_NUMERIC", "LANGUAGE", "VARNEL_GUI_AUTOCLOSE_MS", "VARNEL_GUI_SCREENSHOT"})
      env.remove(v);
    env.insert("LANG", LocaleChecks::kLocale);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
  }

  struct Outcome
  {
    bool finished = false;
    int status = -1;
    std::string out;
  };

  Outcome run(const QString& program, const QStringList& args, const QProcessEnvironment& env, const QString& dir)
  {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Outcome r;
    r.finished = p.waitForFinished(120000);
    if (!r.finished)
    {
      p.kill();
      p.waitForFinished();
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAll().toStdString();
    return r;
  }

  QModelIndex entry(const QAbstractItemModel& model, const QString& name)
  {
    for (int r = 0; r < model.rowCount(); ++r)
      if (model.index(r, 0).data().toString() == name) return model.index(r, 1);
    return QModelIndex();
  }
}

// Runs the test below in a new process of this program under LANG=de_DE.UTF-8.
TEST(LocaleUnderQt, ApplicationInDecimalCommaLocale)
{
  ASSERT_TRUE(localeInstalled()) << "the locale " << LocaleChecks::kLocale
                                 << " is not installed (./dev.sh test generates it with locale-gen)";
  GuiTest::app();
  QTemporaryDir dir;
  QProcessEnvironment env = germanEnvironment();
  env.insert(kScratch, dir.path());
  Outcome r = run(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=LocaleUnderQt.DISABLED_InApplication", "--gtest_also_run_disabled_tests"}, env,
              dir.path());
  ASSERT_TRUE(r.finished) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
}

TEST(LocaleUnderQt, DISABLED_InApplication)
{
  const char* scratch = std::getenv(kScratch);
  ASSERT_NE(scratch, nullptr) << "run by LocaleUnderQt.ApplicationInDecimalCommaLocale";
  GuiTest::app();
  ASSERT_TRUE(LocaleChecks::cDecimalComma()) << "the application did not take " << LocaleChecks::kLocale << " from LANG";
  ASSERT_EQ(QLocale().decimalPoint(), QChar(','));

  LocaleChecks::expectCNumbers(scratch);

  // The parameter editor takes "1.5" (and refuses "1,5") for a floating-point entry.
  Param param;
  param.setValue("tolerance", 0.5);
  ParamEditor editor;
  editor.load(param);
  QAbstractItemModel& model = *editor.model();
  EXPECT_FALSE(model.setData(entry(model, "tolerance"), "1,5"));
  EXPECT_TRUE(model.setData(entry(model, "tolerance"), "1.5"));
  editor.store();
  EXPECT_EQ(param.getValue("tolerance").toDouble(), 1.5);
}

// The program reads and saves the tutorial parameters unchanged under the decimal-comma locale.
TEST(LocaleUnderQt, ParamEditorProgram)
{
  ASSERT_TRUE(localeInstalled()) << "the locale " << LocaleChecks::kLocale
                                 << " is not installed (./dev.sh test generates it with locale-gen)";
  GuiTest::app();
  QTemporaryDir dir;
  QProcessEnvironment env = germanEnvironment();
  env.insert("VARNEL_GUI_AUTOCLOSE_MS", "100");
  const QString examples = QString(VARNEL_SOURCE_DIR) + "/examples";
  Outcome r = run(QString(VARNEL_BINARY_DIR) + "/examples/param_editor_example", {examples}, env, dir.path());
  ASSERT_TRUE(r.finished);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string saved = LocaleChecks::slurp(dir.filePath("Tutorial_ParamEditor_out.ini").toStdString());
  EXPECT_NE(saved.find("value=\"0.01\""), std::string::npos) << saved;
  Param in, out;
  ParamXMLFile().load((examples + "/data/Tutorial_ParamEditor.ini").toStdString(), in);
  ParamXMLFile().load(dir.filePath("Tutorial_ParamEditor_out.ini").toStdString(), out);
  EXPECT_EQ(out, in);
}
