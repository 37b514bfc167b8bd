#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>

class QLabel;

// A transient notice floating at the bottom of the window. A new notice replaces the one that is
// showing; a click dismisses it. The host is the outermost ancestor marked with the property
// "noticeHost" (the application's root view), else the context's window.
class NoticeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    static NoticeBar *show(QWidget *context, const QString &text,
                           std::chrono::milliseconds duration = kDefaultDuration);
    // The host's notice bar, or nullptr when it never showed one.
    static NoticeBar *find(QWidget *context);
    static QWidget *hostOf(QWidget *context);

    QString text() const;
    bool isShowing() const { return isVisible() && m_timer.isActive(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    explicit NoticeBar(QWidget *host);
    void place();

    QLabel *m_label;
    QTimer m_timer;
};
