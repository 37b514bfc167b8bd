#include "utils/work_pool.h"

#include <QThread>
#include <QThreadPool>

QThreadPool *workPool()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool; // left to the end of the process, as the global pool is
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        p->setObjectName(QStringLiteral("work"));
        return p;
    }();
    return pool;
}
