#pragma once

#include "ui/row_order.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

// Sets or resets the filter of one grid column. An invalid regular expression is shown and
// cannot be applied.
class ColumnFilterDialog : public QDialog {
    Q_OBJECT
public:
    ColumnFilterDialog(const QString &columnTitle, const std::optional<ColumnFilter> &current, QWidget *parent = nullptr);

    ColumnFilter filter() const;
    void setFilter(const ColumnFilter &filter);
    // The error of the current regular expression, or an empty text.
    QString errorText() const;
    bool canApply() const;

signals:
    void resetRequested();

private:
    void validate();

    QComboBox *m_kind;
    QLineEdit *m_text;
    QLineEdit *m_upper; // the upper bound of "Value between"
    QCheckBox *m_matchCase;
    QLabel *m_error;
    QDialogButtonBox *m_buttons;
};
