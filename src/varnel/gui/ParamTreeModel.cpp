// The item model of ParamEditor: the tree of a Param's working copy and the checks of each edit.
#include <varnel/gui/ParamTreeModel.h>

#include <varnel/core/concept/Exception.h>

#include <QBrush>
#include <QFont>
#include <QStringList>

#include <cmath>
#include <limits>

namespace Varnel::Internal
{
  namespace
  {
    QString q(const String& s) { return QString::fromStdString(s); }

    // EMPTY_VALUE counts as no list, so convert() treats such an entry as a single value.
    bool isList(DataValue::DataType t)
    {
      return t == DataValue::STRING_LIST || t == DataValue::INT_LIST || t == DataValue::DOUBLE_LIST;
    }

    // One text of an editor as one item of the entry's type.
    DataValue scalar(DataValue::DataType type, const QString& text)
    {
      // convert() calls this inside its try block, so a ConversionError raised while parsing ends
      // up as a refusal message there. Types that are not numeric take the text as it is.
      const String s = text.toStdString();
      switch (type)
      {
        case DataValue::INT_VALUE:
        case DataValue::INT_LIST: return DataValue(s.toInt());
        case DataValue::DOUBLE_VALUE:
        case DataValue::DOUBLE_LIST: return DataValue(s.toDouble());
        default: return DataValue(s);
      }
    }
  }

  ParamTreeModel::ParamTreeModel(QObject* parent) : QAbstractItemModel(parent), root_(std::make_unique<Item>())
  {
    // The root is never shown as a row; it only holds the top-level items. Until setParam runs it
    // has no children and no node, so the model reports zero rows.
    root_->section = true;
  }

  ParamTreeModel::~ParamTreeModel() = default;

  void ParamTreeModel::setParam(const Param& param)
  {
    // The order matters: the views are told first, then the copy is replaced, and only then are
    // items built, because they point into param_ and not into the caller's Param. The old items
    // dangle between the assignment and the new root, which is harmless only as nothing reads them
    // inside the reset.
    beginResetModel();
    param_ = param;
    root_ = std::make_unique<Item>();
    root_->section = true;
    build_(param_.getRoot());
    modified_.clear();
    endResetModel();
  }

  void ParamTreeModel::build_(const Param::ParamNode& root)
  {
    // Without recursion: a deeply nested file must not exhaust the stack.
    root_->node = &root;
    // Holds sections whose children are still to be made. Items live on the heap behind
    // unique_ptr, so these pointers, and the reference taken from the last one, survive growth of
    // either vector.
    std::vector<Item*> pending{root_.get()};
    while (!pending.empty())
    {
      Item& item = *pending.back();
      pending.pop_back();
      auto add = [&](bool section) -> Item& {
        auto child = std::make_unique<Item>();
        child->parent = &item;
        // Taken before the push, so it equals the child's position in the parent's children;
        // parent() builds its indexes from it.
        child->row = static_cast<int>(item.children.size());
        child->section = section;
        item.children.push_back(std::move(child));
        return *item.children.back();
      };
      // Entries come before subsections: a section with two entries and one subsection has the
      // entries in rows 0 and 1 and the subsection in row 2. The order in which pending sections
      // are processed does not affect rows, since each section numbers its own children.
      for (const Param::ParamEntry& e : item.node->entries) add(false).entry = &e;
      for (const Param::ParamNode& n : item.node->nodes)
      {
        Item& section = add(true);
        section.node = &n;
        pending.push_back(&section);
      }
    }
  }

