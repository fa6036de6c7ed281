// The update server's reply read into updates: which "request" elements count and how each
// field is read.
#include "update.h"
#include "updatereplyreader.h"

#include <QtTest>

namespace {

// One line per update with every field, so that a table row states a whole record.
QStringList describe(const std::vector<Update> &updates)
{
    // Each update becomes one line of its eleven text fields, then "critical" or "normal", then
    // the timestamp, joined by '|'. An update with only the name "core" gives
    // "|core||||||||||normal|0". That is an empty project, the name, nine empty fields, "normal"
    // and 0.
    QStringList lines;
    for (const Update &update : updates) {
        const std::string fields[] = {
            update.getProject(),   update.getName(),        update.getType(),
            update.getVersion(),   update.getDescription(), update.getCopyrights(),
            update.getAuthor(),    update.getWebpage(),     update.getEmail(),
            update.getChangelog(), update.getLink(),
        };
        QStringList texts;
        for (const std::string &field : fields)
            texts << QString::fromStdString(field);
        // An absent or unaccepted critical element reads as "normal", and an absent or unreadable
        // timestamp reads as 0. The "no children" row shows both.
        texts << (update.isCritical() ? "critical" : "normal")
              << QString::number(update.getTimestamp());
        lines << texts.join('|');
    }
    return lines;
}

// "size|sha256|signature" of each update; a size that counts as not published shows as "-".
QStringList describeIntegrity(const std::vector<Update> &updates)
{
    QStringList lines;
    for (const Update &update : updates) {
        // hasSize separates an absent size from a published 0. The "size 0" row shows "0||" and an
        // absent one shows "-||".
        const QString size = update.hasSize() ? QString::number(update.getSize()) : "-";
        lines << size + '|' + QString::fromStdString(update.getSha256()) + '|' +
                     QString::fromStdString(update.getSignature());
    }
    return lines;
}

// The children and the name are pasted in as raw bytes. That lets a row put markup, markers or
// another request inside, as the nesting rows do with requestWith(requestWith(...)).
QByteArray requestWith(const QByteArray &children, const QByteArray &name = "core")
{
    return "<request name='" + name + "'>" + children + "</request>";
}

} // namespace

class TestUpdateReplyReader : public QObject
{
    Q_OBJECT

private slots:
    void updates_data();
    void updates();
    void integrity_data();
    void integrity();
    void deltas_data();
    void deltas();
    void refusals_data();
    void refusals();
};

