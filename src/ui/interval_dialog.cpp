/*
 * Runs the modal dialog that edits the watch interval. It starts from the view model's
 * intervalText, and on OK confirm() parses the entry with parse(). The value must then lie in 1 to
 * kMaxSeconds. A valid entry is written back as typed, kept for seconds() and accepts the dialog.
 * An invalid one shows a notice on the context widget and leaves the dialog open.
 */
#include "ui/interval_dialog.h"

#include "ui/notice_bar.h"
#include "viewmodels/command_view_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

IntervalDialog::IntervalDialog(CommandViewModel *model, QWidget *context)
    : QDialog(context), m_model(model), m_context(context), m_field(new QLineEdit(this))
{
    setObjectName(QStringLiteral("intervalDialog"));
    setWindowTitle(tr("Set Watch Interval (seconds)"));
    setWindowModality(Qt::WindowModal);

    auto *title = new QLabel(tr("Set Watch Interval (seconds)"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    auto *label = new QLabel(tr("Seconds"), this);
    label->setProperty("role", QStringLiteral("fieldLabel"));
    label->setBuddy(m_field);
    m_field->setObjectName(QStringLiteral("secondsField"));
    m_field->setPlaceholderText(tr("Enter interval in seconds"));
    m_field->setAccessibleName(tr("Seconds"));
    m_field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Prefilled with the current interval and selected, so typing replaces it.
    m_field->setText(model->intervalText()->text());
    m_field->selectAll();

    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setProperty("variant", QStringLiteral("filled"));
    // No default button: Enter in the field must not confirm.
    for (QPushButton *button : {cancel, ok}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setCursor(Qt::PointingHandCursor);
    }
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &IntervalDialog::confirm);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(ok);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(title);
    layout->addSpacing(8);
    layout->addWidget(label);
    layout->addWidget(m_field);
    layout->addSpacing(16);
    layout->addLayout(actions);
    setMinimumWidth(360);
    m_field->setFocus();
}

std::optional<qint64> IntervalDialog::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-')) {
        negative = trimmed[i] == u'-';
        ++i;
    }
    int base = 10;
    // The hex prefix is read only after the sign: "-0x1F" is -31, while "0x" alone leaves nothing
    // to read.
    if (i + 1 < trimmed.size() && trimmed[i] == u'0' && (trimmed[i + 1] == u'x' || trimmed[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // An empty entry, or one holding only a sign or prefix, is not a number.
    if (i == trimmed.size())
        return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive side.
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        // Rejects a digit that would take the value below min; "9223372036854775808" reaches min
        // exactly and passes here.
        if (value < (min + digit) / base)
            return std::nullopt;
        // The value stays at or below 0: "12" runs 0, -1, -12 and is negated at the end.
        value = value * base - digit;
    }
    if (!negative) {
        // min has no positive counterpart, so "9223372036854775808" fails while
        // "-9223372036854775808" is accepted.
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}

void IntervalDialog::confirm()
{
    const QString entry = m_field->text();
    const std::optional<qint64> seconds = parse(entry);
    // Zero, negatives and values beyond kMaxSeconds fail just like unparsable text.
    if (!seconds || *seconds < 1 || *seconds > kMaxSeconds) {
        NoticeBar::show(m_context, tr("Please enter a valid number > 0"));
        return;
    }
    // The text is stored as typed: "0x10" stays "0x10" while seconds() returns 16.
    m_model->intervalText()->setText(entry);
    m_seconds = seconds;
    accept();
}
