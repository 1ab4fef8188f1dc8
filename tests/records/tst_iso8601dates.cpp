// The hub coder's points in time: RFC 3339 text in whole seconds.
#include "MobileModels.h"

#include <QtTest>

#include <cmath>

using namespace brivel;

// QtTest pairs a test slot with the slot of the same name plus _data: the data slot fills a table
// and the test slot runs once for each row. Reading is pinned for accepted and refused text, while
// writing starts from numbers, so rounding can be checked as well.
class TestIso8601Dates : public QObject {
    Q_OBJECT

private slots:
    void iso8601Reading_data();
    void iso8601Reading();
    void iso8601Writing_data();
    void iso8601Writing();
};

void TestIso8601Dates::iso8601Reading_data()
{
    QTest::addColumn<QString>("text");
    // Where valid is false the reader must give no value at all; unixSeconds is then a filler 0
    // that the test does not compare.
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("unixSeconds");
    QTest::newRow("Z") << "2001-01-01T00:00:00Z" << true << qint64(978307200);
    QTest::newRow("lower-case t and z") << "2001-01-01t00:00:00z" << true << qint64(978307200);
    // 08:00 in a zone eight hours ahead is midnight UTC, so the offset is subtracted; the next row
    // adds 4:30 to 19:30 and lands on the same second.
    QTest::newRow("positive offset") << "2001-01-01T08:00:00+08:00" << true << qint64(978307200);
    QTest::newRow("negative offset") << "2000-12-31T19:30:00-04:30" << true << qint64(978307200);
    QTest::newRow("leap day") << "2024-02-29T12:00:00Z" << true << qint64(1709208000);
    QTest::newRow("before 1970") << "1969-12-31T23:59:59Z" << true << qint64(-1);
    QTest::newRow("fractional seconds") << "2001-01-01T00:00:00.5Z" << false << qint64(0);
    QTest::newRow("fraction with offset") << "2001-01-01T00:00:00.000+00:00" << false << qint64(0);
    QTest::newRow("no zone") << "2001-01-01T00:00:00" << false << qint64(0);
    QTest::newRow("space separator") << "2001-01-01 00:00:00Z" << false << qint64(0);
    QTest::newRow("date only") << "2001-01-01" << false << qint64(0);
    QTest::newRow("offset without colon") << "2001-01-01T00:00:00+0000" << false << qint64(0);
    QTest::newRow("month 13") << "2001-13-01T00:00:00Z" << false << qint64(0);
    QTest::newRow("february 30") << "2001-02-30T00:00:00Z" << false << qint64(0);
    QTest::newRow("hour 24") << "2001-01-01T24:00:00Z" << false << qint64(0);
    QTest::newRow("second 60") << "2001-01-01T00:00:60Z" << false << qint64(0);
    QTest::newRow("offset hour 24") << "2001-01-01T00:00:00+24:00" << false << qint64(0);
    // Every four-digit year reads; a point that lies before year 1 or after
    // year 9999 once in UTC becomes the nearest one that can be written back.
    QTest::newRow("year 0") << "0000-01-01T00:00:00Z" << true << qint64(-62135596800);
    QTest::newRow("last hour of year 0") << "0000-12-31T23:00:00Z" << true << qint64(-62135596800);
    QTest::newRow("year 0 is a leap year") << "0000-02-29T00:00:00Z" << true << qint64(-62135596800);
    // 23:00 two hours behind UTC is 01:00 on the first day of year 1, so the limit applies to the
    // UTC time and not to the written year: -62135596800 + 3600 = -62135593200.
    QTest::newRow("year 0 with a zone into year 1") << "0000-12-31T23:00:00-02:00" << true << qint64(-62135593200);
    // The limit does not excuse a day that does not exist: year 0 is a leap year, so its February
    // ends on the 29th.
    QTest::newRow("february 30 of year 0") << "0000-02-30T00:00:00Z" << false << qint64(0);
    QTest::newRow("before year 1 in UTC") << "0001-01-01T00:00:00+01:00" << true << qint64(-62135596800);
    QTest::newRow("after year 9999 in UTC") << "9999-12-31T23:59:59-01:00" << true << qint64(253402300799);
    QTest::newRow("after year 9999 by a whole zone") << "9999-12-31T23:59:59-23:59" << true << qint64(253402300799);
    // This row and the next lie exactly on the two limits once converted, so an off-by-one in the
    // range check would show here.
    QTest::newRow("first second of year 1 in UTC")
        << "0001-01-01T01:00:00+01:00" << true << qint64(-62135596800);
    QTest::newRow("last second of year 9999 in UTC")
        << "9999-12-31T22:59:59-01:00" << true << qint64(253402300799);
    // U+0661 is a decimal digit to Unicode-aware checks such as QChar::isDigit, so the reader has
    // to accept ASCII digits only.
    QTest::newRow("arabic-indic digit") << QStringLiteral("200\u0661-01-01T00:00:00Z") << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
}

void TestIso8601Dates::iso8601Reading()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, unixSeconds);
    const std::optional<Date> date = json::dateFromIso8601(text);
    QCOMPARE(date.has_value(), valid);
    if (valid) {
        QCOMPARE(date->unixSeconds(), double(unixSeconds));
        // Whatever is read can be written back.
        QCOMPARE(json::dateFromIso8601(json::iso8601Text(*date)), date);
    }
}

void TestIso8601Dates::iso8601Writing_data()
{
    QTest::addColumn<double>("unixSeconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("reference") << 978307200.0 << "2001-01-01T00:00:00Z";
    QTest::newRow("fraction dropped") << 978307200.999 << "2001-01-01T00:00:00Z";
    // Rounding toward zero would give the first second of 1970 here; flooring takes -0.5 to -1,
    // the second before it.
    QTest::newRow("before 1970, fraction floors") << -0.5 << "1969-12-31T23:59:59Z";
    QTest::newRow("2026") << 1767323045.0 << "2026-01-02T03:04:05Z";
}

void TestIso8601Dates::iso8601Writing()
{
    QFETCH(double, unixSeconds);
    QFETCH(QString, text);
    QCOMPARE(json::iso8601Text(Date::fromUnixSeconds(unixSeconds)), text);
    // Dereferencing without a check relies on every text in the table being readable. The fraction
    // is gone for good: 978307200.999 comes back as 978307200.
    QCOMPARE(json::dateFromIso8601(text)->unixSeconds(), std::floor(unixSeconds));
}

QTEST_GUILESS_MAIN(TestIso8601Dates)
#include "tst_iso8601dates.moc"
