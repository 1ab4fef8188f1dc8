// Types a 200-character draft into the view model one character at a time,
// as the composer does (the draft changes, then the view model saves it),
// with a short pause between keystrokes, and takes the longest keystroke on
// the screen's thread. The other side saves each keystroke's draft on the
// screen's thread itself, as a plain defaults write. The sides alternate,
// pair by pair. Goal: the longest stall of ours under 8 ms; after each run
// the last keystroke's draft is on the disk once the view model has gone.
#include "BenchStats.h"
#include "ViewModelRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>

using namespace brivel;

namespace {

constexpr int characters = 200;
constexpr int pairs = 10;
constexpr double goalMs = 8.0;

QString typed(int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(u'一' + i % 97);
    return text;
}

// The longest keystroke in milliseconds; NaN when the draft did not reach
// the disk.
double typeDraft(bool ours, std::vector<double> &keystrokes)
{
    test::ViewModelRig rig;
    MobileViewModel &model = rig.make();
    const QString draft = typed(characters);
    double longest = 0;
    for (int i = 1; i <= characters; ++i) {
        QElapsedTimer timer;
        timer.start();
        model.setDraft(draft.left(i));
        if (ours)
            model.saveDraft();
        else
            rig.defaults().setString(MobileViewModel::draftAutosaveKey, draft.left(i));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        keystrokes.push_back(ms);
        longest = std::max(longest, ms);
        QCoreApplication::processEvents();
        QThread::msleep(15);
    }
    rig.model.reset();
    if (UserDefaults(rig.defaults().filePath()).string(MobileViewModel::draftAutosaveKey) != draft)
        return std::nan("");
    return longest;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::string loadBefore = bench::loadAverage();
    std::vector<double> ourKeys, theirKeys;
    const bench::PairedRuns runs = bench::alternatePairs(
        pairs, [&] { return typeDraft(true, ourKeys); }, [&] { return typeDraft(false, theirKeys); });
    const double ourWorst = bench::worst(runs.ours);
    const bool met = runs.failed == 0 && int(runs.ours.size()) == pairs && ourWorst < goalMs;
    const int status = bench::verdict(met,
                                      "longest screen-thread stall while typing a %d-character draft: %.2f ms "
                                      "(goal under %.0f ms; %d of %d runs lost the last draft or failed)",
                                      characters, ourWorst, goalMs, runs.failed, pairs);
    std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), bench::loadAverage().c_str());
    std::printf("ours   per keystroke ms: median %.3f p90 %.3f max %.3f; longest per run: %s\n",
                bench::median(ourKeys), bench::percentile(ourKeys, 0.9), bench::worst(ourKeys),
                bench::joined(runs.ours, "%.2f").c_str());
    std::printf("saving on the screen thread, per keystroke ms: median %.3f p90 %.3f max %.3f; longest per run: %s\n",
                bench::median(theirKeys), bench::percentile(theirKeys, 0.9), bench::worst(theirKeys),
                bench::joined(runs.theirs, "%.2f").c_str());
    std::printf("longest-stall ratio ours / screen-thread save, per pair: %s (median %.3f)\n",
                bench::joined(runs.ratios).c_str(), runs.medianRatio());
    return status;
}
