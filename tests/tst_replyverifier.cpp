// ReplyVerifier: each reason to refuse a reply as one row against real Ed25519 keys; and the
// record of accepted issue times in a real state directory.
#include "acceptedreplies.h"
#include "replysignedtext.h"
#include "replyverifier.h"
#include "signingkey.h"
#include "update.h"
#include "updatereplyreader.h"

#include <QtTest>

#include <functional>

namespace {

// The query named by every signed reply; a reply signed for any other text is refused with
// ReplyForAnotherQuery.
const QByteArray query = "<s><update><component project='vorn' name='core' type='app' "
                         "version='1.0' /></update></s>";
constexpr qint64 issued = 1797150236;
// Two days: 2 * 24 * 60 * 60 = 172800 seconds from issue to expiry.
constexpr qint64 validity = 2 * 24 * 60 * 60;
// How many seconds a reply may be older than the newest accepted time and still pass, as the
// margin rows show.
constexpr qint64 margin = ReplyVerifier::ReplicaClockMarginSeconds;

// The integrity fields are fixed, so only the name and link differ between offers.
Update offer(const std::string &name, const std::string &link)
{
    Update::Integrity integrity;
    integrity.hasSize = true;
    integrity.size = 4096;
    integrity.sha256 = std::string(64, 'a');
    integrity.signature = "c2ln";
    return Update("vorn", name, "app", "2.0", "", "", "", "", "", "", link, false, 0, integrity);
}

// A reply as the updater reads it: what was signed, and what arrived.
struct Reply
{
    UpdateReplyReader::Signature signature;
    std::vector<Update> offered;
};

// Builds a reply as the server signs it: the signed text covers the query digest, the issue and
// expiry times and every offer in order, and its signature goes into the block together with the
// public key that should verify it.
Reply signedReply(const SigningKey &key, const QByteArray &forQuery = query,
                  qint64 issued = ::issued)
{
    Reply reply;
    reply.offered = {offer("core", "http://p/core.zip"), offer("chat", "http://p/chat.zip")};
    reply.signature.present = true;
    reply.signature.key = key.publicKey().toLatin1();
    reply.signature.query = ReplySignedText::queryDigest(forQuery);
    // The times travel as decimal text, so a row can change their spelling without changing their
    // value.
    reply.signature.issued = QByteArray::number(issued);
    reply.signature.expires = QByteArray::number(issued + validity);
    ReplySignedText text(reply.signature.query, issued, issued + validity);
    for (const Update &update : reply.offered)
        text.addOffer(update);
    reply.signature.signature = key.sign(text.text());
    return reply;
}

using Change = std::function<void(Reply &)>;

} // namespace

// Lets a Change and an optional time serve as QTest column types.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestReplyVerifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verifies_data();
    void verifies();
    void aClockAheadLocksNothingOut();
    void keepsTheNewestAcceptedTime();
    void refusesAnUnreadableRecord();

private:
    SigningKey key;
    SigningKey otherKey;
};

// Two fresh key pairs for each run: key is trusted, and otherKey is never given to the verifier.
void TestReplyVerifier::initTestCase()
{
    QString error;
    QVERIFY2(key.generate(error), qPrintable(error));
    QVERIFY2(otherKey.generate(error), qPrintable(error));
}

void TestReplyVerifier::verifies_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<std::optional<qint64>>("newestAccepted");
    QTest::addColumn<int>("kind");

    const Change none = [](Reply &) {
    };
    // No accepted time on record.
    const std::optional<qint64> never;
    // One minute after issue, well within the validity.
    const qint64 soon = issued + 60;
    QTest::newRow("valid") << none << soon << never << int(Outcome::Success);
    QTest::newRow("unsigned") << Change([](Reply &reply) {
        reply.signature = UpdateReplyReader::Signature();
    }) << soon << never << int(Outcome::ReplyUnsigned);
    // A fully valid reply, but signed with otherKey, which the verifier does not hold.
    QTest::newRow("signed by an unknown key")
        << Change([this](Reply &reply) { reply = signedReply(otherKey); }) << soon << never
        << int(Outcome::ReplyKeyUnknown);
    // The block names the trusted key but carries otherKey's signature, so the key is known and
    // the signature fails.
    QTest::newRow("names the known key, signed by another") << Change([this](Reply &reply) {
        reply.signature.signature = signedReply(otherKey).signature.signature;
    }) << soon << never << int(Outcome::ReplySignatureInvalid);
    // Changing anything the signature covers (a link, a delta, the order, the count or the expiry)
    // changes the signed text and fails verification.
    QTest::newRow("a link changed") << Change([](Reply &reply) {
        reply.offered[1] = offer("chat", "http://elsewhere/chat.zip");
    }) << soon << never << int(Outcome::ReplySignatureInvalid);
    QTest::newRow("a delta's link changed") << Change([](Reply &reply) {
        Update::Delta delta;
        delta.fromVersion = "1.0";
        delta.link = "http://elsewhere/core-2.0-from-1.0.zip";
        reply.offered[0].setDeltas({delta});
    }) << soon << never << int(Outcome::ReplySignatureInvalid);
    QTest::newRow("offers reordered")
        << Change([](Reply &reply) { std::swap(reply.offered[0], reply.offered[1]); }) << soon
        << never << int(Outcome::ReplySignatureInvalid);
    QTest::newRow("an offer dropped") << Change([](Reply &reply) { reply.offered.pop_back(); })
                                      << soon << never << int(Outcome::ReplySignatureInvalid);
    QTest::newRow("expiry moved") << Change([](Reply &reply) {
        reply.signature.expires = QByteArray::number(issued + 2 * validity);
    }) << soon << never << int(Outcome::ReplySignatureInvalid);
    // A leading + keeps the same number, yet the reply is refused, so only plain decimal time text
    // is taken.
    QTest::newRow("issue time not decimal")
        << Change([](Reply &reply) { reply.signature.issued = "+" + reply.signature.issued; })
        << soon << never << int(Outcome::ReplySignatureInvalid);
    QTest::newRow("signature not base64")
        << Change([](Reply &reply) { reply.signature.signature = "not a signature"; }) << soon
        << never << int(Outcome::ReplySignatureInvalid);
    // A single trailing blank is enough to change the query digest.
    QTest::newRow("answers another query")
        << Change([this](Reply &reply) { reply = signedReply(key, query + " "); }) << soon << never
        << int(Outcome::ReplyForAnotherQuery);
    // Expiry is exclusive: at issued + validity - 1 the reply passes, and at issued + validity =
    // 1797323036 it has expired.
    QTest::newRow("a second before its expiry")
        << none << issued + validity - 1 << never << int(Outcome::Success);
    QTest::newRow("expired") << none << issued + validity << never << int(Outcome::ReplyExpired);
    // A reply may be at most margin seconds older than the newest accepted time: a newest time of
    // issued + margin passes, and issued + margin + 1 is outdated.
    QTest::newRow("older than accepted, past the margin")
        << none << soon << std::optional<qint64>(issued + margin + 1)
        << int(Outcome::ReplyOutdated);
    QTest::newRow("older than accepted, within the margin")
        << none << soon << std::optional<qint64>(issued + margin) << int(Outcome::Success);
    QTest::newRow("newer than accepted")
        << none << soon << std::optional<qint64>(issued - 1) << int(Outcome::Success);
}

