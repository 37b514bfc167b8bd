#pragma once

#include <QDialog>

class QDialogButtonBox;
class QListWidget;

// A checkable list of a grid's columns; at least one must stay visible.
class ColumnChooserDialog : public QDialog {
    Q_OBJECT
public:
    struct Column {
        int column;
        QString title;
        bool visible;
    };
    explicit ColumnChooserDialog(const QList<Column> &columns, QWidget *parent = nullptr);

    QList<int> visibleColumns() const;
    void setColumnChecked(int column, bool checked);
    QListWidget *list() const { return m_list; }

private:
    void validate();

    QListWidget *m_list;
    QDialogButtonBox *m_buttons;
};
