#pragma once

// Qt's way into the work pool (utils/work_pool.h): work(), run as one pool task, as a QFuture that
// a coroutine awaits or a QFutureWatcher watches. One pool for the whole program, beside Qt's
// global pool, which is left to Qt.

#include "utils/work_pool.h"

#include <QFuture>
#include <QPromise>

#include <exception>
#include <type_traits>
#include <utility>

// The future has work()'s result, or the exception it threw (rethrown where the result is read).
template <typename Work, typename Result = std::invoke_result_t<std::decay_t<Work> &>>
QFuture<Result> onWorkPool(Work &&work, WorkPool &pool = workPool())
{
    QPromise<Result> promise;
    QFuture<Result> future = promise.future();
    promise.start();
    pool.post([promise = std::move(promise), work = std::forward<Work>(work)]() mutable noexcept {
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                promise.addResult(work());
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    });
    return future;
}
