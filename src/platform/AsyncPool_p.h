/*
 * Runs a callable on Qt's global thread pool and awaits its future.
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
} // namespace brivel
