#pragma once

#include <QDialog>

#include <limits>
#include <optional>

class CommandViewModel;
class QLineEdit;

// The modal "Set Watch Interval (seconds)" dialog. "OK" accepts only a whole number of seconds
// of at least 1 and writes the entry, as typed, back into the view model's intervalText; any
// other entry shows a notice and keeps the dialog open. Enter in the field does not confirm.
class IntervalDialog : public QDialog {
    Q_OBJECT
public:
    // Seconds above this have no microsecond count in a signed 64-bit integer.
    static constexpr qint64 kMaxSeconds = std::numeric_limits<qint64>::max() / 1'000'000;

    IntervalDialog(CommandViewModel *model, QWidget *context);

    // An entry read as a whole number: white space around it, one leading "+" or "-", decimal
    // digits or hexadecimal ones after "0x"/"0X", and a value that fits a signed 64-bit integer.
    static std::optional<qint64> parse(const QString &text);

    QLineEdit *field() const { return m_field; }
    // The accepted number of seconds, once "OK" closed the dialog.
    std::optional<qint64> seconds() const { return m_seconds; }

private:
    void confirm();

    CommandViewModel *m_model;
    QWidget *m_context;
    QLineEdit *m_field;
    std::optional<qint64> m_seconds;
};
