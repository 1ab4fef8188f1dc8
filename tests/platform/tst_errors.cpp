// What the owner is shown for an error: our own errors' fixed message, and
// for any other a generic Chinese text while its English words go to the log.
#include "Errors.h"

#include <QTest>

#include <new>
#include <stdexcept>

using namespace brivel;

namespace {

struct OwnError final : BrivelError {
    QString localizedDescription() const override { return QStringLiteral("我们自己的错误。"); }
};

} // namespace

class TestErrors : public QObject {
    Q_OBJECT
private slots:
    void ourErrorsKeepTheirMessage()
    {
        QCOMPARE(userFacingMessage(OwnError()), QStringLiteral("我们自己的错误。"));
    }

    void otherErrorsAreShownInChineseAndLogged()
    {
        QCOMPARE(unexpectedErrorText(), QStringLiteral("操作没有完成，出现了意外错误，请稍后重试。"));
        QTest::ignoreMessage(QtWarningMsg, "unexpected error: connection pool exhausted");
        QCOMPARE(userFacingMessage(std::runtime_error("connection pool exhausted")), unexpectedErrorText());
        QTest::ignoreMessage(QtWarningMsg, "unexpected error: std::bad_alloc");
        QCOMPARE(userFacingMessage(std::bad_alloc()), unexpectedErrorText());
    }
};

QTEST_GUILESS_MAIN(TestErrors)
#include "tst_errors.moc"
