// The window that shows and edits a Param as a tree.
#pragma once

#include <varnel/core/datastructures/Param.h>

#include <QWidget>

class QAbstractItemModel;
class QLabel;
class QModelIndex;
class QTreeView;

namespace Varnel
{
  namespace Internal
  {
    class ParamTreeModel;
  }

  /// A window that shows a Param as a tree of sections and entries (name, value, type,
  /// description) and lets the user edit the values in place with an editor fitting the type.
  /// Values that do not fit an entry's type or restrictions are refused with a message below
  /// the tree. Edits stay in the editor until store() writes them into the loaded Param.
  class ParamEditor : public QWidget
  {
    Q_OBJECT

  public:
    explicit ParamEditor(QWidget* parent = nullptr);
    ~ParamEditor() override;

    /// Shows `param` for editing; store() writes into it, so it must outlive the editor's use.
    void load(Param& param);
    /// Writes every changed value back into the loaded Param (nothing when none was loaded).
    void store();
    /// Whether values were changed since load() or store().
    bool isModified() const;

    /// The model the tree shows: editing through it is checked like editing in the tree.
    QAbstractItemModel* model() const;
    /// The message of the last refused value (empty when the last edit was accepted).
    QString message() const;

  public slots:
    /// Opens a list editor for a list entry and takes its result when accepted.
    void editList(const QModelIndex& index);

  private slots:
    void refused_(const QString& message);
    void accepted_();
    void doubleClicked_(const QModelIndex& index);

  private:
    void showHint_();

    Param* param_ = nullptr;
    Internal::ParamTreeModel* model_;
    QTreeView* tree_;
    QLabel* message_;
    QString last_refusal_;
  };
}
