// Qt's way into the work pool: a task's result or failure reaches the awaiting coroutine, and the
// work runs on the work pool, never on the UI thread or Qt's global pool.

#include "utils/on_work_pool.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <stdexcept>

namespace {

QCoro::Task<int> awaitAnswer(QFuture<int> future)
{
    const int value = co_await future;
    co_return value;
}

// The text of what awaiting the future threw, or "none".
QCoro::Task<QString> failureOf(QFuture<int> future)
{
    try {
        co_await future;
    } catch (const std::runtime_error &error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return QStringLiteral("none");
}

} // namespace

class OnWorkPoolTest : public QObject {
    Q_OBJECT
private slots:
    void resultReachesTheAwaitingCoroutine()
    {
        QThread *ran = nullptr;
        QFuture<int> future = onWorkPool([&ran] {
            ran = QThread::currentThread();
            return 42;
        });
        QCOMPARE(QCoro::waitFor(awaitAnswer(future)), 42);
        QVERIFY(ran != nullptr);
        QVERIFY(ran != QThread::currentThread());
    }

    void failureReachesTheAwaitingCoroutine()
    {
        QFuture<int> future = onWorkPool([]() -> int { throw std::runtime_error("no memory"); });
        QCOMPARE(QCoro::waitFor(failureOf(future)), QStringLiteral("no memory"));
    }

    // While a task holds a pool thread, Qt's global pool stays idle for Qt's painting.
    void globalPoolStaysFree()
    {
        std::atomic<bool> release = false;
        std::atomic<bool> started = false;
        QFuture<void> future = onWorkPool([&] {
            started = true;
            while (!release)
                QThread::yieldCurrentThread();
        });
        QTRY_VERIFY(started.load());
        QVERIFY(!future.isFinished());
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        release = true;
        future.waitForFinished();
        QVERIFY(future.isFinished());
    }
};

QTEST_GUILESS_MAIN(OnWorkPoolTest)
#include "on_work_pool_test.moc"
