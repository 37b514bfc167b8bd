#pragma once

#include <QObject>

#include <atomic>

// Cancels one run. cancel() is called on the UI thread; workers on other threads poll
// isCancelled(), UI-thread code listens to cancelled().
class Cancellation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    void cancel()
    {
        if (!m_cancelled.exchange(true, std::memory_order_acq_rel))
            emit cancelled();
    }

signals:
    void cancelled();

private:
    std::atomic<bool> m_cancelled{false};
};
