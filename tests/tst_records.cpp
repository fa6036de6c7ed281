// The value records and their helpers.
#include "pathinstruction.h"
#include "request.h"
#include "result.h"
#include "update.h"
#include "util.h"

#include <QtTest>

// Has no GUI or event-loop needs, so QTEST_APPLESS_MAIN at the end runs it without building a
// QApplication.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void stringToUINT_data();
    void stringToUINT();
    void stringToUINTRejectsNull();
    void componentIdConcatenates();
    void updateKeepsFieldsInOrder();
    void resultListsWhatWasAdded();
    void pathInstructionKeepsFileAndPath();
};

// Each row gives the input text, whether stringToUINT() accepts it, and the value found in the
// output afterwards; QFETCH in stringToUINT() reads the columns by these names.
void TestRecords::stringToUINT_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<uint>("value");

    // Must equal the 777 that stringToUINT() seeds its output with, so a refused row proves the
    // output was left unwritten.
    const uint untouched = 777;
    QTest::newRow("decimal") << QByteArray("42") << true << 42u;
    QTest::newRow("hexadecimal") << QByteArray("0x1F") << true << 31u;
    QTest::newRow("upper-case hex prefix") << QByteArray("0X1f") << true << 31u;
    // A leading 0 selects base 8: 017 is 1*8 + 7 = 15.
    QTest::newRow("octal") << QByteArray("017") << true << 15u;
    // Leading blanks are skipped but trailing ones are not: "7 " is refused and the output keeps
    // 777.
    QTest::newRow("leading blank") << QByteArray(" 7") << true << 7u;
    QTest::newRow("trailing blank") << QByteArray("7 ") << false << untouched;
    QTest::newRow("trailing letters") << QByteArray("12abc") << false << untouched;
    // An empty string is accepted with 0 written, so acceptance does not require any digit.
    QTest::newRow("empty") << QByteArray("") << true << 0u;
    // A minus sign wraps modulo 2^32: -1 gives 4294967295, and -5 gives 4294967296 - 5 =
    // 4294967291.
    QTest::newRow("minus one wraps") << QByteArray("-1") << true << 4294967295u;
    QTest::newRow("minus five wraps") << QByteArray("-5") << true << 4294967291u;
    QTest::newRow("plus sign") << QByteArray("+9") << true << 9u;
    QTest::newRow("largest") << QByteArray("4294967295") << true << 4294967295u;
    // Values past 32 bits clamp to 4294967295 instead of being refused or wrapping, even past the
    // 64-bit range.
    QTest::newRow("above 32 bits saturates") << QByteArray("99999999999") << true << 4294967295u;
    QTest::newRow("above 64 bits saturates")
        << QByteArray("999999999999999999999999") << true << 4294967295u;
}

void TestRecords::stringToUINT()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(uint, value);

    // Seeded with 777 so a row can tell an output that was never written from one that was.
    unsigned int parsed = 777;
    QCOMPARE(Util::stringToUINT(text.constData(), &parsed), accepted);
    QCOMPARE(parsed, value);
}

void TestRecords::stringToUINTRejectsNull()
{
    // A null pointer is refused, and the output keeps its prior 5.
    unsigned int parsed = 5;
    QVERIFY(!Util::stringToUINT(nullptr, &parsed));
    QCOMPARE(parsed, 5u);
}

void TestRecords::componentIdConcatenates()
{
    QCOMPARE(Util::generateComponentID("p", "n", "t"), std::string("pnt"));
    // Plain concatenation with no separator, so different splits of the same letters collide:
    // "ab"+"c" and "a"+"bc" both give "abc".
    QCOMPARE(Util::generateComponentID("ab", "c", ""), Util::generateComponentID("a", "bc", ""));
    QCOMPARE(Util::generateComponentID("", "", ""), std::string());
}

void TestRecords::updateKeepsFieldsInOrder()
{
    // Every field gets a distinct value, so a swapped pair anywhere among the thirteen constructor
    // arguments fails one of the checks below.
    const Update update("project", "name", "type", "version", "description", "copyrights", "author",
                        "webpage", "email", "changelog", "link", true, 1234u);
    QCOMPARE(update.getProject(), std::string("project"));
    QCOMPARE(update.getName(), std::string("name"));
    QCOMPARE(update.getType(), std::string("type"));
    QCOMPARE(update.getVersion(), std::string("version"));
    QCOMPARE(update.getDescription(), std::string("description"));
    QCOMPARE(update.getCopyrights(), std::string("copyrights"));
    QCOMPARE(update.getAuthor(), std::string("author"));
    QCOMPARE(update.getWebpage(), std::string("webpage"));
    QCOMPARE(update.getEmail(), std::string("email"));
    QCOMPARE(update.getChangelog(), std::string("changelog"));
    QCOMPARE(update.getLink(), std::string("link"));
    QVERIFY(update.isCritical());
    QCOMPARE(update.getTimestamp(), 1234u);
}

// The result refers to its request and lists addresses: nothing is copied, so the same update
// added twice is one record listed twice.
void TestRecords::resultListsWhatWasAdded()
{
    const Request request("vornim", "core", "app", "1.0");
    const Update first("vornim", "core", "app", "2.0", "", "", "", "", "", "", "", false, 0);
    const Update second("vornim", "core", "app", "2.1", "", "", "", "", "", "", "", false, 0);
    Result result(request);
    QVERIFY(result.getUpdates().empty());

    result.addUpdate(first);
    result.addUpdate(second);
    // Adding first again appends a second pointer to the same object; duplicates are not skipped.
    result.addUpdate(first);

    // An address comparison, so getRequest() must hand back the very object passed in, which
    // therefore has to outlive result.
    QCOMPARE(&result.getRequest(), &request);
    const std::vector<const Update *> expected{&first, &second, &first};
    QVERIFY(result.getUpdates() == expected);
}

void TestRecords::pathInstructionKeepsFileAndPath()
{
    const PathInstruction instruction("libchat.so", "lib/plugins");
    QCOMPARE(instruction.getFile(), std::string("libchat.so"));
    QCOMPARE(instruction.getPath(), std::string("lib/plugins"));
}

QTEST_APPLESS_MAIN(TestRecords)
#include "tst_records.moc"
