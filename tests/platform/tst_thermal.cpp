// The thermal state read from a thermal-zone tree shaped like the kernel's.
#include "TestEnv.h"
#include "ThermalState.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace brivel;

// Builds small thermal-zone trees in a ScratchDir and checks the state that
// SysfsThermalStateSource derives from them. Each zone's temperature is judged against its own
// trip points, and the worst usable zone decides; without a usable zone the state is unknown. The
// first test covers this with a table of trees, the second changes one tree between reads of the
// same source.
Q_DECLARE_METATYPE(brivel::ThermalState)

namespace {

// One zone: its temperature (empty: no temp file) and trip points as
// "type:millidegrees".
struct Zone {
    // Written to the file byte for byte, so a row brings its own newline, whereas the trip values
    // get theirs when written.
    QByteArray temp;
    QList<QByteArray> trips;
};

} // namespace
// A type needs a metatype to be a QTest column, and this macro has to stand at global scope, after
// the namespace is closed.
Q_DECLARE_METATYPE(QList<Zone>)

class TestThermal : public QObject {
    Q_OBJECT

private slots:
    void zonesMapToStates_data();
    void zonesMapToStates();
    void readAfreshEachTime();
};

void TestThermal::zonesMapToStates_data()
{
    QTest::addColumn<QList<Zone>>("zones");
    QTest::addColumn<ThermalState>("expected");
    const QList<QByteArray> laptop = {"passive:85000", "critical:105000"};
    QTest::newRow("no zones") << QList<Zone>{} << ThermalState::unknown;
    QTest::newRow("unreadable temperature") << QList<Zone>{{"", laptop}} << ThermalState::unknown;
    QTest::newRow("garbage temperature") << QList<Zone>{{"hot\n", laptop}} << ThermalState::unknown;
    QTest::newRow("no trip points") << QList<Zone>{{"45000\n", {}}} << ThermalState::unknown;
    // Trip points at or below zero count as switched off. Taken literally, 45000 would be above
    // both and the zone would read as critical.
    QTest::newRow("only disabled trip points") << QList<Zone>{{"45000\n", {"passive:0", "critical:-273000"}}}
                                               << ThermalState::unknown;
    QTest::newRow("cool") << QList<Zone>{{"45000\n", laptop}} << ThermalState::nominal;
    // At 76000 the zone is 9000 short of its passive trip and already fair, while 45000 in the row
    // before, 40000 short, is nominal.
    QTest::newRow("near throttling") << QList<Zone>{{"76000\n", laptop}} << ThermalState::fair;
    // The active trip at 55000 has been passed, but a running fan only raises the state to fair.
    QTest::newRow("fan running") << QList<Zone>{{"60000\n", {"active:55000", "critical:105000"}}}
                                 << ThermalState::fair;
    // Reaching a trip point exactly is enough: 85000 against 85000.
    QTest::newRow("throttling") << QList<Zone>{{"85000\n", laptop}} << ThermalState::serious;
    // A hot trip ranks as critical too: 96000 is past 95000 but still below the critical trip at
    // 105000.
    QTest::newRow("hot trip") << QList<Zone>{{"96000\n", {"hot:95000", "critical:105000"}}} << ThermalState::critical;
    QTest::newRow("critical trip") << QList<Zone>{{"106000\n", laptop}} << ThermalState::critical;
    // The zones read nominal, serious (90000 is past 85000) and unreadable. The serious one wins,
    // and the unreadable one does not turn the result to unknown.
    QTest::newRow("hottest zone counts")
        << QList<Zone>{{"40000\n", laptop}, {"90000\n", laptop}, {"", laptop}} << ThermalState::serious;
    // 99000 has no trip point to be measured against, so it says nothing, and the 40000 zone
    // decides.
    QTest::newRow("unusable zone ignored") << QList<Zone>{{"99000\n", {}}, {"40000\n", laptop}}
                                           << ThermalState::nominal;
}

void TestThermal::zonesMapToStates()
{
    QFETCH(QList<Zone>, zones);
    QFETCH(ThermalState, expected);
    test::ScratchDir dir;
    // Something that is no zone lies beside them, as on the real tree.
    QVERIFY(test::writeFile(dir.file("cooling_device0/cur_state"), "3\n"));
    for (int z = 0; z < zones.size(); ++z) {
        const QString zone = dir.file(QStringLiteral("thermal_zone%1").arg(z));
        QDir().mkpath(zone);
        QVERIFY(test::writeFile(zone + "/type", "x86_pkg_temp\n"));
        // An empty temperature means that the file is left out altogether, not that it is written
        // empty.
        if (!zones[z].temp.isEmpty())
            QVERIFY(test::writeFile(zone + "/temp", zones[z].temp));
        for (int t = 0; t < zones[z].trips.size(); ++t) {
            // Each trip must hold a colon, because parts[1] is read without a check. The minus
            // sign in "critical:-273000" stays with the number.
            const QList<QByteArray> parts = zones[z].trips[t].split(':');
            QVERIFY(test::writeFile(zone + QStringLiteral("/trip_point_%1_type").arg(t), parts[0] + "\n"));
            QVERIFY(test::writeFile(zone + QStringLiteral("/trip_point_%1_temp").arg(t), parts[1] + "\n"));
        }
    }
    QCOMPARE(SysfsThermalStateSource(dir.path()).current(), expected);
}

void TestThermal::readAfreshEachTime()
{
    test::ScratchDir dir;
    QVERIFY(test::writeFile(dir.file("thermal_zone0/trip_point_0_type"), "critical\n"));
    QVERIFY(test::writeFile(dir.file("thermal_zone0/trip_point_0_temp"), "100000\n"));
    QVERIFY(test::writeFile(dir.file("thermal_zone0/temp"), "30000\n"));
    // One source serves the next three reads, so a value cached at construction or at the first
    // read would fail.
    SysfsThermalStateSource source(dir.path());
    QCOMPARE(source.current(), ThermalState::nominal);
    QVERIFY(test::writeFile(dir.file("thermal_zone0/temp"), "101000\n"));
    QCOMPARE(source.current(), ThermalState::critical);
    // Once the temperature is gone the state becomes unknown; the critical reading from before
    // must not linger.
    QVERIFY(QFile::remove(dir.file("thermal_zone0/temp")));
    QCOMPARE(source.current(), ThermalState::unknown);
    // A root directory that does not exist is reported as unknown too, like a tree without zones.
    QCOMPARE(SysfsThermalStateSource(dir.file("missing")).current(), ThermalState::unknown);
}

QTEST_GUILESS_MAIN(TestThermal)
#include "tst_thermal.moc"
