/*
 * Drives the list dialog without showing it: lists go in through setList, are changed by calls or
 * through the item widget's model, and come back through getList. The checks cover three stages:
 * moving the current row about, refusing single values by type and restriction, and refusing to
 * accept the dialog while a bad item remains. GuiTest::app() has to come first in each test,
 * because Qt widgets need an application object.
 */
#include "GuiTestApp.h"

#include <varnel/gui/ListEditor.h>

#include <QListWidget>

#include <gtest/gtest.h>

using Varnel::ListEditor;

namespace
{
  QListWidget* itemsOf(ListEditor& e) { return e.findChild<QListWidget*>("items"); }
}

TEST(ListEditor, AddsRemovesAndMovesItems)
{
  GuiTest::app();
  ListEditor editor(nullptr, "Charges");
  EXPECT_EQ(editor.windowTitle(), "Charges");
  EXPECT_EQ(editor.parent(), nullptr);
  editor.setList({"2", "3"}, ListEditor::INT);
  editor.setBounds(1, 10);

  editor.addItem(); // no current item: appended, with a default inside the bounds
  EXPECT_EQ(editor.getList(), (QStringList{"2", "3", "1"}));
  ASSERT_TRUE(editor.setItem(2, "7"));
  // The added row is the current one, so "7" moves from row 2 to row 1.
  editor.moveUp();
  EXPECT_EQ(editor.getList(), (QStringList{"2", "7", "3"}));
  itemsOf(editor)->setCurrentRow(0);
  editor.moveUp(); // already at the top
  editor.addItem(); // after the current one
  EXPECT_EQ(editor.getList(), (QStringList{"2", "1", "7", "3"}));
  // Removes the "1" just added, leaving 2, 7, 3; removing row 0 then leaves 7, 3.
  editor.removeCurrent();
  itemsOf(editor)->setCurrentRow(0);
  editor.removeCurrent();
  EXPECT_EQ(editor.getList(), (QStringList{"7", "3"}));
  EXPECT_EQ(editor.count(), 2);

  editor.accept();
  EXPECT_EQ(editor.result(), QDialog::Accepted);
}

TEST(ListEditor, RefusesItemsOfTheWrongTypeOrOutsideTheRestrictions)
{
  GuiTest::app();
  struct Case
  {
    ListEditor::Type type;
    QString good;
    QString bad;
  };
  // The numeric cases run with bounds -10 to 10, and the good values "10" and "-10" show that both
  // ends are allowed. "99999999999" does not fit a 32-bit int.
  const Case cases[] = {
    {ListEditor::INT, "-3", "1.5"},   {ListEditor::INT, "10", "11"},       {ListEditor::INT, "4", "x"},
    {ListEditor::INT, "5", "99999999999"}, {ListEditor::FLOAT, "2.5e0", "1,5"}, {ListEditor::FLOAT, "-10", "10.01"},
    {ListEditor::FLOAT, "0", "nan"},  {ListEditor::STRING, "b", "c"},
  };
  for (const Case& c : cases)
  {
    ListEditor editor;
    editor.setList({"0"}, c.type);
    if (c.type == ListEditor::STRING)
    {
      editor.setValidStrings({"a", "b", "0"});
    }
    else
      editor.setBounds(-10, 10);

    EXPECT_TRUE(editor.setItem(0, c.good)) << c.good.toStdString();
    EXPECT_TRUE(editor.message().isEmpty());
    EXPECT_FALSE(editor.setItem(0, c.bad)) << c.bad.toStdString();
    EXPECT_FALSE(editor.message().isEmpty());

    // In-place edits arrive through the model; a refused one falls back to the last good text.
    QAbstractItemModel* model = itemsOf(editor)->model();
    model->setData(model->index(0, 0), c.bad);
    EXPECT_EQ(editor.getList(), QStringList{c.good}) << c.bad.toStdString();
    EXPECT_NE(editor.message().toStdString().find(c.bad.toStdString()), std::string::npos)
      << editor.message().toStdString();
  }
}

TEST(ListEditor, DoesNotAcceptAListWithBadItems)
{
  GuiTest::app();
  ListEditor editor;
  // setList takes the bad item as it is; accept() does the checking. Its message counts from 1, so
  // index 1 is "Item 2".
  editor.setList({"1", "one"}, ListEditor::INT);
  EXPECT_EQ(editor.getList(), (QStringList{"1", "one"})); // kept, not dropped
  editor.accept();
  EXPECT_NE(editor.result(), QDialog::Accepted);
  EXPECT_TRUE(editor.message().contains("Item 2"));
  ASSERT_TRUE(editor.setItem(1, "2"));
  editor.accept();
  EXPECT_EQ(editor.result(), QDialog::Accepted);
}
