#pragma once

#include "ui/row_order.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

// Sets or resets the filter of one grid column. Picking a comparison from the list moves on to
// its value. A filter without a usable value is refused, and the dialog stays open with the
// error: an invalid regular expression (shown as it is typed); a value comparison without its
// value or "between" with one bound, "does not contain" with nothing, and <, ≤, >, ≥ or between
// with a value the value order cannot read (shown once OK was pressed).
class ColumnFilterDialog : public QDialog {
    Q_OBJECT
public:
    ColumnFilterDialog(const QString &columnTitle, const std::optional<ColumnFilter> &current, QWidget *parent = nullptr);

    ColumnFilter filter() const;
    void setFilter(const ColumnFilter &filter);
    // Why the filter cannot be applied as it stands, or an empty text.
    QString errorText() const;
    bool canApply() const;

    // Closes the dialog only when the filter can be applied; otherwise shows why.
    void accept() override;

signals:
    void resetRequested();

private:
    void validate();
    // The field to mend for errorText(), or null.
    QLineEdit *fieldInError() const;

    QComboBox *m_kind;
    QLineEdit *m_text;
    QLineEdit *m_upper; // the upper bound of "Value between"
    QCheckBox *m_matchCase;
    QLabel *m_error;
    QDialogButtonBox *m_buttons;
    bool m_tried = false; // OK was pressed: every error shows as the fields change
};