void TestUpdateReplyReader::updates_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("expected");

    // The line of a request named "core" that has no child elements: every text is empty, it is
    // not critical, and its timestamp is 0. Several rows expect exactly this.
    const QString empty = "|core||||||||||normal|0";
    // The attribute "other" and the element "unknown" are ignored, and only the exact text "true"
    // makes the update critical.
    QTest::newRow("every field")
        << QByteArray("<updates><request project='vorn' name='core' type='app' other='x'>"
                      "<author>A</author><timestamp>1700000000</timestamp><version>2.1</version>"
                      "<description>D</description><copyrights>C</copyrights>"
                      "<webpage>W</webpage><email>E</email><changelog>L</changelog>"
                      "<link>http://host/core.zip</link><critical>true</critical>"
                      "<unknown>u</unknown></request></updates>")
        << QStringList{"vorn|core|app|2.1|D|C|A|W|E|L|http://host/core.zip|critical|1700000000"};
    QTest::newRow("no children") << "<u>" + requestWith("") + "</u>" << QStringList{empty};
    QTest::newRow("no request elements")
        << QByteArray("<updates><other/></updates>") << QStringList();
    // Each of the three markers makes its request yield no update, so the expected list is empty.
    QTest::newRow("latest") << "<u>" + requestWith("<latest/>") + "</u>" << QStringList();
    QTest::newRow("noSuchUpdate") << "<u>" + requestWith("<noSuchUpdate/>") + "</u>"
                                  << QStringList();
    QTest::newRow("noSuchComponent")
        << "<u>" + requestWith("<noSuchComponent>x</noSuchComponent>") + "</u>" << QStringList();
    // A marker among the direct children drops the request even after update data such as version
    // and link.
    QTest::newRow("latest beside update data")
        << "<u>" + requestWith("<version>2</version><link>l</link><latest/>") + "</u>"
        << QStringList();
    // Only a direct child counts as a marker. A <latest/> inside <version> leaves the request read
    // as a plain update with empty fields.
    QTest::newRow("marker deeper down is no marker")
        << "<u>" + requestWith("<version><latest/></version>") + "</u>" << QStringList{empty};
    QTest::newRow("marker name is case-sensitive")
        << "<u>" + requestWith("<Latest/>") + "</u>" << QStringList{empty};
    QTest::newRow("missing link") << "<u>" + requestWith("<version>3</version>") + "</u>"
                                  << QStringList{"|core||3||||||||normal|0"};
    // Of two version elements, the first one read is kept.
    QTest::newRow("first of repeated elements")
        << "<u>" + requestWith("<version>1</version><version>2</version>") + "</u>"
        << QStringList{"|core||1||||||||normal|0"};
    // The text of an element is the concatenation of all text inside it, nested markup included:
    // "a", "b", "c" give "abc".
    QTest::newRow("text of nested markup")
        << "<u>" + requestWith("<changelog>a<b>b</b>c</changelog>") + "</u>"
        << QStringList{"|core||||||||abc||normal|0"};
    // "True" and " true" both read as normal: the comparison is exact and nothing is trimmed.
    QTest::newRow("critical True")
        << "<u>" + requestWith("<critical>True</critical>") + "</u>" << QStringList{empty};
    QTest::newRow("critical with blank")
        << "<u>" + requestWith("<critical> true</critical>") + "</u>" << QStringList{empty};
    // None of these is a plain decimal number within 0..4294967295, so each reads as timestamp 0.
    // "99999999999" is past the range and "-1", "0x1F" and "1.5" are not plain digits.
    for (const char *text : {"12abc", "-1", "0x1F", "99999999999", "", "1.5"}) {
        QTest::addRow("timestamp \"%s\"", text)
            << "<u>" + requestWith("<timestamp>" + QByteArray(text) + "</timestamp>") + "</u>"
            << QStringList{empty};
    }
    // 4294967295 is 2^32-1, the largest timestamp kept as given.
    QTest::newRow("timestamp at the top of the range")
        << "<u>" + requestWith("<timestamp>4294967295</timestamp>") + "</u>"
        << QStringList{"|core||||||||||normal|4294967295"};
    // Requests are found at any depth and listed in document order. Request c holds d, and c comes
    // before d because c's start tag comes first.
    QTest::newRow("requests at any depth in document order")
        << "<r>" + requestWith("", "a") + "<g><h>" + requestWith("", "b") + "</h></g>" +
               requestWith(requestWith("", "d"), "c") + "</r>"
        << QStringList{"|a||||||||||normal|0", "|b||||||||||normal|0", "|c||||||||||normal|0",
                       "|d||||||||||normal|0"};
    // The outer request is dropped by its marker, yet the request nested inside it is still read.
    QTest::newRow("skipped request still holds a nested one")
        << "<r>" + requestWith("<latest/>" + requestWith("", "inner"), "outer") + "</r>"
        << QStringList{"|inner||||||||||normal|0"};
    QTest::newRow("non-ASCII text in UTF-8")
        << QByteArray("<u><request name='Wtyczka \xc5\x82\xc4\x85"
                      "cza'><changelog>\xe2\x80\x94 \xf0\x9f\x99\x82</changelog></request></u>")
        << QStringList{QString::fromUtf8("|Wtyczka \xc5\x82\xc4\x85"
                                         "cza||||||||\xe2\x80\x94 \xf0\x9f\x99\x82||normal|0")};
    // Project, name and type identify an update. The second "core" app is dropped and the first
    // one's version 2 is kept. The plugin type differs, so it counts as another update.
    QTest::newRow("an update listed again counts once, as first listed")
        << QByteArray("<u><request project='p' name='core' type='app'><version>2</version>"
                      "</request><request project='p' name='core' type='app'><version>3</version>"
                      "</request><request project='p' name='core' type='plugin'/></u>")
        << QStringList{"p|core|app|2||||||||normal|0", "p|core|plugin|||||||||normal|0"};
    // Reading stops when the first root element closes, so the request named "late" in the bytes
    // after it never appears.
    QTest::newRow("bytes after the root element are not read")
        << "<u>" + requestWith("") + "</u><u>" + requestWith("", "late") + "</u>"
        << QStringList{empty};
    // The declared encoding is honoured: the byte after "caf" is read as Latin-1 and the name is
    // held as UTF-8.
    QTest::newRow("Latin-1 document stored as UTF-8")
        << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><u><request name='caf\xe9'/></u>")
        << QStringList{QString::fromUtf8("|caf\xc3\xa9||||||||||normal|0")};
}

