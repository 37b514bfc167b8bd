/*
 * Shows and requests the view model's column mode with two checkable tool buttons. A click only
 * calls setColumnMode; the check marks are set by build(), which runs once at construction and
 * again on each changed() of the model, so the buttons mirror the model rather than the click.
 * Both buttons are enabled or disabled together by canChangeColumnMode().
 */
#include "ui/column_mode_switch.h"

#include "viewmodels/command_view_model.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

ColumnModeSwitch::ColumnModeSwitch(CommandViewModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_standard(new QToolButton(this)), m_aligned(new QToolButton(this))
{
    setObjectName(QStringLiteral("columnModeSwitch"));
    m_standard->setObjectName(QStringLiteral("standardColumns"));
    m_aligned->setObjectName(QStringLiteral("alignedColumns"));
    m_standard->setText(tr("Standard"));
    m_aligned->setText(tr("Aligned"));
    m_standard->setToolTip(tr("Columns as the command's parser reads them"));
    m_aligned->setToolTip(tr("Columns by the positions of the header line: for any column-aligned output"));
    // In an exclusive group checking one button unchecks the other, and clicking the button
    // already checked leaves it checked.
    auto *group = new QButtonGroup(this);
    for (QToolButton *button : {m_standard, m_aligned}) {
        button->setCheckable(true);
        button->setAutoRaise(true);
        group->addButton(button);
    }
    group->setExclusive(true);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
    row->addWidget(m_standard);
    row->addWidget(m_aligned);
    row->addStretch(1);

    // Widget -> view model: intent only; the rebuild then checks the button the model says.
    connect(m_standard, &QToolButton::clicked, model, [model] { model->setColumnMode(ColumnModes::Mode::standard); });
    connect(m_aligned, &QToolButton::clicked, model, [model] { model->setColumnMode(ColumnModes::Mode::aligned); });
    connect(model, &CommandViewModel::changed, this, &ColumnModeSwitch::build);
    build();
}

void ColumnModeSwitch::build()
{
    // Both buttons are set from the model each time, so a click the model did not act on is undone
    // at the next rebuild.
    const bool aligned = m_model->columnMode() == ColumnModes::Mode::aligned;
    m_aligned->setChecked(aligned);
    m_standard->setChecked(!aligned);
    const bool enabled = m_model->canChangeColumnMode();
    m_standard->setEnabled(enabled);
    m_aligned->setEnabled(enabled);
}
