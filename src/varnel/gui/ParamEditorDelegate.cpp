// The in-place editors of ParamEditor's value column.
#include <varnel/gui/ParamEditorDelegate.h>

#include <varnel/gui/ParamTreeModel.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>

namespace Varnel::Internal
{
  namespace
  {
    // Gives null for everything but the value cell of an entry: an index of another model class,
    // another column, or a section, for which the model's entry() is itself null. createEditor
    // then opens no editor.
    const Param::ParamEntry* entryAt(const QModelIndex& index)
    {
      const auto* model = qobject_cast<const ParamTreeModel*>(index.model());
      return model && index.column() == ParamTreeModel::VALUE ? model->entry(index) : nullptr;
    }
  }

  QWidget* ParamEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
  {
    const Param::ParamEntry* e = entryAt(index);
    if (!e) return nullptr;
    switch (e->value.valueType())
    {
      case DataValue::INT_VALUE:
      {
        auto* spin = new QSpinBox(parent);
        // The spin box keeps typed numbers inside the entry's limits, but setData still runs the
        // full check on what it delivers.
        spin->setRange(e->min_int, e->max_int);
        spin->setFrame(false);
        return spin;
      }
      case DataValue::STRING_VALUE:
        if (!e->valid_strings.empty())
        {
          auto* combo = new QComboBox(parent);
          for (const String& s : e->valid_strings) combo->addItem(QString::fromStdString(s));
          return combo;
        }
        // A string with free choice shares the line edit with doubles; its text is parsed only
        // later, in the model's convert().
        [[fallthrough]];
      case DataValue::DOUBLE_VALUE:
      {
        auto* line = new QLineEdit(parent);
        line->setFrame(false);
        return line;
      }
      default: return nullptr;
    }
  }

  // findText gives -1 when the current value is not among the combo box's choices; the max turns
  // that into 0, so the first choice is shown instead of a blank box.
  void ParamEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
  {
    const QVariant value = index.data(Qt::EditRole);
    if (auto* spin = qobject_cast<QSpinBox*>(editor))
      spin->setValue(value.toInt());
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
      combo->setCurrentIndex(std::max(0, combo->findText(value.toString())));
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
      line->setText(value.toString());
  }

  void ParamEditorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
  {
    if (auto* spin = qobject_cast<QSpinBox*>(editor))
    {
      // Takes in text still being typed; without it value() could return the number from before
      // the typing.
      spin->interpretText();
      model->setData(index, spin->value());
    }
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
      model->setData(index, combo->currentText());
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
      model->setData(index, line->text());
  }
}