// Both ways in must give the same updates: updatesFrom over the whole reply, and addData fed one
// byte per call.
void TestUpdateReplyReader::updates()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, expected);

    QCOMPARE(describe(UpdateReplyReader::updatesFrom(reply)), expected);
    // The same, arriving a byte at a time.
    UpdateReplyReader reading;
    // No byte may make the reader refuse a well-formed reply, and the last call must report
    // Complete.
    UpdateReplyReader::Progress progress = UpdateReplyReader::Progress::NeedsMore;
    for (qsizetype index = 0; index < reply.size(); ++index) {
        progress = reading.addData(reply.mid(index, 1));
        QVERIFY(progress != UpdateReplyReader::Progress::Refused);
    }
    // In the "bytes after the root element" row, Complete comes before the last bytes. The calls
    // after it must keep returning Complete for this to hold.
    QCOMPARE(progress, UpdateReplyReader::Progress::Complete);
    QCOMPARE(describe(reading.updates()), expected);
}

void TestUpdateReplyReader::integrity_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<QString>("expected");

    // 32 bytes in hex give a 64-character lower-case digest, and 64 bytes in base64 give the
    // signature text.
    const QByteArray digest = QByteArray(32, '\xab').toHex();
    const QByteArray signature = QByteArray(64, '\x5f').toBase64();
    // A request with none of the three elements: no size ("-"), and empty digest and signature.
    QTest::newRow("old-style request") << QByteArray("<version>2</version>") << "-||";
    QTest::newRow("all three") << "<size>1234</size><sha256>" + digest + "</sha256><signature>" +
                                      signature + "</signature>"
                               << QString("1234|" + digest + '|' + signature);
    // An upper-case digest is kept in lower case, so the line expects the lower-case form.
    QTest::newRow("digest in upper case is stored in lower case")
        << "<sha256>" + digest.toUpper() + "</sha256>" << QString("-|" + digest + '|');
    // Blanks and line breaks around each value are trimmed before it is read.
    QTest::newRow("blanks and line breaks around values")
        << "<size>\n  77 </size><sha256>\n" + digest + "\n</sha256><signature> " + signature +
               "\n</signature>"
        << QString("77|" + digest + '|' + signature);
    QTest::newRow("size 0") << QByteArray("<size>0</size>") << "0||";
    // 2^64-1 is the largest size read. 18446744073709551616 in the next list is one past it and is
    // not.
    QTest::newRow("largest size") << QByteArray("<size>18446744073709551615</size>")
                                  << "18446744073709551615||";
    // Each text fails as a plain unsigned decimal within 64 bits: overflow, trailing letters, a
    // sign, a hex prefix, a fraction, an inner blank, other characters, or nothing. Each leaves
    // the size unpublished.
    for (const char *text :
         {"18446744073709551616", "12abc", "-1", "+5", "0x10", "1.5", "1 000", "\xd9\xa3", ""}) {
        QTest::addRow("size \"%s\" counts as not published", text)
            << "<size>" + QByteArray(text) + "</size>"
            << "-||";
    }
    // Kept, so that the download refuses the package instead of skipping the check.
    QTest::newRow("malformed digest is kept")
        << QByteArray("<sha256>not a digest</sha256>") << "-|not a digest|";
    // A 63-digit digest is stored as given, like the malformed one above.
    QTest::newRow("short digest is kept")
        << "<sha256>" + digest.left(63) + "</sha256>" << QString("-|" + digest.left(63) + '|');
    QTest::newRow("malformed signature is kept")
        << QByteArray("<signature>%%%</signature>") << "-||%%%";
    // Of two size elements, the first one read wins.
    QTest::newRow("first of repeated elements")
        << QByteArray("<size>1</size><size>2</size>") << "1||";
}

// The children go into one request named "core" under a root <u>, so exactly one update is
// expected.
void TestUpdateReplyReader::integrity()
{
    QFETCH(QByteArray, children);
    QFETCH(QString, expected);

    QCOMPARE(
        describeIntegrity(UpdateReplyReader::updatesFrom("<u>" + requestWith(children) + "</u>")),
        QStringList{expected});
}

