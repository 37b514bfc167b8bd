#pragma once

// Shared helpers of the desktop tests: finding widgets by object name, the notice at the bottom
// of a window, files in the test's private HOME.

#include "ui/notice_bar.h"
#include "utils/file_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>
#include <QWidget>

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
