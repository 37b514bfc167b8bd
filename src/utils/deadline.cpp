/*
 * Turns a deadline's remaining time into a millisecond wait, floored at zero and capped at
 * INT_MAX.
 */
#include "utils/deadline.h"

#include <algorithm>
#include <climits>

std::chrono::milliseconds remainingWait(const QDeadlineTimer &deadline)
{
    using std::chrono::milliseconds;
    // duration_cast truncates toward zero, so 1.9 ms left becomes a 1 ms wait.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline.remainingTimeAsDuration());
    return std::clamp(left, milliseconds(0), milliseconds(INT_MAX));
}
