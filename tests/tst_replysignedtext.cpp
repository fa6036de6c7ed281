// ReplySignedText, the statement about a reply that the update server signs and the updater
// verifies: its exact bytes, the escapes that keep a value in its field, and the reply order.
#include "replysignedtext.h"
#include "update.h"

#include <QtTest>

namespace {

// A fixed lower-case hex query digest; text() is given it upper-cased and must print it in lower
// case, as head shows.
const QByteArray digest = "10c6c704839f47730bb7e615f1ca5d780d6d002b692a73cb4dfaf93fe1b31c0e";
// The start of every expected text: a first line, then query, issued and expires lines, each as
// name, tab, value, newline.
const QByteArray head =
    "vorn-update-reply\t1\nquery\t" + digest + "\nissued\t1797150236\nexpires\t1797323036\n";

// The defaults give a published size of 1048576, a sha256 "AB12" that text() prints lower-cased as
// ab12, and a signature "c2ln" printed as is.
Update offer(const std::string &name, const std::string &version, const std::string &link,
             bool hasSize = true, const std::string &sha256 = "AB12",
             const std::string &signature = "c2ln")
{
    Update::Integrity integrity;
    integrity.hasSize = hasSize;
    // Without a published size the size stays 0 yet prints as an empty field, as the "size not
    // published" row shows.
    integrity.size = hasSize ? 1048576 : 0;
    integrity.sha256 = sha256;
    integrity.signature = signature;
    return Update("vorn", name, "app", version, "described", "(c)", "author", "web", "mail",
                  "changes", link, false, 0, integrity);
}

Update withDeltas(Update update, const std::vector<Update::Delta> &deltas)
{
    update.setDeltas(deltas);
    return update;
}

Update::Delta delta(const std::string &from, const std::string &link, bool hasSize = true)
{
    Update::Delta result;
    result.fromVersion = from;
    result.link = link;
    result.integrity.hasSize = hasSize;
    result.integrity.size = hasSize ? 4096 : 0;
    // A delta without a size also gets an empty sha256 and signature, so all three fields print
    // empty.
    result.integrity.sha256 = hasSize ? "CD34" : "";
    result.integrity.signature = hasSize ? "ZGVs" : "";
    return result;
}

} // namespace

// Lets a vector of updates serve as a QTest column type.
Q_DECLARE_METATYPE(std::vector<Update>)

class TestReplySignedText : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void escapedValuesNeverMeet();
};

void TestReplySignedText::text_data()
{
    QTest::addColumn<std::vector<Update>>("offers");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no offers") << std::vector<Update>() << head;
    QTest::newRow("one offer, digest in lower case")
        << std::vector<Update>{offer("core", "2.0", "http://p/core-2.0.zip")}
        << head + "offer\tvorn\tcore\tapp\t2.0\thttp://p/core-2.0.zip\t1048576\tab12\tc2ln\n";
    QTest::newRow("size not published")
        << std::vector<Update>{offer("core", "2.0", "l", false, "", "")}
        << head + "offer\tvorn\tcore\tapp\t2.0\tl\t\t\t\n";
    // Tab becomes \t, line feed \n and carriage return \r, and a backslash is doubled, so no raw
    // separator stays inside a field.
    QTest::newRow("tab, line feed, return and backslash escaped")
        << std::vector<Update>{offer("co\tre", "2.0\nof", "a\\b\r")}
        << head + "offer\tvorn\tco\\tre\tapp\t2.0\\nof\ta\\\\b\\r\t1048576\tab12\tc2ln\n";
    // Offers print in the order they were added, and a repeated offer prints again rather than
    // being merged.
    QTest::newRow("reply order, a repeat kept")
        << std::vector<Update>{offer("emoticons", "1.1", "e"), offer("core", "2.0", "c"),
                               offer("emoticons", "1.1", "e")}
        << head + "offer\tvorn\temoticons\tapp\t1.1\te\t1048576\tab12\tc2ln\n" +
               "offer\tvorn\tcore\tapp\t2.0\tc\t1048576\tab12\tc2ln\n" +
               "offer\tvorn\temoticons\tapp\t1.1\te\t1048576\tab12\tc2ln\n";
    // Delta lines follow their offer; their sha256 is lowered too (CD34 to cd34) while the
    // signature keeps its case, and the tab in "1.8\t" is escaped.
    QTest::newRow("deltas after their offer, in reply order")
        << std::vector<Update>{withDeltas(offer("core", "2.0", "c"),
                                          {delta("1.9", "d19"), delta("1.8\t", "d18", false)}),
                               offer("emoticons", "1.1", "e")}
        << head + "offer\tvorn\tcore\tapp\t2.0\tc\t1048576\tab12\tc2ln\n" +
               "delta\t1.9\td19\t4096\tcd34\tZGVs\n" + "delta\t1.8\\t\td18\t\t\t\n" +
               "offer\tvorn\temoticons\tapp\t1.1\te\t1048576\tab12\tc2ln\n";
    // UTF-8 bytes pass through unescaped.
    QTest::newRow("UTF-8")
        << std::vector<Update>{offer("emotikony", "1.1 „nowe”", "l")}
        << head + "offer\tvorn\temotikony\tapp\t1.1 „nowe”\tl\t1048576\tab12\tc2ln\n";
}

void TestReplySignedText::text()
{
    QFETCH(std::vector<Update>, offers);
    QFETCH(QByteArray, expected);

    // The times match those in head; the digest is upper-cased to show that text() lowers it.
    ReplySignedText text(digest.toUpper(), 1797150236, 1797323036);
    for (const Update &update : offers)
        text.addOffer(update);
    QCOMPARE(text.text(), expected);
}

// Without the escapes a version ending in a tab and a link would read as another split.
void TestReplySignedText::escapedValuesNeverMeet()
{
    ReplySignedText first(digest, 1, 2);
    first.addOffer(offer("core", "2.0\t", "l"));
    ReplySignedText second(digest, 1, 2);
    second.addOffer(offer("core", "2.0", "\tl"));
    // Unescaped, "2.0"+tab then "l" and "2.0" then tab+"l" would both print 2.0, tab, tab, l;
    // escaped, the tab sits on different sides of the field separator.
    QVERIFY(first.text() != second.text());
    // queryDigest() returns 64 characters of lower-case hex text, not raw digest bytes.
    QCOMPARE(ReplySignedText::queryDigest("abc"),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

QTEST_GUILESS_MAIN(TestReplySignedText)
#include "tst_replysignedtext.moc"
