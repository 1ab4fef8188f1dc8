#pragma once
// Chooses which mirror of the model to try first: every mirror gets a
// one-byte probe at the same time, the first to answer well moves to the
// front, and the others keep their configured order behind it.
#include "Async.h"
#include "ModelDownloadDelegate.h"

#include <QList>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace brivel {

// Success when the final answer (after redirects, each judged by
// `redirectRule` when set) is an HTTP status from 200 to 399. Never throws:
// failures, time-outs, refused redirects and cancellation give false.
QCoro::Task<bool> probeMirror(QUrl url, QNetworkAccessManager *network, std::chrono::milliseconds timeout,
                              CancelToken token, RedirectRule redirectRule = {});

// The mirrors in the order to try. Fewer than two: unchanged, nothing sent.
// Returns only after every probe has ended. Never throws; a cancel ends the
// probes as failures, which leaves the configured order.
QCoro::Task<QList<QUrl>> orderMirrors(QList<QUrl> mirrors, QNetworkAccessManager *network,
                                      std::chrono::milliseconds timeout, CancelToken token,
                                      RedirectRule redirectRule = {});

// The ordering rule alone: the winner first, then every other configured
// mirror (copies of the winner dropped) in configured order.
QList<QUrl> mirrorsWithWinnerFirst(const QList<QUrl> &mirrors, const QUrl &winner);

} // namespace brivel
