/*
 * Races one-byte requests against the mirrors and puts the first that answers well at the head of
 * the list. orderMirrors starts one runProbe per mirror, and these report into a shared ProbeRace,
 * whose settled event wakes orderMirrors. It then cancels the remaining probes, waits for them to
 * end, and reorders the list by the winner's index.
 */
#include "ModelMirrors.h"

#include "ModelDownloadDelegate.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <optional>
#include <vector>

namespace brivel {

namespace {

struct ProbeRace {
    std::vector<CancelToken> tokens;
    std::optional<qsizetype> winner;
    qsizetype finished = 0;
    detail::OneShot settled; // first success, or every probe done
};

QCoro::Task<> runProbe(std::shared_ptr<ProbeRace> race, qsizetype index, QUrl url, QNetworkAccessManager *network,
                       std::chrono::milliseconds timeout, RedirectRule redirectRule)
{
    const CancelToken token = race->tokens[size_t(index)];
    auto probing = probeMirror(url, network, timeout, token, std::move(redirectRule));
    const bool ok = co_await probing;
    // Failed and cancelled probes count too, so the race also settles when no mirror answers.
    ++race->finished;
    // A probe that was cancelled is not looked at.
    if (ok && !token.isCancelled() && !race->winner) {
        race->winner = index;
        race->settled.fire();
    }
    if (race->finished == qsizetype(race->tokens.size()))
        race->settled.fire();
}

} // namespace

QCoro::Task<bool> probeMirror(QUrl url, QNetworkAccessManager *network, std::chrono::milliseconds timeout,
                              CancelToken token, RedirectRule redirectRule)
{
    if (!network || token.isCancelled())
        co_return false;
    QNetworkRequest request(url);
    request.setRawHeader("Range", "bytes=0-0");
    // A cached answer would not show whether the mirror can be reached now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    try {
        QNetworkReply *reply = getJudgingRedirects(network, request, redirectRule);
        const ResponseHead head = co_await awaitResponseHead(reply, token, timeout);
        co_return head.status >= 200 && head.status <= 399;
    } catch (...) {
        co_return false;
    }
}

QList<QUrl> mirrorsWithWinnerFirst(const QList<QUrl> &mirrors, const QUrl &winner)
{
    QList<QUrl> ordered{winner};
    for (const QUrl &mirror : mirrors) {
        // Other duplicates stay: B, A, B, A with winner A gives A, B, B.
        if (mirror != winner)
            ordered.append(mirror);
    }
    return ordered;
}

QCoro::Task<QList<QUrl>> orderMirrors(QList<QUrl> mirrors, QNetworkAccessManager *network,
                                      std::chrono::milliseconds timeout, CancelToken token,
                                      RedirectRule redirectRule)
{
    if (mirrors.size() < 2)
        co_return mirrors;

    auto race = std::make_shared<ProbeRace>();
    // Sized before the first probe starts: runProbe indexes this list and takes its size as the
    // number of probes to finish.
    race->tokens.resize(size_t(mirrors.size()));
    const int link = token.onCancel([race] {
        for (const CancelToken &t : race->tokens)
            t.cancel();
    });
    std::vector<QCoro::Task<>> probes;
    probes.reserve(size_t(mirrors.size()));
    for (qsizetype i = 0; i < mirrors.size(); ++i)
        probes.push_back(runProbe(race, i, mirrors[i], network, timeout, redirectRule));
    co_await race->settled;
    for (const CancelToken &t : race->tokens)
        t.cancel();
    // The probes use the caller's raw network pointer, so none may still be running on return.
    for (auto &probe : probes)
        co_await probe;
    // Kept linked until here so that a cancel still reaches the probes during both waits.
    token.removeCallback(link);

    if (!race->winner)
        co_return mirrors;
    co_return mirrorsWithWinnerFirst(mirrors, mirrors[*race->winner]);
}

} // namespace brivel
