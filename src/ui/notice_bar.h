#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QPushButton;

// A transient notice floating at the bottom of the window. A new notice replaces the one that is
// showing (and its action); a click beside its action button dismisses it. The host is the
// outermost ancestor marked with the property "noticeHost" (the application's root view), else
// the context's window.
class NoticeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    // With an action (a label and what it does), the notice ends with a button for it; pressing
    // it hides the notice, then runs the action once. The action goes when `context` does.
    static NoticeBar *show(QWidget *context, const QString &text,
                           std::chrono::milliseconds duration = kDefaultDuration,
                           const QString &actionText = QString(), std::function<void()> action = {});
    // The host's notice bar, or nullptr when it never showed one.
    static NoticeBar *find(QWidget *context);
    static QWidget *hostOf(QWidget *context);

    QString text() const;
    bool isShowing() const { return isVisible() && m_timer.isActive(); }
    // The action's button; hidden when the notice has no action.
    QPushButton *actionButton() const { return m_actionButton; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    explicit NoticeBar(QWidget *host);
    void place();
    void runAction();
    void dropAction();

    QLabel *m_label;
    QPushButton *m_actionButton;
    std::function<void()> m_action;
    QMetaObject::Connection m_actionOwner;
    QTimer m_timer;
};
