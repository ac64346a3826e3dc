// The list dialog: its items, the checks of each value, and its buttons.
#include <varnel/gui/ListEditor.h>

#include <varnel/core/concept/Exception.h>
#include <varnel/core/datastructures/String.h>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Varnel
{
  namespace
  {
    // The accepted text of an item; an edit that is refused falls back to it.
    constexpr int ACCEPTED_ROLE = Qt::UserRole + 1;

    // Formats a bound for the hint and the refusal messages.
    QString bound(double v) { return QString::fromStdString(String::number(v)); }
  }

  ListEditor::ListEditor(QWidget* parent, const QString& title) : QDialog(parent)
  {
    setWindowTitle(title);

    // Widgets created here get the dialog as their Qt parent, which deletes them; the raw member
    // pointers need no cleanup.
    list_ = new QListWidget(this);
    list_->setObjectName("items");
    list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    list_->setAlternatingRowColors(true);

    auto* add = new QPushButton(tr("&Add"), this);
    remove_button_ = new QPushButton(tr("&Remove"), this);
    up_button_ = new QPushButton(tr("Move &up"), this);
    down_button_ = new QPushButton(tr("Move &down"), this);
    // Enter edits items; it must not press a default button and close the dialog.
    for (QPushButton* b : {add, remove_button_, up_button_, down_button_}) b->setAutoDefault(false);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove_button_);
    buttons->addSpacing(12);
    buttons->addWidget(up_button_);
    buttons->addWidget(down_button_);
    buttons->addStretch();

    hint_ = new QLabel(this);
    hint_->setObjectName("hint");
    hint_->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(list_, 1);
    top->addLayout(buttons);

    message_ = new QLabel(this);
    message_->setObjectName("message");
    message_->setWordWrap(true);
    message_->setStyleSheet("color: #b00020;");

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    for (QAbstractButton* b : box->buttons())
      if (auto* p = qobject_cast<QPushButton*>(b)) p->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint_);
    layout->addLayout(top, 1);
    layout->addWidget(message_);
    layout->addWidget(box);

    connect(add, &QPushButton::clicked, this, &ListEditor::addItem);
    connect(remove_button_, &QPushButton::clicked, this, &ListEditor::removeCurrent);
    connect(up_button_, &QPushButton::clicked, this, &ListEditor::moveUp);
    connect(down_button_, &QPushButton::clicked, this, &ListEditor::moveDown);
    // Ok goes through the overridden accept(), so an invalid item keeps the dialog open, while
    // Cancel closes it without a check.
    connect(box, &QDialogButtonBox::accepted, this, &ListEditor::accept);
    connect(box, &QDialogButtonBox::rejected, this, &ListEditor::reject);
    connect(list_, &QListWidget::itemChanged, this, &ListEditor::itemChanged_);
    connect(list_, &QListWidget::currentRowChanged, this, &ListEditor::updateButtons_);

    // These calls read the list, buttons and hint label, so they have to come after all of them
    // exist.
    resize(420, 320);
    updateButtons_();
    updateHint_();
  }

  // The type is stored first because isValid depends on it. Items are marked by the bounds and
  // valid strings in force at this moment, so set those before the list if the marks are to
  // reflect them.
  void ListEditor::setList(const QStringList& list, Type type)
  {
    type_ = type;
    // Without this flag, setFlags below would signal a change before ACCEPTED_ROLE is filled, and
    // itemChanged_ would replace an invalid text with an empty one.
    updating_ = true;
    list_->clear();
    QString why;
    for (const QString& text : list)
    {
      auto* item = new QListWidgetItem(text, list_);
      item->setFlags(item->flags() | Qt::ItemIsEditable);
      // An unsuitable text is stored as well, so a refused edit of a marked item brings back the
      // text the caller passed.
      item->setData(ACCEPTED_ROLE, text);
      if (!isValid(text, why)) item->setForeground(QColor("#b00020"));
    }
    updating_ = false;
    showMessage_(QString());
    updateButtons_();
    updateHint_();
  }

  QStringList ListEditor::getList() const
  {
    QStringList result;
    for (int i = 0; i < list_->count(); ++i) result << list_->item(i)->text();
    return result;
  }

  // Items already in the list are neither rechecked nor recoloured here; accept() tests them
  // against the new bounds.
  void ListEditor::setBounds(double min, double max)
  {
    min_ = min;
    max_ = max;
    updateHint_();
  }

  void ListEditor::setValidStrings(const QStringList& strings)
  {
    valid_strings_ = strings;
    updateHint_();
  }

  // False only when the range is open on both sides; a single finite bound is enough to turn on
  // the range check and the range in the hint.
  bool ListEditor::bounded_() const { return !(std::isinf(min_) && min_ < 0 && std::isinf(max_) && max_ > 0); }

  void ListEditor::updateHint_()
  {
    QString text;
    if (type_ == STRING)
      text = valid_strings_.isEmpty() ? tr("Items: any text") : tr("Items: one of %1").arg(valid_strings_.join(", "));
    else
    {
      text = type_ == INT ? tr("Items: integers") : tr("Items: numbers");
      if (bounded_()) text += tr(" from %1 to %2").arg(bound(min_), bound(max_));
    }
    hint_->setText(text);
  }

  // `message` is written on refusal only, so read it just after a false result. String items must
  // match a valid string exactly, while numbers are first converted and then compared with the
  // bounds.
  bool ListEditor::isValid(const QString& text, QString& message) const
  {
    const String s = text.toStdString();
    if (type_ == STRING)
    {
      if (valid_strings_.isEmpty() || valid_strings_.contains(text)) return true;
      message = tr("'%1' is not one of: %2").arg(text, valid_strings_.join(", "));
      return false;
    }
    double v = 0;
    try
    {
      // Both numeric types are compared as double, so fractional bounds work for integers without
      // rounding: 2.5 to 7.9 admits 3 to 7.
      v = type_ == INT ? static_cast<double>(s.toInt()) : s.toDouble();
    }
    catch (const Exception::ConversionError&)
    {
      message = type_ == INT ? tr("'%1' is not an integer").arg(text) : tr("'%1' is not a number").arg(text);
      return false;
    }
    // Written as a negated "inside" test so that NaN, which fails every comparison, is refused
    // too.
    if (bounded_() && !(v >= min_ && v <= max_))
    {
      message = tr("%1 is outside the range %2 to %3").arg(text.trimmed(), bound(min_), bound(max_));
      return false;
    }
    return true;
  }

  int ListEditor::count() const { return list_->count(); }

  bool ListEditor::setItem(int row, const QString& text)
  {
    QListWidgetItem* item = list_->item(row);
    // item() gives null for a row outside the list; this case returns false without a message.
    if (!item) return false;
    QString why;
    if (!isValid(text, why))
    {
      showMessage_(tr("Refused: %1").arg(why));
      return false;
    }
    // A changed text triggers itemChanged_, which records it as accepted, removes the invalid mark
    // and clears the message.
    item->setText(text);
    return true;
  }

  QString ListEditor::message() const { return message_->text(); }

  // Picks the number nearest to 0 within the bounds, or the first valid string. For INT, bounds of
  // 2.5 to 7.9 become 3 to 7 and give 3; -5 to -1.5 become -5 to -2 and give -2.
  QString ListEditor::defaultItem_() const
  {
    if (type_ == STRING) return valid_strings_.isEmpty() ? QString() : valid_strings_.front();
    double lo = type_ == INT ? std::ceil(min_) : min_;
    double hi = type_ == INT ? std::floor(max_) : max_;
    // std::clamp requires lo <= hi. An integer range without an integer, such as 2.2 to 2.8,
    // rounds to 3 and 2, and the inner max raises hi to 3.
    double v = std::clamp(0.0, lo, std::max(lo, hi));
    return QString::fromStdString(type_ == INT ? String::number(static_cast<int>(v)) : String::number(v));
  }

  void ListEditor::addItem()
  {
    // With row 1 current the new item goes to row 2; with no current row it goes to the end, which
    // is row 0 in an empty list.
    const int row = list_->currentRow() < 0 ? list_->count() : list_->currentRow() + 1;
    const QString text = defaultItem_();
    updating_ = true;
    // Created without a list, since passing one would append it at the end; insertItem then puts
    // it at `row` and takes ownership.
    auto* item = new QListWidgetItem(text);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(ACCEPTED_ROLE, text);
    list_->insertItem(row, item);
    updating_ = false;
    list_->setCurrentRow(row);
    showMessage_(QString());
    updateButtons_();
    // The editor opens at once so the default can be overtyped; a dialog not on screen just gets
    // the item.
    if (isVisible()) list_->editItem(item);
  }

  void ListEditor::removeCurrent()
  {
    const int row = list_->currentRow();
    if (row < 0) return;
    // takeItem hands ownership to the caller, so the item must be deleted here.
    delete list_->takeItem(row);
    showMessage_(QString());
    updateButtons_();
  }

  // Does nothing without a current row or when the target lies outside the list, so the first item
  // stays put on moveUp and the last on moveDown.
  void ListEditor::move_(int delta)
  {
    const int row = list_->currentRow();
    const int to = row + delta;
    if (row < 0 || to < 0 || to >= list_->count()) return;
    updating_ = true;
    QListWidgetItem* item = list_->takeItem(row);
    list_->insertItem(to, item);
    updating_ = false;
    // Taking the item out shifted the current row to a neighbour; this returns it to the moved
    // item, so repeated clicks keep moving the same one.
    list_->setCurrentRow(to);
    updateButtons_();
  }

  void ListEditor::moveUp() { move_(-1); }
  void ListEditor::moveDown() { move_(1); }

  // Rechecks everything because unsuitable items from setList and later changes of the
  // restrictions never passed through an edit. It stops at the first invalid item, selects it and
  // numbers it from 1 in the message.
  void ListEditor::accept()
  {
    QString why;
    for (int i = 0; i < list_->count(); ++i)
    {
      if (!isValid(list_->item(i)->text(), why))
      {
        list_->setCurrentRow(i);
        showMessage_(tr("Item %1: %2").arg(i + 1).arg(why));
        return;
      }
    }
    QDialog::accept();
  }

  void ListEditor::itemChanged_(QListWidgetItem* item)
  {
    if (updating_) return;
    const QString text = item->text();
    QString why;
    // The setData and setText calls below raise itemChanged again; the flag makes those nested
    // calls return at once.
    updating_ = true;
    if (isValid(text, why))
    {
      item->setData(ACCEPTED_ROLE, text);
      // An empty QVariant removes the colour set by setList, giving the item back its default text
      // colour.
      item->setData(Qt::ForegroundRole, QVariant());
      showMessage_(QString());
    }
    else
    {
      item->setText(item->data(ACCEPTED_ROLE).toString());
      showMessage_(tr("Refused: %1").arg(why));
    }
    updating_ = false;
  }

  void ListEditor::updateButtons_()
  {
    const int row = list_->currentRow();
    remove_button_->setEnabled(row >= 0);
    up_button_->setEnabled(row > 0);
    // With three items and row 2 current, 2 + 1 < 3 fails and the button is disabled. An empty
    // list has row -1, which disables all three.
    down_button_->setEnabled(row >= 0 && row + 1 < list_->count());
  }

  void ListEditor::showMessage_(const QString& text) { message_->setText(text); }
}
