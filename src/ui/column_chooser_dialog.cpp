/*
 * A dialog lists the table's columns as checkable items, each holding its column index in
 * Qt::UserRole. Callers may preset checks with setColumnChecked and read the checked indices back
 * with visibleColumns. validate runs at construction and on every item change, keeping OK disabled
 * while no column is checked. Show All checks every item, which in turn re-runs validate through
 * itemChanged.
 */
#include "ui/column_chooser_dialog.h"

#include "ui/dialog_style.h"

#include <QLabel>

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

ColumnChooserDialog::ColumnChooserDialog(const QList<Column> &columns, QWidget *parent)
    : QDialog(parent), m_list(new QListWidget(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(tr("Choose Columns"));
    m_list->setAccessibleName(tr("Columns"));
    for (const Column &c : columns) {
        auto *item = new QListWidgetItem(c.title, m_list);
        // The column index travels with the item, so list order and column numbers need not match;
        // visibleColumns and setColumnChecked both look it up here.
        item->setData(Qt::UserRole, c.column);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(c.visible ? Qt::Checked : Qt::Unchecked);
    }
    QPushButton *showAll = m_buttons->addButton(tr("Show All"), QDialogButtonBox::ActionRole);
    styleDialogButtons(m_buttons);
    // The title inside the dialog, in full: a narrow window's own title bar cuts it.
    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(title);
    layout->addSpacing(8);
    layout->addWidget(m_list);
    layout->addSpacing(8);
    layout->addWidget(m_buttons);
    // The width fits the in-dialog title and the button row plus the 24-pixel margins on each
    // side, and is never below 360.
    setMinimumWidth(std::max({360, title->sizeHint().width() + 48, m_buttons->sizeHint().width() + 48}));

    connect(showAll, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < m_list->count(); ++i)
            m_list->item(i)->setCheckState(Qt::Checked);
    });
    connect(m_list, &QListWidget::itemChanged, this, &ColumnChooserDialog::validate);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Run once here so that OK starts disabled when every column arrives unchecked.
    validate();
}

QList<int> ColumnChooserDialog::visibleColumns() const
{
    QList<int> visible;
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->checkState() == Qt::Checked)
            visible.append(m_list->item(i)->data(Qt::UserRole).toInt());
    }
    return visible;
}

void ColumnChooserDialog::setColumnChecked(int column, bool checked)
{
    for (int i = 0; i < m_list->count(); ++i) {
        // Items are matched by stored column index, not by row, and every item holding that index
        // is set.
        if (m_list->item(i)->data(Qt::UserRole).toInt() == column)
            m_list->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

void ColumnChooserDialog::validate()
{
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!visibleColumns().isEmpty());
}
