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
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The list of comparisons. Picking an entry from its open list moves on to the value; stepping
// through the entries on the closed box, with the keys or the wheel, does not, so that the user
// can go on stepping.
class KindBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    bool isStepping() const { return m_stepping; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const QScopedValueRollback stepping(m_stepping, true);
        QComboBox::keyPressEvent(event);
    }
    void wheelEvent(QWheelEvent *event) override
    {
        const QScopedValueRollback stepping(m_stepping, true);
        QComboBox::wheelEvent(event);
    }

private:
    bool m_stepping = false;
};

bool isOrderComparison(const FilterKind &kind)
{
    const auto *comparison = std::get_if<Comparison>(&kind);
    return comparison && *comparison != Comparison::equal && *comparison != Comparison::notEqual;
}

// The kinds in the order of the list; an entry's data is its index here.
const FilterKind kinds[] = {
    TextMatch::contains,      TextMatch::equals,           TextMatch::startsWith, TextMatch::endsWith,
    TextMatch::regularExpression, TextMatch::notContains,  Comparison::equal,     Comparison::notEqual,
    Comparison::less,         Comparison::lessEqual,       Comparison::greater,   Comparison::greaterEqual,
    Comparison::between,
};

int kindIndex(const FilterKind &kind)
{
    return static_cast<int>(std::find(std::begin(kinds), std::end(kinds), kind) - std::begin(kinds));
}

// True when the value order reads the text as a quantity or an address: only those are less or
// greater than a cell (a text operand would compare with text cells alone).
bool readsAsValue(const QString &text)
{
    const std::string utf8 = text.toStdString();
    return valueKey(utf8).group() != ValueKey::Group::text;
}

} // namespace

ColumnFilterDialog::ColumnFilterDialog(const QString &columnTitle, const std::optional<ColumnFilter> &current,
                                       QWidget *parent)
    : QDialog(parent), m_kind(new KindBox(this)), m_text(new QLineEdit(this)), m_upper(new QLineEdit(this)),
      m_matchCase(new QCheckBox(tr("Match case"), this)), m_error(new QLabel(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Reset, this))
{
    setWindowTitle(tr("Filter: %1").arg(columnTitle));
    m_kind->setObjectName(QStringLiteral("filterKind"));
    m_text->setObjectName(QStringLiteral("filterText"));
    m_upper->setObjectName(QStringLiteral("filterUpper"));
    m_matchCase->setObjectName(QStringLiteral("matchCase"));
    m_error->setObjectName(QStringLiteral("filterError"));
    m_kind->addItem(tr("Contains"), QVariant::fromValue(kindIndex(TextMatch::contains)));
    m_kind->addItem(tr("Equals"), QVariant::fromValue(kindIndex(TextMatch::equals)));
    m_kind->addItem(tr("Starts with"), QVariant::fromValue(kindIndex(TextMatch::startsWith)));
    m_kind->addItem(tr("Ends with"), QVariant::fromValue(kindIndex(TextMatch::endsWith)));
    m_kind->addItem(tr("Regular expression"), QVariant::fromValue(kindIndex(TextMatch::regularExpression)));
    m_kind->addItem(tr("Does not contain"), QVariant::fromValue(kindIndex(TextMatch::notContains)));
    // On the value order: numbers, sizes, percentages and durations by magnitude, then addresses.
    const std::pair<const char *, FilterKind> valueKinds[] = {
        {QT_TR_NOOP("Value ="), Comparison::equal},      {QT_TR_NOOP("Value ≠"), Comparison::notEqual},
        {QT_TR_NOOP("Value <"), Comparison::less},       {QT_TR_NOOP("Value ≤"), Comparison::lessEqual},
        {QT_TR_NOOP("Value >"), Comparison::greater},    {QT_TR_NOOP("Value ≥"), Comparison::greaterEqual},
        {QT_TR_NOOP("Value between"), Comparison::between},
    };
    for (const auto &[text, kind] : valueKinds)
        m_kind->addItem(tr(text), QVariant::fromValue(kindIndex(kind)));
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
    connect(m_kind, &QComboBox::activated, this, [this] {
        if (!static_cast<KindBox *>(m_kind)->isStepping())
            m_text->setFocus(Qt::OtherFocusReason);
    });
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
    const FilterKind kind = kinds[m_kind->currentData().toInt()];
    return {kind, m_text->text(), m_matchCase->isChecked() && !isValueFilter(kind),
            kind == FilterKind(Comparison::between) ? m_upper->text() : QString()};
}

void ColumnFilterDialog::setFilter(const ColumnFilter &filter)
{
    m_kind->setCurrentIndex(m_kind->findData(kindIndex(filter.kind)));
    m_text->setText(filter.text);
    m_matchCase->setChecked(filter.matchCase);
    m_upper->setText(filter.upper);
    validate();
}

QString ColumnFilterDialog::errorText() const
{
    const ColumnFilter f = filter();
    if (f.kind == FilterKind(TextMatch::regularExpression)) {
        const QString error = regexError(f.text, f.matchCase);
        return error.isEmpty() ? QString() : tr("Invalid regular expression: %1").arg(error);
    }
    if (f.kind == FilterKind(TextMatch::notContains) && f.text.isEmpty())
        return tr("Enter the text that the cells must not contain.");
    if (!isValueFilter(f.kind))
        return {};
    if (f.kind == FilterKind(Comparison::between) && (f.text.isEmpty() || f.upper.isEmpty()))
        return tr("Enter both ends of the range.");
    if (f.text.isEmpty())
        return tr("Enter a value to compare with.");
    if (isOrderComparison(f.kind)) {
        for (const QString &operand : {f.text, f.upper}) {
            if (!operand.isEmpty() && !readsAsValue(operand))
                return tr("\"%1\" is not a number, size, percentage, duration or address.").arg(operand);
        }
    }
    return {};
}

QLineEdit *ColumnFilterDialog::fieldInError() const
{
    const ColumnFilter f = filter();
    if (errorText().isEmpty())
        return nullptr;
    // The lower bound first, as the checks go; "between" may lack only its upper one.
    const bool lowerFine = !f.text.isEmpty() && (!isOrderComparison(f.kind) || readsAsValue(f.text));
    return f.kind == FilterKind(Comparison::between) && lowerFine ? m_upper : m_text;
}

bool ColumnFilterDialog::canApply() const
{
    return errorText().isEmpty();
}

void ColumnFilterDialog::accept()
{
    m_tried = true;
    validate();
    if (QLineEdit *field = fieldInError()) {
        field->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}

void ColumnFilterDialog::validate()
{
    const FilterKind kind = kinds[m_kind->currentData().toInt()];
    m_matchCase->setEnabled(!isValueFilter(kind));
    const bool between = kind == FilterKind(Comparison::between);
    if (auto *form = findChild<QFormLayout *>())
        form->setRowVisible(m_upper, between);
    // A bad pattern shows as it is typed; a missing or unreadable value only once OK was pressed,
    // not while the user is still on the way to typing it.
    QString error = errorText();
    if (!m_tried && kind != FilterKind(TextMatch::regularExpression))
        error.clear();
    m_error->setText(error);
    if (m_error->isVisibleTo(this) != !error.isEmpty()) {
        m_error->setVisible(!error.isEmpty());
        // The wrapped error needs a height that a window does not take by itself: without this the
        // layout squeezes the fields to make room for it.
        layout()->activate();
        resize(width(), std::max(height(), heightForWidth(width())));
    }
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(error.isEmpty());
}