  String ParamTreeModel::pathOf_(const Item& item)
  {
    std::vector<const Item*> chain;
    // Climbs from the item up and stops before the root, which alone has no parent, so the root's
    // name never enters the path. For entry c in section b of section a the chain is c, b, a, and
    // reading it backwards gives "a:b:c", the key setData passes to updateValue.
    for (const Item* i = &item; i && i->parent; i = i->parent) chain.push_back(i);
    String path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
      if (!path.empty()) path += ':';
      path += (*it)->name();
    }
    return path;
  }

  // A change is recorded twice, as a path in modified_ and as a flag on the item that data() reads
  // for the bold font. Both must be cleared together, hence the walk over the whole tree.
  void ParamTreeModel::clearModified()
  {
    modified_.clear();
    std::vector<Item*> pending{root_.get()};
    while (!pending.empty())
    {
      Item* item = pending.back();
      pending.pop_back();
      item->modified = false;
      for (const auto& child : item->children) pending.push_back(child.get());
    }
    // Without rows, rowCount() - 1 would be -1 and index() would return an invalid index for the
    // signal.
    if (!root_->children.empty())
      emit dataChanged(index(0, 0), index(rowCount() - 1, COLUMN_COUNT - 1), {Qt::FontRole});
  }

  ParamTreeModel::Item* ParamTreeModel::item_(const QModelIndex& index) const
  {
    // An invalid index stands for the root, which is how index() and rowCount() serve the top
    // level. The pointer in a valid index is the Item that index() or parent() put there, so an
    // index from another model must not be passed in.
    return index.isValid() ? static_cast<Item*>(index.internalPointer()) : root_.get();
  }

  const Param::ParamEntry* ParamTreeModel::entry(const QModelIndex& index) const
  {
    if (!index.isValid()) return nullptr;
    return item_(index)->entry;
  }

  String ParamTreeModel::path(const QModelIndex& index) const { return index.isValid() ? pathOf_(*item_(index)) : String(); }

  QString ParamTreeModel::typeName(DataValue::DataType type)
  {
    switch (type)
    {
      case DataValue::STRING_VALUE: return tr("string");
      case DataValue::INT_VALUE: return tr("integer");
      case DataValue::DOUBLE_VALUE: return tr("double");
      case DataValue::STRING_LIST: return tr("string list");
      case DataValue::INT_LIST: return tr("integer list");
      case DataValue::DOUBLE_LIST: return tr("double list");
      case DataValue::EMPTY_VALUE: break;
    }
    return QString();
  }

  QModelIndex ParamTreeModel::index(int row, int column, const QModelIndex& parent) const
  {
    const Item* p = item_(parent);
    if (row < 0 || column < 0 || column >= COLUMN_COUNT || row >= static_cast<int>(p->children.size()))
      return QModelIndex();
    // All four cells of a row carry the same Item; only the column tells them apart.
    return createIndex(row, column, p->children[static_cast<std::size_t>(row)].get());
  }

  QModelIndex ParamTreeModel::parent(const QModelIndex& index) const
  {
    if (!index.isValid()) return QModelIndex();
    const Item* p = item_(index)->parent;
    // Top-level items report an invalid parent because the root has no index of its own.
    if (!p || p == root_.get()) return QModelIndex();
    return createIndex(p->row, 0, const_cast<Item*>(p));
  }

  int ParamTreeModel::rowCount(const QModelIndex& parent) const
  {
    // Only the first column has children, matching parent(), which always answers with column 0.
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(item_(parent)->children.size());
  }

  int ParamTreeModel::columnCount(const QModelIndex&) const { return COLUMN_COUNT; }

  QVariant ParamTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
  {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    switch (section)
    {
      case NAME: return tr("Name");
      case VALUE: return tr("Value");
      case TYPE: return tr("Type");
      case DESCRIPTION: return tr("Description");
      default: return QVariant();
    }
  }

  QString ParamTreeModel::toolTip_(const Item& item) const
  {
    // Must return before the entry is dereferenced: a section's entry pointer is null.
    if (item.section) return q(item.node->description);
    const Param::ParamEntry& e = *item.entry;
    QStringList lines;
    if (!e.description.empty()) lines << q(e.description);
    const DataValue::DataType t = e.value.valueType();
    // The full int range means no limit and is left out. One narrowed side is enough to show both,
    // so a minimum of 1 alone reads "Range: 1 to 2147483647".
    if ((t == DataValue::INT_VALUE || t == DataValue::INT_LIST) &&
        (e.min_int != std::numeric_limits<int>::min() || e.max_int != std::numeric_limits<int>::max()))
      lines << tr("Range: %1 to %2").arg(e.min_int).arg(e.max_int);
    // Infinite limits mean none here; as with integers, one finite limit brings up both.
    if ((t == DataValue::DOUBLE_VALUE || t == DataValue::DOUBLE_LIST) && (!std::isinf(e.min_float) || !std::isinf(e.max_float)))
      lines << tr("Range: %1 to %2").arg(q(String::number(e.min_float)), q(String::number(e.max_float)));
    if (!e.valid_strings.empty())
    {
      QStringList valid;
      for (const String& s : e.valid_strings) valid << q(s);
      lines << tr("Allowed: %1").arg(valid.join(", "));
    }
    if (!e.tags.empty())
    {
      QStringList tags;
      for (const String& s : e.tags) tags << q(s);
      lines << tr("Tags: %1").arg(tags.join(", "));
    }
    if (isList(t)) lines << tr("Double-click the value to edit the list.");
    return lines.join("\n");
  }

  QVariant ParamTreeModel::data(const QModelIndex& index, int role) const
  {
    if (!index.isValid()) return QVariant();
    const Item& item = *item_(index);
    const int column = index.column();

    if (role == Qt::ToolTipRole)
    {
      // The value column may be too narrow for long values: its tip shows the whole value.
      if (column == VALUE && !item.section)
        return q(item.entry->value.toString()) + "\n\n" + toolTip_(item);
      return toolTip_(item);
    }
    // Bold has two meanings: a section in the name column, a changed value in the value column.
    if (role == Qt::FontRole)
    {
      QFont font;
      if (item.section && column == NAME) font.setBold(true);
      if (!item.section && column == VALUE && item.modified) font.setBold(true);
      return font;
    }
    if (role == Qt::ForegroundRole && column == TYPE) return QBrush(Qt::darkGray);

    if (item.section)
    {
      if (role != Qt::DisplayRole) return QVariant();
      if (column == NAME) return q(item.name());
      if (column == DESCRIPTION) return q(item.node->description);
      return QVariant();
    }

    // Sections have returned by now, so the entry pointer is set from here on.
    const Param::ParamEntry& e = *item.entry;
    if (role == Qt::DisplayRole)
    {
      switch (column)
      {
        case NAME: return q(e.name);
        case VALUE: return q(e.value.toString());
        case TYPE: return typeName(e.value.valueType());
        case DESCRIPTION: return q(e.description);
        default: return QVariant();
      }
    }
    // Each type is given in a form convert() takes back: an int for integers, text for doubles and
    // strings, a list of texts for lists.
    if (role == Qt::EditRole && column == VALUE)
    {
      switch (e.value.valueType())
      {
        case DataValue::INT_VALUE: return e.value.toInt();
        case DataValue::DOUBLE_VALUE: return q(e.value.toString()); // text keeps every digit
        case DataValue::STRING_VALUE: return q(e.value.toString());
        case DataValue::STRING_LIST:
        {
          QStringList l;
          for (const String& s : e.value.toStringList()) l << q(s);
          return l;
        }
        case DataValue::INT_LIST:
        {
          QStringList l;
          for (int v : e.value.toIntList()) l << QString::number(v);
          return l;
        }
        case DataValue::DOUBLE_LIST:
        {
          QStringList l;
          for (double v : e.value.toDoubleList()) l << q(String::number(v));
          return l;
        }
        case DataValue::EMPTY_VALUE: break;
      }
    }
    return QVariant();
  }

  // Works in two stages, first the type and then the entry's restrictions, and changes nothing in
  // the model. `value` is already overwritten when accepts() refuses it, so callers must use it
  // only after a true result.
  bool ParamTreeModel::convert(const Param::ParamEntry& e, const QVariant& input, DataValue& value,
                               QString& message) const
  {
    const DataValue::DataType type = e.value.valueType();
    try
    {
      if (isList(type))
      {
        if (input.userType() != QMetaType::QStringList)
        {
          message = tr("a list is needed");
          return false;
        }
        const QStringList texts = input.toStringList();
        StringList strings;
        IntList ints;
        DoubleList doubles;
        for (const QString& t : texts)
        {
          // One item that cannot be parsed throws out of the loop and refuses the whole list;
          // there is no partial result. An empty list passes through and is left to accepts() to
          // judge.
          DataValue v = scalar(type, t);
          if (type == DataValue::STRING_LIST) strings.push_back(v.toString());
          if (type == DataValue::INT_LIST) ints.push_back(v.toInt());
          if (type == DataValue::DOUBLE_LIST) doubles.push_back(v.toDouble());
        }
        value = type == DataValue::STRING_LIST ? DataValue(strings)
                : type == DataValue::INT_LIST  ? DataValue(ints)
                                               : DataValue(doubles);
      }
      else if (type == DataValue::INT_VALUE && (input.userType() == QMetaType::Int || input.userType() == QMetaType::LongLong))
      {
        // The range is checked in the wider type before the cast, so 2147483648 is refused instead
        // of being changed into some other int. The catch below words its own message, so the
        // exception's text is not shown.
        const long long v = input.toLongLong();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
          throw Exception::ConversionError("gui/ParamTreeModel", __LINE__, "<unknown>", "not a 32-bit integer");
        value = DataValue(static_cast<int>(v));
      }
      else if (type == DataValue::DOUBLE_VALUE && input.userType() == QMetaType::Double)
        value = DataValue(input.toDouble());
      else if (input.canConvert<QString>() && input.userType() != QMetaType::QStringList)
        value = scalar(type, input.toString());
      else
      {
        // Reached by a list given for a single-value entry, or by input that has no text form.
        message = tr("a single value is needed");
        return false;
      }
    }
    catch (const Exception::ConversionError&)
    {
      // toString() on a list of several texts would give nothing to show, so the items are joined.
      const QString shown = input.userType() == QMetaType::QStringList ? input.toStringList().join(", ") : input.toString();
      message = tr("'%1' is not %2").arg(shown, type == DataValue::INT_VALUE || type == DataValue::INT_LIST
                                                  ? tr("an integer") : tr("a number"));
      return false;
    }
    String why;
    if (!e.accepts(value, why))
    {
      message = q(why);
      return false;
    }
    return true;
  }

  // The one way a value enters the working copy after setParam. Every attempt on an entry's value
  // cell ends in exactly one of refused or accepted; calls for other roles, other columns or
  // sections return false without a signal. An invalid index has column -1 and fails the first
  // test.
  bool ParamTreeModel::setData(const QModelIndex& index, const QVariant& input, int role)
  {
    if (role != Qt::EditRole || index.column() != VALUE) return false;
    const Param::ParamEntry* e = entry(index);
    if (!e) return false;
    Item& item = *item_(index);
    const String key = pathOf_(item);
    DataValue value;
    QString why;
    if (!convert(*e, input, value, why))
    {
      emit refused(tr("Value of '%1' refused: %2").arg(q(key), why));
      return false;
    }
    // An equal value is accepted but not marked as changed. The comparison is with the current
    // value, not the one loaded: going from 5 to 6 and back to 5 leaves the path in modified_.
    if (value != e->value)
    {
      // Relies on updateValue changing the value in place, since the items keep pointing at the
      // entries of param_.
      param_.updateValue(key, value);
      modified_.insert(key);
      item.modified = true;
      emit dataChanged(index.siblingAtColumn(NAME), index.siblingAtColumn(DESCRIPTION));
    }
    emit accepted(q(key));
    return true;
  }

  Qt::ItemFlags ParamTreeModel::flags(const QModelIndex& index) const
  {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // List entries are editable too, so setData may be used on them, although ParamEditorDelegate
    // returns no editor for a list.
    if (index.column() == VALUE && !item_(index)->section) f |= Qt::ItemIsEditable;
    return f;
  }
}
