/*
 * Tests the parameter editor through its item model, its delegate and its list dialog, using the
 * tutorial parameters. Values travel from a Param into the model by load(), are changed there by
 * setData(), and return to the same Param only by store(). The Param must therefore outlive the
 * editor's use of it, and each test declares it before the editor. Refused edits have to leave the
 * model, the modified flag and the Param as they were, and put a message on show.
 */
#include "GuiTestApp.h"

#include <varnel/core/format/ParamXMLFile.h>
#include <varnel/gui/ListEditor.h>
#include <varnel/gui/ParamEditor.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Varnel;

namespace
{
  // The column that holds the values, the only one the tests expect to be editable; 0 is the name,
  // 2 the type and 3 the description.
  constexpr int VALUE = 1;

  // Loads the file anew on each call, so edits in one test cannot reach another.
  Param tutorial()
  {
    Param p;
    ParamXMLFile().load(String(VARNEL_SOURCE_DIR) + "/examples/data/Tutorial_ParamEditor.ini", p);
    return p;
  }

  // The model index of an entry or section, found by its names as the tree shows them.
  QModelIndex find(const QAbstractItemModel& model, const QString& path, int column = 0)
  {
    // An invalid parent stands for the root. "general:threads" first finds the row "general" under
    // the root, then "threads" under that row.
    QModelIndex parent;
    QModelIndex found;
    for (const QString& name : path.split(':'))
    {
      // Cleared at each level, so a name that is not found gives an invalid index instead of the
      // parent's.
      found = QModelIndex();
      for (int r = 0; r < model.rowCount(parent); ++r)
        if (model.index(r, 0, parent).data().toString() == name) found = model.index(r, 0, parent);
      if (!found.isValid()) return found;
      parent = found;
    }
    // Children hang below column 0, so the search runs there and only the final index moves to the
    // requested column.
    return found.siblingAtColumn(column);
  }

