#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// The longest gap between two ticks of a 10 ms timer on the UI thread, from start() to stopMs():
// how long a key press would have waited for the window. With QUORLEN_STALL_TRACE set, each new
// longest gap is printed with its end on CLOCK_MONOTONIC, to find it in a `perf record -k
// CLOCK_MONOTONIC` profile.
class UiStallProbe {
public:
    UiStallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_since.start();
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        tick();
        return static_cast<double>(m_longest) / 1e6;
    }

private:
    void tick()
    {
        const qint64 gap = m_since.nsecsElapsed();
        if (gap > m_longest && std::getenv("QUORLEN_STALL_TRACE")) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "stall %.1f ms ending at %ld.%09ld\n", gap / 1e6, now.tv_sec, now.tv_nsec);
        }
        m_longest = std::max(m_longest, gap);
        m_since.start();
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};
