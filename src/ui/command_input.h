#pragma once

#include <QWidget>

#include <QCoroTask>

#include <chrono>
#include <optional>

class CommandViewModel;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The input bar: the command field with its favourite star, Run and the Watch/Stop button. It keeps nothing of its own: build() shows the view
// model's state, and every action is a call on the view model.
class CommandInput : public QWidget {
    Q_OBJECT
public:
    explicit CommandInput(CommandViewModel *model, QWidget *parent = nullptr);

    void build();
    QLineEdit *commandField() const { return m_field; }
    // "Show changes": a watch compares each tick with the one before.
    QCheckBox *showChangesBox() const { return m_showChanges; }
    void focusCommandField();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateStar();
    // The field's label: its placeholder while the field is empty, then a small caption on the
    // field's top border, so the field stays labelled while it holds text.
    void placeLabel();
    void placeStar();
    QCoro::Task<> watch();
    QCoro::Task<> applyShowChanges(bool on);
    // Asks for the watch interval over the screen that `context` belongs to; no value when the
    // dialog was cancelled or dismissed.
    static QCoro::Task<std::optional<std::chrono::seconds>> _showIntervalDialog(QWidget *context,
                                                                                CommandViewModel *model);

    CommandViewModel *m_model;
    QLineEdit *m_field;
    QLabel *m_label;
    QAction *m_star;
    QToolButton *m_starButton;
    QPushButton *m_runButton;
    QPushButton *m_watchButton;
    QCheckBox *m_showChanges;
};
