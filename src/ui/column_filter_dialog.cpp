#include "ui/column_filter_dialog.h"

#include "ui/dialog_style.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

ColumnFilterDialog::ColumnFilterDialog(const QString &columnTitle, const std::optional<ColumnFilter> &current,
                                       QWidget *parent)
    : QDialog(parent), m_kind(new QComboBox(this)), m_text(new QLineEdit(this)), m_upper(new QLineEdit(this)),
      m_matchCase(new QCheckBox(tr("Match case"), this)), m_error(new QLabel(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Reset, this))
{
    setWindowTitle(tr("Filter: %1").arg(columnTitle));
    m_kind->setObjectName(QStringLiteral("filterKind"));
    m_text->setObjectName(QStringLiteral("filterText"));
    m_upper->setObjectName(QStringLiteral("filterUpper"));
    m_matchCase->setObjectName(QStringLiteral("matchCase"));
    m_error->setObjectName(QStringLiteral("filterError"));
    m_kind->addItem(tr("Contains"), QVariant::fromValue(static_cast<int>(FilterKind::Contains)));
    m_kind->addItem(tr("Equals"), QVariant::fromValue(static_cast<int>(FilterKind::Equals)));
    m_kind->addItem(tr("Starts with"), QVariant::fromValue(static_cast<int>(FilterKind::StartsWith)));
    m_kind->addItem(tr("Ends with"), QVariant::fromValue(static_cast<int>(FilterKind::EndsWith)));
    m_kind->addItem(tr("Regular expression"), QVariant::fromValue(static_cast<int>(FilterKind::RegularExpression)));
    m_kind->addItem(tr("Does not contain"), QVariant::fromValue(static_cast<int>(FilterKind::NotContains)));
    // On the value order: numbers, sizes, percentages and durations by magnitude, then addresses.
    const std::pair<const char *, FilterKind> valueKinds[] = {
        {QT_TR_NOOP("Value ="), FilterKind::ValueEqual},      {QT_TR_NOOP("Value ≠"), FilterKind::ValueNotEqual},
        {QT_TR_NOOP("Value <"), FilterKind::ValueLess},       {QT_TR_NOOP("Value ≤"), FilterKind::ValueLessEqual},
        {QT_TR_NOOP("Value >"), FilterKind::ValueGreater},    {QT_TR_NOOP("Value ≥"), FilterKind::ValueGreaterEqual},
        {QT_TR_NOOP("Value between"), FilterKind::ValueBetween},
    };
    for (const auto &[text, kind] : valueKinds)
        m_kind->addItem(tr(text), QVariant::fromValue(static_cast<int>(kind)));
    m_kind->setMaxVisibleItems(m_kind->count());
    m_text->setClearButtonEnabled(true);
    // The field's clear button shows an icon only: its action's text names it (and is its tooltip).
    if (QAction *clear = m_text->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(tr("Clear"));
    m_text->setMinimumWidth(m_text->fontMetrics().averageCharWidth() * 32);
    m_error->setWordWrap(true);
    m_error->setProperty("role", QStringLiteral("fieldError"));
    m_error->hide();
    m_buttons->button(QDialogButtonBox::Reset)->setEnabled(current.has_value());
    styleDialogButtons(m_buttons);

    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    const auto fieldLabel = [this](const QString &text, QWidget *buddy) {
        auto *label = new QLabel(text, this);
        label->setProperty("role", QStringLiteral("fieldLabel"));
        label->setBuddy(buddy);
        return label;
    };
    auto *form = new QFormLayout;
    form->addRow(fieldLabel(tr("Cells that"), m_kind), m_kind);
    form->addRow(fieldLabel(tr("Text"), m_text), m_text);
    form->addRow(fieldLabel(tr("and"), m_upper), m_upper);
    form->addRow(QString(), m_matchCase);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(title);
    layout->addSpacing(8);
    layout->addLayout(form);
    layout->addWidget(m_error);
    layout->addSpacing(8);
    layout->addWidget(m_buttons);
    setMinimumWidth(std::max(360, title->sizeHint().width() + 48));

    if (current)
        setFilter(*current);
    connect(m_kind, &QComboBox::currentIndexChanged, this, &ColumnFilterDialog::validate);
    connect(m_text, &QLineEdit::textChanged, this, &ColumnFilterDialog::validate);
    connect(m_upper, &QLineEdit::textChanged, this, &ColumnFilterDialog::validate);
    connect(m_matchCase, &QCheckBox::toggled, this, &ColumnFilterDialog::validate);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_buttons->button(QDialogButtonBox::Reset), &QPushButton::clicked, this, [this] {
        emit resetRequested();
        reject();
    });
    validate();
    m_text->setFocus();
}

ColumnFilter ColumnFilterDialog::filter() const
{
    const auto kind = static_cast<FilterKind>(m_kind->currentData().toInt());
    return {kind, m_text->text(), m_matchCase->isChecked() && !isValueFilter(kind),
            kind == FilterKind::ValueBetween ? m_upper->text() : QString()};
}

void ColumnFilterDialog::setFilter(const ColumnFilter &filter)
{
    m_kind->setCurrentIndex(m_kind->findData(static_cast<int>(filter.kind)));
    m_text->setText(filter.text);
    m_matchCase->setChecked(filter.matchCase);
    m_upper->setText(filter.upper);
    validate();
}

QString ColumnFilterDialog::errorText() const
{
    const ColumnFilter f = filter();
    return f.kind == FilterKind::RegularExpression ? regexError(f.text, f.matchCase) : QString();
}

bool ColumnFilterDialog::canApply() const
{
    return m_buttons->button(QDialogButtonBox::Ok)->isEnabled();
}

void ColumnFilterDialog::validate()
{
    const auto kind = static_cast<FilterKind>(m_kind->currentData().toInt());
    m_matchCase->setEnabled(!isValueFilter(kind));
    const bool between = kind == FilterKind::ValueBetween;
    if (auto *form = findChild<QFormLayout *>())
        form->setRowVisible(m_upper, between);
    const QString error = errorText();
    m_error->setText(error.isEmpty() ? QString() : tr("Invalid regular expression: %1").arg(error));
    if (m_error->isVisibleTo(this) != !error.isEmpty()) {
        m_error->setVisible(!error.isEmpty());
        // The wrapped error needs a height that a window does not take by itself: without this the
        // layout squeezes the fields to make room for it.
        layout()->activate();
        resize(width(), std::max(height(), heightForWidth(width())));
    }
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(error.isEmpty());
}
