/*
 * Runs a callable on Qt's global thread pool and resumes the awaiting coroutine with its result;
 * the second variant also brings back whatever the callable threw.
 */
#pragma once
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace brivel {
template <typename T>
QCoro::Task<T> runInPool(std::function<T()> work)
{
    co_return co_await QtConcurrent::run(std::move(work));
}

template <typename T>
QCoro::Task<T> runInPoolRethrowing(std::function<T()> work)
{
    struct Outcome {
        // Optional, so T needs no default constructor; it stays empty when work throws.
        std::optional<T> value;
        std::exception_ptr error;
    };
    std::function<Outcome()> guarded = [work = std::move(work)]() {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    QFuture<Outcome> running = QtConcurrent::run(std::move(guarded));
    Outcome outcome = co_await running;
    // Tested first, since value is empty after a throw.
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}
} // namespace brivel