void TestUpdateReplyReader::deltas_data()
{
    QTest::addColumn<QByteArray>("deltas");
    QTest::addColumn<QStringList>("usable");
    QTest::addColumn<int>("offered");

    const QByteArray digest = QByteArray(32, '\xab').toHex();
    const QByteArray link = "http://packages.example.com/core-2.0-from-1.0.zip";
    // A delta element with its from attribute and raw children, as a request carries it.
    const auto delta = [&](const QByteArray &from, const QByteArray &children) {
        return "<delta from='" + from + "'>" + children + "</delta>";
    };
    // The full well-formed delta body: blanks around size and signature, and an upper-case digest,
    // to show trimming and lower-casing.
    const QByteArray whole = "<link>" + link + "</link><size> 40960 </size><sha256>" +
                             digest.toUpper() + "</sha256><signature> c2ln </signature>";
    // The line one usable delta from "1.0" yields, in the format deltas() builds: from, link,
    // size, digest, signature.
    const QString read = "1.0|" + link + "|40960|" + digest + "|c2ln";

    // Offered counts the deltas on the single offered update, and -1 means no update is offered at
    // all.
    QTest::newRow("none") << QByteArray() << QStringList() << 0;
    QTest::newRow("every element, values trimmed, digest in lower case")
        << delta("1.0", whole) << QStringList{read} << 1;
    QTest::newRow("without a signature")
        << delta("1.0", "<link>" + link + "</link><size>1</size><sha256>" + digest + "</sha256>")
        << QStringList{"1.0|" + link + "|1|" + digest + "|"} << 1;
    // replace(0, 3, ...) swaps the leading "1.0" for "0.9 beta". A blank inside a from-version is
    // accepted, unlike one at its end.
    QTest::newRow("two from different versions, in their order")
        << delta("1.0", whole) + delta("0.9 beta", whole)
        << QStringList{read, QString(read).replace(0, 3, "0.9 beta")} << 2;
    // The extra size and link after the complete set are ignored, so the first of each is kept.
    QTest::newRow("first of repeated elements")
        << delta("1.0", whole + "<size>5</size><link>http://other/x.zip</link>")
        << QStringList{read} << 1;
    // A marker beside a delta leaves no usable update and an empty offered list.
    QTest::newRow("beside a marker the request gives nothing")
        << delta("1.0", whole) + "<latest/>" << QStringList() << -1;
    // A delta inside another child element is not read as a delta, so nothing is offered.
    QTest::newRow("nested deeper is no delta")
        << "<more>" + delta("1.0", whole) + "</more>" << QStringList() << 0;
    // Each malformed delta is dropped and the update kept, with its well-formed deltas.
    const QByteArray noSize = "<link>" + link + "</link><sha256>" + digest + "</sha256>";
    const QByteArray noDigest = "<link>" + link + "</link><size>1</size>";
    const QByteArray noLink = "<size>1</size><sha256>" + digest + "</sha256>";
    const QList<std::pair<const char *, QByteArray>> malformed = {
        {"without a size", delta("0.9", noSize)},
        {"with a size that is no number", delta("0.9", noSize + "<size>12k</size>")},
        {"without a digest", delta("0.9", noDigest)},
        {"with a short digest",
         delta("0.9", noDigest + "<sha256>" + digest.left(63) + "</sha256>")},
        {"without a link", delta("0.9", noLink)},
        {"with a link to no archive", delta("0.9", noLink + "<link>http://h/core</link>")},
        {"with an https link", delta("0.9", noLink + "<link>https://h/c.zip</link>")},
        {"with a link without a server", delta("0.9", noLink + "<link>/c.zip</link>")},
        {"without a from-version", "<delta>" + whole + "</delta>"},
        {"with an empty from-version", delta("", whole)},
        {"with a blank at the end of its from-version", delta("0.9 ", whole)},
        {"with a non-ASCII from-version", delta("0.9\xc3\xa9", whole)},
        {"with a line break in its from-version", delta("0.9&#10;1", whole)},
        {"from the version it makes", delta("2.0", whole)},
        {"sharing its from-version with another", delta("0.9", whole) + delta("0.9", whole)},
    };
    // Each row puts one good delta from "1.0" first. Only that delta is usable, but the offered
    // update keeps all of them. The duplicate 0.9 row therefore offers 3: one good plus two
    // counted by "<delta".
    for (const auto &[name, deltas] : malformed) {
        QTest::addRow("%s", name) << delta("1.0", whole) + deltas << QStringList{read}
                                  << 1 + int(deltas.count("<delta"));
    }
}

