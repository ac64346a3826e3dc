// The Param window: loading, storing, and the list dialog for list entries.
#include <varnel/gui/ParamEditor.h>

#include <varnel/gui/ListEditor.h>
#include <varnel/gui/ParamEditorDelegate.h>
#include <varnel/gui/ParamTreeModel.h>

#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace Varnel
{
  using Internal::ParamTreeModel;

  ParamEditor::ParamEditor(QWidget* parent) : QWidget(parent)
  {
    setWindowTitle(tr("Parameter editor"));

    model_ = new ParamTreeModel(this);
    tree_ = new QTreeView(this);
    tree_->setObjectName("parameters");
    tree_->setModel(model_);
    // A view does not take ownership of its delegate, so the tree is made its parent to have it
    // deleted along with the tree.
    tree_->setItemDelegate(new Internal::ParamEditorDelegate(tree_));
    tree_->setAlternatingRowColors(true);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::SelectedClicked);
    QHeaderView* header = tree_->header();
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(60);

    message_ = new QLabel(this);
    message_->setObjectName("message");
    message_->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_, 1);
    layout->addWidget(message_);

    connect(model_, &ParamTreeModel::refused, this, &ParamEditor::refused_);
    connect(model_, &ParamTreeModel::accepted, this, &ParamEditor::accepted_);
    connect(tree_, &QTreeView::doubleClicked, this, &ParamEditor::doubleClicked_);

    resize(960, 560);
    showHint_();
  }

  ParamEditor::~ParamEditor() = default;

  void ParamEditor::load(Param& param)
  {
    // The pointer is kept for store(). The model works on its own copy, so the caller's Param
    // stays unchanged until then.
    param_ = &param;
    model_->setParam(param);
    last_refusal_.clear();
    showHint_();
    // Expand before measuring: resizeColumnToContents() ignores rows inside collapsed sections, so
    // nested names would not count towards the width. The value column is then held between 120
    // and 260 pixels: a measured 400 becomes 260 and 80 becomes 120.
    tree_->expandAll();
    for (int c : {ParamTreeModel::NAME, ParamTreeModel::VALUE, ParamTreeModel::TYPE})
      tree_->resizeColumnToContents(c);
    // Keep long values from pushing the descriptions out of sight.
    tree_->setColumnWidth(ParamTreeModel::VALUE, std::min(std::max(tree_->columnWidth(ParamTreeModel::VALUE), 120), 260));
    tree_->setColumnWidth(ParamTreeModel::NAME, tree_->columnWidth(ParamTreeModel::NAME) + 16);
  }

  void ParamEditor::store()
  {
    if (!param_) return;
    // Copies just the changed keys, so other values in the loaded Param are left as they are. The
    // marks are cleared after the loop because it runs over the model's own set.
    for (const String& key : model_->modified()) param_->updateValue(key, model_->param().getValue(key));
    model_->clearModified();
  }

  bool ParamEditor::isModified() const { return !model_->modified().empty(); }

  QAbstractItemModel* ParamEditor::model() const { return model_; }

  QString ParamEditor::message() const { return last_refusal_; }

  void ParamEditor::editList(const QModelIndex& index)
  {
    // The index may lie in another column of the row, while setData() accepts the value column
    // alone.
    const QModelIndex value = index.siblingAtColumn(ParamTreeModel::VALUE);
    const Param::ParamEntry* e = model_->entry(value);
    if (!e) return;
    const DataValue::DataType type = e->value.valueType();
    ListEditor::Type list_type = ListEditor::STRING;
    if (type == DataValue::INT_LIST) list_type = ListEditor::INT;
    else if (type == DataValue::DOUBLE_LIST) list_type = ListEditor::FLOAT;
    else if (type != DataValue::STRING_LIST) return;

    ListEditor editor(this, tr("Edit %1").arg(QString::fromStdString(model_->path(value))));
    editor.setList(value.data(Qt::EditRole).toStringList(), list_type);
    if (list_type == ListEditor::INT) editor.setBounds(e->min_int, e->max_int);
    if (list_type == ListEditor::FLOAT) editor.setBounds(e->min_float, e->max_float);
    QStringList valid;
    for (const String& s : e->valid_strings) valid << QString::fromStdString(s);
    editor.setValidStrings(valid);
    // The result goes through setData() like an in-place edit, so a list the entry does not accept
    // leaves the old value and shows a refusal.
    if (editor.exec() == QDialog::Accepted) model_->setData(value, editor.getList());
  }

  void ParamEditor::doubleClicked_(const QModelIndex& index)
  {
    const Param::ParamEntry* e = model_->entry(index);
    // Sections have no entry; their double-click is left to the tree, which expands or collapses
    // them.
    if (!e) return;
    switch (e->value.valueType())
    {
      case DataValue::STRING_LIST:
      case DataValue::INT_LIST:
      case DataValue::DOUBLE_LIST: editList(index); break;
      default:
        // A double-click on the name or description edits the value as well.
        if (index.column() != ParamTreeModel::VALUE) tree_->edit(index.siblingAtColumn(ParamTreeModel::VALUE));
    }
  }

  void ParamEditor::refused_(const QString& message)
  {
    last_refusal_ = message;
    message_->setStyleSheet("color: #b00020; font-weight: bold;");
    message_->setText(message);
  }

  void ParamEditor::accepted_()
  {
    // Runs after an accepted edit even if the value was the same, so an old refusal does not
    // linger.
    last_refusal_.clear();
    showHint_();
  }

  void ParamEditor::showHint_()
  {
    message_->setStyleSheet("color: palette(mid);");
    message_->setText(tr("Double-click a value to change it. Changed values are shown in bold."));
  }
}
