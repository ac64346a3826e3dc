// The dialog that edits one list of strings, integers or doubles.
#pragma once

#include <QDialog>
#include <QStringList>

#include <limits>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace Varnel
{
  /// A dialog that edits one list of strings, integers or doubles: items are added, removed,
  /// moved and edited in place. Every item is checked against the list's type and restrictions
  /// (bounds for numbers, valid strings for strings); a refused edit keeps the previous text and
  /// says why below the list.
  class ListEditor : public QDialog
  {
    Q_OBJECT

  public:
    enum Type
    {
      STRING,
      INT,
      FLOAT
    };

    explicit ListEditor(QWidget* parent = nullptr, const QString& title = QString());

    /// Replaces the items. Items that do not fit the type are kept but marked, so that nothing
    /// the caller passed disappears unseen; getList() reports whether the list is acceptable.
    void setList(const QStringList& list, Type type);
    QStringList getList() const;
    Type getType() const { return type_; }

    /// Bounds of numeric items (inclusive); for INT lists they are rounded inward.
    void setBounds(double min, double max);
    /// The only values string items may take; empty means any.
    void setValidStrings(const QStringList& strings);

    /// Checks one item text; on refusal `message` says why.
    bool isValid(const QString& text, QString& message) const;

    int count() const;
    /// Sets the text of one item if it is valid; false (and a visible message) otherwise.
    bool setItem(int row, const QString& text);
    /// The message shown after the last refused edit (empty after a good one).
    QString message() const;

  public slots:
    /// Adds an item after the current one (at the end when none is current) with a valid default.
    void addItem();
    void removeCurrent();
    void moveUp();
    void moveDown();
    /// Accepts only when every item is valid.
    void accept() override;

  private slots:
    void itemChanged_(QListWidgetItem* item);
    void updateButtons_();

  private:
    QString defaultItem_() const;
    void showMessage_(const QString& text);
    void move_(int delta);
    bool bounded_() const;
    void updateHint_();

    Type type_ = STRING;
    double min_ = -std::numeric_limits<double>::infinity();
    double max_ = std::numeric_limits<double>::infinity();
    QStringList valid_strings_;

    QListWidget* list_;
    QLabel* hint_;
    QLabel* message_;
    QPushButton* remove_button_;
    QPushButton* up_button_;
    QPushButton* down_button_;
    bool updating_ = false;
  };
}
