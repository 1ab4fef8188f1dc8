#include <QTest>
class Pending : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(Pending)
#include "tst_modelstore.moc"
