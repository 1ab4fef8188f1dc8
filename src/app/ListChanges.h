#pragma once
// What the screen's list models share to tell a view the fewest changes.
#include <QList>

#include <algorithm>

namespace brivel {

// The positions in `sequence` of one of its longest strictly increasing
// runs (not necessarily adjacent).
inline QList<qsizetype> longestIncreasing(const QList<qsizetype> &sequence)
{
    QList<qsizetype> tails; // position of the smallest tail of each length
    QList<qsizetype> previous(sequence.size(), -1);
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        const auto at = std::lower_bound(tails.cbegin(), tails.cend(), sequence.at(i),
                                         [&](qsizetype position, qsizetype value) { return sequence.at(position) < value; });
        const qsizetype length = at - tails.cbegin();
        if (length > 0)
            previous[i] = tails.at(length - 1);
        if (length == tails.size())
            tails.append(i);
        else
            tails[length] = i;
    }
    QList<qsizetype> run(tails.size());
    for (qsizetype i = tails.isEmpty() ? -1 : tails.last(), k = tails.size() - 1; i >= 0; i = previous.at(i), --k)
        run[k] = i;
    return run;
}

} // namespace brivel
