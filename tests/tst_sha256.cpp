// Sha256, the digest of a package as it is downloaded: published test vectors, data added in
// pieces, and a digest read while it goes on.
#include "sha256.h"

#include <QtTest>

class TestSha256 : public QObject
{
    Q_OBJECT

private slots:
    void digests_data();
    void digests();
    void goesOnAfterAResult();
};

void TestSha256::digests_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("piece");
    QTest::addColumn<QByteArray>("digest");

    QTest::newRow("empty") << QByteArray() << 1
                           << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b"
                                         "7852b855");
    QTest::newRow("abc") << QByteArray("abc") << 1
                         << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61"
                                       "f20015ad");
    QTest::newRow("a million a, in pieces of 4096")
        << QByteArray(1000000, 'a') << 4096
        << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void TestSha256::digests()
{
    QFETCH(QByteArray, data);
    QFETCH(int, piece);
    QFETCH(QByteArray, digest);

    Sha256 hash;
    for (qsizetype offset = 0; offset < data.size(); offset += piece)
        hash.addData(data.constData() + offset, qMin<qsizetype>(piece, data.size() - offset));

    QCOMPARE(hash.result().toHex(), digest);
}

void TestSha256::goesOnAfterAResult()
{
    Sha256 hash;
    hash.addData("ab", 2);
    QCOMPARE(hash.result(), QCryptographicHash::hash("ab", QCryptographicHash::Sha256));
    hash.addData("c", 1);
    QCOMPARE(hash.result().toHex(),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    hash.reset();
    QCOMPARE(hash.result(), QCryptographicHash::hash("", QCryptographicHash::Sha256));
}

QTEST_GUILESS_MAIN(TestSha256)
#include "tst_sha256.moc"
