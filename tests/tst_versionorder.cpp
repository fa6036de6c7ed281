// The version order that the update server ranks updates by and that an updater with an update
// key refuses older updates by.
#include "versionorder.h"

#include <QtTest>

class TestVersionOrder : public QObject
{
    Q_OBJECT

private slots:
    void versionOrder_data();
    void versionOrder();
};

void TestVersionOrder::versionOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");

    QTest::newRow("equal") << "1.0"
                           << "1.0" << 0;
    QTest::newRow("missing parts count as 0") << "2"
                                              << "2.0.0" << 0;
    QTest::newRow("numeric, not textual") << "1.10"
                                          << "1.9" << 1;
    QTest::newRow("longer is newer") << "1.0.1"
                                     << "1.0" << 1;
    QTest::newRow("leading zeros") << "01.002"
                                   << "1.2" << 0;
    QTest::newRow("numbers beyond 64 bits") << "100000000000000000000.1"
                                            << "99999999999999999999.9" << 1;
    QTest::newRow("pre-release below release") << "2.1rc1"
                                               << "2.1" << -1;
    QTest::newRow("pre-release above earlier release") << "2.1rc1"
                                                       << "2.0" << 1;
    QTest::newRow("suffixes as text") << "2.1rc2"
                                      << "2.1rc10" << 1;
    QTest::newRow("part without number below 0") << "2.beta"
                                                 << "2.0" << -1;
    QTest::newRow("empty below any number") << ""
                                            << "0.1" << -1;
    QTest::newRow("blanks around ignored") << " 1.0 "
                                           << "1.0" << 0;
}

void TestVersionOrder::versionOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const auto sign = [](int value) {
        return (value > 0) - (value < 0);
    };
    QCOMPARE(sign(VersionOrder::compare(a, b)), order);
    QCOMPARE(sign(VersionOrder::compare(b, a)), -order);
}

QTEST_APPLESS_MAIN(TestVersionOrder)
#include "tst_versionorder.moc"
