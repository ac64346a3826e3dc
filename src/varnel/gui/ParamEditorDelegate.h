// The in-place editors of ParamEditor's value column.
#pragma once

#include <QStyledItemDelegate>

namespace Varnel::Internal
{
  /// In-place editors of ParamEditor's value column, chosen by the entry's type: a spin box
  /// bounded by the entry's limits for integers, a combo box for strings with valid values, a
  /// line edit otherwise. Lists get no in-place editor: ParamEditor opens a ListEditor for them.
  /// Every edit goes through the model, which refuses values that do not fit.
  class ParamEditorDelegate : public QStyledItemDelegate
  {
    Q_OBJECT

  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  };
}
