// The item model behind ParamEditor.
#pragma once

#include <varnel/core/datastructures/Param.h>

#include <QAbstractItemModel>

#include <memory>
#include <set>
#include <vector>

namespace Varnel::Internal
{
  /// The item model behind ParamEditor: sections and entries of a working copy of a Param in
  /// four columns (name, value, type, description). Only values are editable; setData checks
  /// each new value against the entry's type and restrictions and refuses what does not fit,
  /// so the working copy only ever holds acceptable values.
  class ParamTreeModel : public QAbstractItemModel
  {
    Q_OBJECT

  public:
    enum Column
    {
      NAME,
      VALUE,
      TYPE,
      DESCRIPTION,
      COLUMN_COUNT
    };

    explicit ParamTreeModel(QObject* parent = nullptr);
    ~ParamTreeModel() override;

    void setParam(const Param& param);
    const Param& param() const { return param_; }

    /// Full paths of the entries whose value was changed since setParam or clearModified.
    const std::set<String>& modified() const { return modified_; }
    void clearModified();

    /// The entry at `index`, or null for a section or an invalid index.
    const Param::ParamEntry* entry(const QModelIndex& index) const;
    String path(const QModelIndex& index) const;

    /// Turns an editor's value (a number, a text, or a list of texts for list entries) into a
    /// value of the entry's type; false with `message` when it cannot or the entry refuses it.
    bool convert(const Param::ParamEntry& entry, const QVariant& input, DataValue& value, QString& message) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static QString typeName(DataValue::DataType type);

  signals:
    /// A value was refused; `message` names the entry and the reason.
    void refused(const QString& message);
    /// A value was accepted.
    void accepted(const QString& path);

  private:
    /// A row: a section or an entry of param_ (which keeps its shape while the model lives, so
    /// the pointers stay valid). Paths are not stored but made when asked for: stored ones
    /// would cost memory quadratic in the nesting depth.
    struct Item
    {
      Item* parent = nullptr;
      int row = 0;
      const Param::ParamNode* node = nullptr;   // set for a section
      const Param::ParamEntry* entry = nullptr; // set for an entry
      bool section = false;
      bool modified = false;
      std::vector<std::unique_ptr<Item>> children;
      const String& name() const { return section ? node->name : entry->name; }
    };

    void build_(const Param::ParamNode& root);
    static String pathOf_(const Item& item);
    Item* item_(const QModelIndex& index) const;
    QString toolTip_(const Item& item) const;

    Param param_;
    std::unique_ptr<Item> root_;
    std::set<String> modified_;
  };
}
