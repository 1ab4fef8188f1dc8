#pragma once
// Runs a coroutine to its end in a nested event loop and hands back its value
// or rethrows its exception (QCoro's own waitFor loses exceptions and never
// returns when the coroutine throws).
#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>

namespace brivel::test {

namespace detail {
template <typename T>
QCoro::Task<> captureInto(QCoro::Task<T> task, std::optional<T> &value, std::exception_ptr &error, bool &done,
                          QEventLoop &loop)
{
    try {
        value = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

template <typename T>
T awaitInTest(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureInto(std::move(task), value, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void awaitInTest(QCoro::Task<> task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureVoid(std::move(task), error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

} // namespace brivel::test