void TestReplyVerifier::verifies()
{
    QFETCH(Change, change);
    QFETCH(qint64, now);
    QFETCH(std::optional<qint64>, newestAccepted);
    QFETCH(int, kind);

    Reply reply = signedReply(key);
    change(reply);
    // The unparsable first entry shows that one bad key in the list does not stop the good one
    // from verifying.
    const ReplyVerifier verifier({QStringLiteral("not a key"), key.publicKey()});
    const Outcome outcome =
        verifier.verify(query, reply.signature, reply.offered, now, newestAccepted);
    QCOMPARE(int(outcome.kind), kind);
    // For an unknown key, outcome.file carries the public key the reply named.
    if (outcome.kind == Outcome::ReplyKeyUnknown)
        QCOMPARE(outcome.file, otherKey.publicKey());
    // Here now and the expiry both equal issued + validity, and the reason carries that instant as
    // fixed UTC text.
    if (outcome.kind == Outcome::ReplyExpired)
        QCOMPARE(outcome.reason, QStringLiteral("2026-12-15T08:23:56Z"));
}

// A reply signed a year ahead by a server whose clock was wrong is taken, but what later replies
// are measured against stays near the local clock, so once the server's clock is right again its
// replies are taken too.
void TestReplyVerifier::aClockAheadLocksNothingOut()
{
    const qint64 yearAhead = issued + 365 * 24 * 60 * 60;
    const Reply ahead = signedReply(key, query, yearAhead);
    const ReplyVerifier verifier({key.publicKey()});
    QVERIFY(
        verifier.verify(query, ahead.signature, ahead.offered, issued, std::nullopt).succeeded());
    // The time kept is the reply's issue time, capped at now + margin: the year-ahead time is cut
    // to issued + margin.
    const qint64 kept = ReplyVerifier::acceptedTimeOf(ahead.signature, issued);
    QCOMPARE(kept, issued + margin);

    const Reply later = signedReply(key, query, issued + 60);
    // This reply was issued at issued + 60, while kept = issued + margin exceeds it by margin -
    // 60, which is within the margin, so it passes; its own kept time is not capped.
    QVERIFY(verifier.verify(query, later.signature, later.offered, issued + 60, kept).succeeded());
    QCOMPARE(ReplyVerifier::acceptedTimeOf(later.signature, issued + 60), issued + 60);
}

void TestReplyVerifier::keepsTheNewestAcceptedTime()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The state directory does not exist yet; load() still succeeds, with nothing recorded.
    const QString state = root.filePath("state/vornupdater");
    AcceptedReplies first(state);
    QVERIFY(first.load().succeeded());
    QVERIFY(!first.newest("update.vornim.com"));
    QVERIFY(first.record("update.vornim.com", 2000).succeeded());
    QVERIFY(first.record("other.example", 5000).succeeded());
    // A lower time for the same host does not replace the higher one already recorded.
    QVERIFY(first.record("update.vornim.com", 1500).succeeded());

    AcceptedReplies again(state);
    QVERIFY(again.load().succeeded());
    QCOMPARE(again.newest("update.vornim.com"), std::optional<qint64>(2000));
    QCOMPARE(again.newest("other.example"), std::optional<qint64>(5000));
    // The state directory must not be readable by group or others.
    QCOMPARE(QFileInfo(state).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
}

// A record that is not one is named, not taken as "nothing accepted", which would let an old
// reply in.
void TestReplyVerifier::refusesAnUnreadableRecord()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    QFile file(state.filePath("accepted-replies"));
    // load() refuses this space-separated line with StateUnusable and names the file it read.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("update.vornim.com 2000\n") > 0);
    file.close();
    AcceptedReplies accepted(state.path());
    const Outcome outcome = accepted.load();
    QCOMPARE(outcome.kind, Outcome::StateUnusable);
    QCOMPARE(outcome.file, file.fileName());
    QVERIFY(!outcome.reason.isEmpty());
}

QTEST_GUILESS_MAIN(TestReplyVerifier)
#include "tst_replyverifier.moc"
