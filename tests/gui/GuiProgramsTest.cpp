// Runs the two desktop programs unattended on the offscreen platform. Each run has a time
// limit, so a window that stays open fails the test instead of hanging it.
#include "GuiTestApp.h"

#include <varnel/core/format/ParamXMLFile.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace Varnel;

namespace
{
  // A crash or a kill is stored as status -1, which no expected exit code (0, 1 or 2) equals. The
  // status means something only when finished is true, so the tests assert finished first.
  struct ProgramRun
  {
    int status = -1;
    bool finished = false;
    QString out;
    QString err;
  };

  // Blocks until the program ends or 30 seconds have passed. A negative autoclose_ms leaves the
  // variable unset, so the window stays open; 0 is passed on like any other delay.
  ProgramRun run(const QString& program, const QStringList& args, const QString& workdir, int autoclose_ms = -1,
          const QString& screenshot = QString())
  {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Values inherited from the caller's own environment would close the window or save a picture
    // in runs that did not ask for it.
    env.remove("VARNEL_GUI_AUTOCLOSE_MS");
    env.remove("VARNEL_GUI_SCREENSHOT");
    if (autoclose_ms >= 0) env.insert("VARNEL_GUI_AUTOCLOSE_MS", QString::number(autoclose_ms));
    if (!screenshot.isEmpty()) env.insert("VARNEL_GUI_SCREENSHOT", screenshot);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workdir);
    p.start(QString(VARNEL_BINARY_DIR) + "/examples/" + program, args);
    ProgramRun r;
    r.finished = p.waitForFinished(30000);
    // The second wait lets the killed process end before its exit status and remaining output are
    // read, and before p is destroyed.
    if (!r.finished)
    {
      p.kill();
      p.waitForFinished();
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
  }

  // Passed as the program's argument; the parameter file is looked up below it as
  // data/Tutorial_ParamEditor.ini.
  const QString EXAMPLES = QString(VARNEL_SOURCE_DIR) + "/examples";
  // A bare name, so the file lands in the working directory. Each test therefore runs in a
  // temporary directory of its own.
  const QString OUTPUT = "Tutorial_ParamEditor_out.ini";
}

TEST(ParamEditorProgram, WithoutArgumentExitsOneAtOnce)
{
  QTemporaryDir dir;
  // No auto-close: a window would keep the program running into the time limit.
  ProgramRun r = run("param_editor_example", {}, dir.path());
  ASSERT_TRUE(r.finished);
  // Status 1 is the missing argument; the tests below expect 2 for files that cannot be read or
  // written.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.isEmpty());
  EXPECT_TRUE(r.err.isEmpty());
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(ParamEditorProgram, ShowsTheParametersAndSavesThemWhenClosed)
{
  QTemporaryDir dir;
  const QString shot = dir.filePath("window.png");
  ProgramRun r = run("param_editor_example", {EXAMPLES}, dir.path(), 200, shot);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();

  // Both files are loaded and compared as Param objects, so the check does not depend on how the
  // text is laid out.
  Param in, out;
  ParamXMLFile().load((EXAMPLES + "/data/Tutorial_ParamEditor.ini").toStdString(), in);
  ParamXMLFile().load(dir.filePath(OUTPUT).toStdString(), out);
  EXPECT_EQ(out, in);

  // QImage is null when the file is missing or cannot be decoded, so this also proves that a
  // picture was written.
  QImage image(shot);
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 600);
  EXPECT_GE(image.height(), 300);
}

TEST(ParamEditorProgram, BadParameterFileGivesOneMessageAndStatusTwo)
{
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("bad/data");
  std::ofstream(dir.filePath("bad/data/Tutorial_ParamEditor.ini").toStdString())
    << "<?xml version=\"1.0\"?>\n<varnel-parameters format=\"1\">\n<entry name=\"x\" type=\"int\" value=\"y\"/>\n";
  struct Case
  {
    QString data_dir;
    QString expected;
  };
  // One directory does not exist, the other holds the malformed file. Neither run sets an
  // auto-close, so a window opened despite the error would run into the time limit.
  const Case cases[] = {
    {dir.filePath("missing"), dir.filePath("missing/data/Tutorial_ParamEditor.ini")},
    {dir.filePath("bad"), dir.filePath("bad/data/Tutorial_ParamEditor.ini")},
  };
  for (const Case& c : cases)
  {
    ProgramRun r = run("param_editor_example", {c.data_dir}, dir.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 2);
    // Qt may add notes of its own about the platform; the program itself says one line.
    EXPECT_EQ(r.err.count("param_editor_example:"), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.expected)) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(OUTPUT)));
  }
  ProgramRun r = run("param_editor_example", {dir.filePath("bad")}, dir.path());
  EXPECT_TRUE(r.err.contains("line 3")) << r.err.toStdString();
}

TEST(ListEditorProgram, OpensItsWindowAndExitsWithTheLoopStatus)
{
  QTemporaryDir dir;
  const QString shot = dir.filePath("list.png");
  ProgramRun r = run("list_editor_example", {}, dir.path(), 200, shot);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_FALSE(QImage(shot).isNull());
}

TEST(ParamEditorProgram, UnwritableOutputGivesStatusTwo)
{
  QTemporaryDir dir;
  QDir(dir.path()).mkdir(OUTPUT); // a directory where the file should go
  ProgramRun r = run("param_editor_example", {EXAMPLES}, dir.path(), 100);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.count("param_editor_example:"), 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(OUTPUT)) << r.err.toStdString();
  // Nothing may be left inside the directory that blocks the output name, such as a partly written
  // file.
  EXPECT_TRUE(QDir(dir.filePath(OUTPUT)).isEmpty());
}

// The saved file replaces a planted link instead of writing through it; an output that is the
// input itself (a link to it) is refused before the window opens.
TEST(ParamEditorProgram, OutputIsNeverWrittenThroughALink)
{
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("in/data");
  const QString input = dir.filePath("in/data/Tutorial_ParamEditor.ini");
  // The input is a copy, so a failing run cannot damage the tutorial file in the source tree.
  QFile::copy(EXAMPLES + "/data/Tutorial_ParamEditor.ini", input);
  std::ofstream(dir.filePath("victim.txt").toStdString()) << "precious";
  QFile::link(dir.filePath("victim.txt"), dir.filePath(OUTPUT));
  ProgramRun r = run("param_editor_example", {dir.filePath("in")}, dir.path(), 100);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_FALSE(QFileInfo(dir.filePath(OUTPUT)).isSymLink());
  QFile victim(dir.filePath("victim.txt"));
  ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
  EXPECT_EQ(victim.readAll(), QByteArray("precious"));

  // QFile::link does not replace an existing name, so the file saved by the first run has to go
  // before the second link is made.
  QFile::remove(dir.filePath(OUTPUT));
  QFile::link(input, dir.filePath(OUTPUT));
  QFile original(input);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray before = original.readAll();
  original.close();
  r = run("param_editor_example", {dir.filePath("in")}, dir.path(), 100);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains("input")) << r.err.toStdString();
  // Opened again rather than kept open, so that the bytes come from whatever file now has the
  // input's name, even if it was replaced.
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  EXPECT_EQ(original.readAll(), before);
}
