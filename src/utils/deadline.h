#pragma once

#include <QDeadlineTimer>

#include <chrono>

// The time left before deadline, as a wait that QCoro takes (0 when past, at most INT_MAX ms).
std::chrono::milliseconds remainingWait(const QDeadlineTimer &deadline);