  // Runs `action` on the modal dialog once it is open; closes it should the action not.
  void whenModal(std::function<void(ListEditor&)> action)
  {
    // Has to be set up before the call that opens the dialog, since that call blocks. The timer
    // then fires inside the dialog's own event loop. A failed assertion leaves only this lambda,
    // so the action is skipped.
    QTimer::singleShot(0, [action] {
      auto* dialog = qobject_cast<ListEditor*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      action(*dialog);
    });
    // Keeps a dialog that the action left open from blocking the test for good. It does nothing
    // when no modal window is open by then.
    QTimer::singleShot(10000, [] {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
  }
}

TEST(ParamEditor, EditsReachTheParamOnlyOnStore)
{
  GuiTest::app();
  Param param = tutorial();
  const Param original = param;
  ParamEditor editor;
  EXPECT_EQ(editor.parent(), nullptr);
  editor.load(param);
  QAbstractItemModel& model = *editor.model();

  ASSERT_EQ(model.columnCount(), 4);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(find(model, "general:threads", 2).data().toString(), "integer");
  EXPECT_EQ(find(model, "general:threads", 3).data().toString(), "Number of worker threads");
  EXPECT_EQ(find(model, "peak_picking", 3).data().toString(), "Finding peaks in profile spectra");

  EXPECT_TRUE(model.setData(find(model, "general:threads", VALUE), 8));
  EXPECT_TRUE(model.setData(find(model, "peak_picking:spacing:min_spacing", VALUE), "0.25"));
  EXPECT_TRUE(model.setData(find(model, "general:log_level", VALUE), "debug"));
  EXPECT_TRUE(model.setData(find(model, "general:comment", VALUE), "a <new> & \"quoted\" text"));
  // The empty string in the middle has to survive as an item of its own, and the empty list set
  // next has to stay a list.
  EXPECT_TRUE(model.setData(find(model, "output:file_types", VALUE), QStringList{"csv", "", "mzML"}));
  EXPECT_TRUE(model.setData(find(model, "peak_picking:ms_levels", VALUE), QStringList{}));
  EXPECT_EQ(find(model, "general:threads", VALUE).data().toString(), "8");
  EXPECT_TRUE(editor.isModified());
  EXPECT_EQ(param, original); // nothing written yet

  editor.store();
  EXPECT_FALSE(editor.isModified());
  EXPECT_EQ(param.getValue("general:threads").toInt(), 8);
  EXPECT_EQ(param.getValue("peak_picking:spacing:min_spacing").toDouble(), 0.25);
  EXPECT_EQ(param.getValue("general:log_level").toString(), "debug");
  EXPECT_EQ(param.getValue("general:comment").toString(), "a <new> & \"quoted\" text");
  EXPECT_EQ(param.getValue("output:file_types").toStringList(), (StringList{"csv", "", "mzML"}));
  EXPECT_TRUE(param.getValue("peak_picking:ms_levels").toIntList().empty());
  // Everything else, restrictions included, is as loaded.
  EXPECT_EQ(param.getEntry("general:threads").max_int, 64);
  EXPECT_EQ(param.getValue("output:precision"), original.getValue("output:precision"));
}

TEST(ParamEditor, RefusedValuesShowAMessageAndNeverReachTheParam)
{
  GuiTest::app();
  Param param = tutorial();
  const Param original = param;
  ParamEditor editor;
  editor.load(param);
  QAbstractItemModel& model = *editor.model();

  struct Case
  {
    const char* path;
    QVariant value;
  };
  // 0 and 65 lie just outside the range 1 to 64, and 1LL << 40 does not fit a 32-bit int, so it
  // must not be cut down to one. The list entries also refuse a plain string such as "1", and a
  // text entry refuses a list.
  const Case cases[] = {
    {"general:threads", "many"},          {"general:threads", 0},
    {"general:threads", 65},              {"general:threads", "4.5"},
    {"general:threads", 1LL << 40},       {"general:log_level", "verbose"},
    {"peak_picking:signal_to_noise", "x"}, {"peak_picking:signal_to_noise", 100.5},
    {"peak_picking:signal_to_noise", "1,5"}, {"peak_picking:ms_levels", QStringList{"1", "0"}},
    {"peak_picking:ms_levels", QStringList{"one"}}, {"peak_picking:ms_levels", "1"},
    {"output:file_types", "mzML"},        {"output:mz_windows", QStringList{"-1"}},
    {"general:comment", QStringList{"a", "b"}},
  };
  auto* label = editor.findChild<QLabel*>("message");
  ASSERT_NE(label, nullptr);
  for (const Case& c : cases)
  {
    const QModelIndex index = find(model, c.path, VALUE);
    ASSERT_TRUE(index.isValid()) << c.path;
    const QString before = index.data().toString();
    EXPECT_FALSE(model.setData(index, c.value)) << c.path << " " << c.value.toString().toStdString();
    // The old text must still be shown, and the message has to name the full path of the entry,
    // both in message() and on the label.
    EXPECT_EQ(index.data().toString(), before);
    EXPECT_TRUE(editor.message().contains(c.path)) << editor.message().toStdString();
    EXPECT_EQ(label->text(), editor.message());
  }
  // Names, types, descriptions and sections are not editable.
  EXPECT_FALSE(model.setData(find(model, "general:threads", 0), "renamed"));
  EXPECT_FALSE(model.setData(find(model, "general:threads", 2), "double"));
  EXPECT_FALSE(model.setData(find(model, "general", VALUE), "x"));
  EXPECT_FALSE(editor.isModified());

  // A good edit clears the message.
  EXPECT_TRUE(model.setData(find(model, "general:threads", VALUE), 2));
  EXPECT_TRUE(editor.message().isEmpty());
  // With no message the label still shows some text, so label and message() differ here, unlike
  // after a refusal.
  EXPECT_NE(label->text(), "");
  // 4 is the value in the file; putting it back makes the stored Param equal to the original
  // again.
  model.setData(find(model, "general:threads", VALUE), 4);

  editor.store();
  EXPECT_EQ(param, original);
}

TEST(ParamEditor, InPlaceEditorsFitTheType)
{
  GuiTest::app();
  Param param = tutorial();
  ParamEditor editor;
  editor.load(param);
  QAbstractItemModel& model = *editor.model();
  auto* tree = editor.findChild<QTreeView*>("parameters");
  ASSERT_NE(tree, nullptr);
  QAbstractItemDelegate* delegate = tree->itemDelegate();
  QStyleOptionViewItem option;
  // The caller owns the editor although the viewport is its parent. Deleting a child widget takes
  // it off its parent, so it is not deleted twice.
  auto editorFor = [&](const char* path) {
    return std::unique_ptr<QWidget>(delegate->createEditor(tree->viewport(), option, find(model, path, VALUE)));
  };

  auto spin = editorFor("general:threads");
  auto* s = qobject_cast<QSpinBox*>(spin.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->minimum(), 1);
  EXPECT_EQ(s->maximum(), 64);
  // The delegate is driven by hand in the order a view uses: create the editor, fill it from the
  // model, then write its value back.
  delegate->setEditorData(s, find(model, "general:threads", VALUE));
  EXPECT_EQ(s->value(), 4);
  s->setValue(12);
  delegate->setModelData(s, &model, find(model, "general:threads", VALUE));
  EXPECT_EQ(find(model, "general:threads", VALUE).data().toString(), "12");

  auto combo = editorFor("general:log_level");
  auto* c = qobject_cast<QComboBox*>(combo.get());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->count(), 3);
  delegate->setEditorData(c, find(model, "general:log_level", VALUE));
  EXPECT_EQ(c->currentText(), "info");
  c->setCurrentText("quiet");
  delegate->setModelData(c, &model, find(model, "general:log_level", VALUE));
  EXPECT_EQ(find(model, "general:log_level", VALUE).data().toString(), "quiet");

  auto line = editorFor("peak_picking:signal_to_noise");
  auto* l = qobject_cast<QLineEdit*>(line.get());
  ASSERT_NE(l, nullptr);
  // The line edit lets any text through, so it is the model that refuses "lots" and keeps 1.5.
  l->setText("lots");
  delegate->setModelData(l, &model, find(model, "peak_picking:signal_to_noise", VALUE));
  EXPECT_EQ(find(model, "peak_picking:signal_to_noise", VALUE).data().toString(), "1.5");
  EXPECT_TRUE(editor.message().contains("lots"));

  EXPECT_EQ(editorFor("output:file_types"), nullptr); // lists open a ListEditor instead
  EXPECT_EQ(delegate->createEditor(tree->viewport(), option, find(model, "general:threads", 0)), nullptr);
}

TEST(ParamEditor, ListsAreEditedInAListEditor)
{
  GuiTest::app();
  Param param = tutorial();
  ParamEditor editor;
  editor.load(param);
  QAbstractItemModel& model = *editor.model();
  const QModelIndex levels = find(model, "peak_picking:ms_levels", VALUE);

  // The refused "11" leaves row 0 at 1. The added row is then set to 3, so accepting gives [1, 2,
  // 3].
  whenModal([](ListEditor& list) {
    EXPECT_EQ(list.getType(), ListEditor::INT);
    EXPECT_EQ(list.getList(), (QStringList{"1", "2"}));
    EXPECT_FALSE(list.setItem(0, "11")); // above the entry's maximum of 10
    list.addItem();
    list.setItem(2, "3");
    list.accept();
  });
  // Returns only after the dialog has closed, so the result can be checked on the next line. The
  // index levels is used again after each edit, which relies on the rows staying in place.
  editor.editList(levels);
  EXPECT_EQ(levels.data().toString(), "[1, 2, 3]");

  // The removal happens only in the dialog's copy of the list, and reject() throws it away.
  whenModal([](ListEditor& list) {
    list.removeCurrent();
    list.reject();
  });
  editor.editList(levels);
  EXPECT_EQ(levels.data().toString(), "[1, 2, 3]");

  editor.store();
  EXPECT_EQ(param.getValue("peak_picking:ms_levels").toIntList(), (IntList{1, 2, 3}));
}