// Which deltas an update can use, and that the reply's signature still covers every delta read.
void TestUpdateReplyReader::deltas()
{
    // The request's version is "2.0", which is why a delta from "2.0" in the malformed list counts
    // as from the version it makes.
    QFETCH(QByteArray, deltas);
    QFETCH(QStringList, usable);
    QFETCH(int, offered);

    UpdateReplyReader reading;
    QCOMPARE(reading.addData("<u>" + requestWith("<version>2.0</version>" + deltas) + "</u>"),
             UpdateReplyReader::Progress::Complete);
    // Each usable delta is rendered as "from|link|size|sha256|signature", with "-" for a size that
    // is not published.
    QStringList read;
    for (const Update &update : reading.updates()) {
        for (const Update::Delta &delta : update.getDeltas()) {
            const Update::Integrity &integrity = delta.integrity;
            read << QString::fromStdString(
                delta.fromVersion + '|' + delta.link + '|' +
                (integrity.hasSize ? std::to_string(integrity.size) : std::string("-")) + '|' +
                integrity.sha256 + '|' + integrity.signature);
        }
    }
    QCOMPARE(read, usable);
    // A negative count means the request gave no update, and the offered list must then be empty.
    if (offered < 0) {
        QVERIFY(reading.offered().empty());
        return;
    }
    // offered() holds the one update with every delta the reply listed, malformed ones included.
    // The usable deltas above are a filtered view of these.
    QCOMPARE(reading.offered().size(), size_t(1));
    QCOMPARE(int(reading.offered().front().getDeltas().size()), offered);
}

void TestUpdateReplyReader::refusals_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");

    // The depth limit itself: deep+1 nested elements are refused, and the final check below shows
    // deep levels are read.
    const int deep = UpdateReplyReader::MostDepth;
    QTest::newRow("nested deeper than the limit")
        << QByteArray("<a>").repeated(deep + 1) + QByteArray("</a>").repeated(deep + 1)
        << QString("nested more than %1 deep").arg(deep);
    // Only opening tags and no end: the refusal must come from depth alone, without the reply ever
    // closing.
    QTest::newRow("nested a hundred thousand deep")
        << QByteArray("<a>").repeated(100000) << QString("nested more than %1 deep").arg(deep);
    // One request past MostRequests is refused, and the error names the limit.
    QTest::newRow("more requests than the limit")
        << "<u>" + QByteArray("<request/>").repeated(UpdateReplyReader::MostRequests + 1) + "</u>"
        << QString("more than %1 requests").arg(UpdateReplyReader::MostRequests);
    // A mismatched end tag is a parse error, and the message names the line where it was found.
    QTest::newRow("not XML") << QByteArray("<html><body>502 Bad Gateway</html>")
                             << QString("line 1: ");
}

// A reply that no updater should spend time on is refused as soon as it shows itself, however
// much of it is still to come; one within the limits is read.
void TestUpdateReplyReader::refusals()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);

    UpdateReplyReader reading;

    // The whole reply goes in one call, which must already report Refused.
    QCOMPARE(reading.addData(reply), UpdateReplyReader::Progress::Refused);
    QVERIFY2(reading.errorString().contains(error), qPrintable(reading.errorString()));
    // Once refused, the reader stays refused whatever more arrives.
    QCOMPARE(reading.addData("</u>"), UpdateReplyReader::Progress::Refused);
    const int deep = UpdateReplyReader::MostDepth;
    // deep-1 wrapping elements plus the request make exactly deep levels, which is still read and
    // gives one update.
    QCOMPARE(UpdateReplyReader::updatesFrom(QByteArray("<a>").repeated(deep - 1) + requestWith("") +
                                            QByteArray("</a>").repeated(deep - 1))
                 .size(),
             size_t(1));
}

QTEST_GUILESS_MAIN(TestUpdateReplyReader)
#include "tst_updatereplyreader.moc"
