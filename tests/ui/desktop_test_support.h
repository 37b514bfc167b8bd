#pragma once

// Shared helpers of the desktop tests: the application in a window, finding widgets by object
// name, the notice at the bottom of a window, files in the test's private HOME.

#include "main.h"
#include "ui/notice_bar.h"
#include "utils/file_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QString>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// The application as the quorlen program sets it up: CommandApp filling the window, started by
// appMain; the window is shown at that size, and the caller waits until it is exposed.
inline CommandApp *showAppInWindow(QWidget *window, QSize size)
{
    auto *app = new CommandApp(window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    appMain(app);
    window->resize(size);
    window->show();
    return app;
}

template<typename T>
T *child(const QObject *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    if (!found)
        qWarning("no child %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return found;
}

// The text of the notice showing at the bottom of the window that holds `context`, or "" when
// none is showing.
inline QString shownNotice(QWidget *context)
{
    NoticeBar *bar = NoticeBar::find(context);
    return bar && bar->isShowing() ? bar->text() : QString();
}

inline void hideNotice(QWidget *context)
{
    if (NoticeBar *bar = NoticeBar::find(context))
        bar->hide();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}
