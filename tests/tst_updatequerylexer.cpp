// The update query's one reading, every row through the server's strict policy and the updater's
// lenient one: the updater must count as asked every component that the server answers.
#include "kvupdaterclient.h"
#include "updatequerylexer.h"

#include <QtTest>

namespace {

// The strict policy's limit in this table.
constexpr std::size_t maxComponents = 3;

QString text(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Each component as "project|name|type|version", then the fault, if any, as "! fault".
QStringList described(const UpdateQueryLexer::Result &result)
{
    QStringList lines;
    for (const UpdateQueryLexer::Component &component : result.components)
        lines.append(text(component.project) + '|' + text(component.name) + '|' +
                     text(component.type) + '|' + text(component.version));
    switch (result.fault) {
    case UpdateQueryLexer::Fault::None:
        break;
    case UpdateQueryLexer::Fault::NoUpdateElement:
        lines.append("! no update element");
        break;
    case UpdateQueryLexer::Fault::MalformedComponent:
        lines.append("! malformed component");
        break;
    case UpdateQueryLexer::Fault::TooManyComponents:
        lines.append("! too many components");
        break;
    }
    return lines;
}

QByteArray query(const QByteArray &components)
{
    return "<s><update>" + components + "</update></s>";
}

} // namespace

class TestUpdateQueryLexer : public QObject
{
    Q_OBJECT

private slots:
    void bothPolicies_data();
    void bothPolicies();
    void requestsOfKeepRawBytes();
};

void TestUpdateQueryLexer::bothPolicies_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("strict");
    QTest::addColumn<QStringList>("lenient");

    KvUpdaterClient client;
    client.addRequest("vorn", "core", "app", "1.0");
    client.addRequest("", "", "", "");
    client.addRequest("vorn", "\xc5\x82<&\"", "plugin", "0.1");
    const QStringList written{"|||", "vorn|core|app|1.0", "vorn|\u0142<&\"|plugin|0.1"};
    QTest::newRow("as the messenger writes it, raw bytes and empty attributes")
        << QByteArray::fromStdString(client.getQuery()) << written << written;
    QTest::newRow("printed among other output")
        << QByteArray("Vorn starting\n<s><update><component name='core' version='2.0' />"
                      "</update></s>\nbye")
        << QStringList{"|core||2.0"} << QStringList{"|core||2.0"};
    QTest::newRow("double quotes, blanks, other attributes, open tag")
        << query("<component  name = \"core\" extra='x' version=\"2.0\" ></component>"
                 "<component/>")
        << QStringList({"|core||2.0", "|||"}) << QStringList({"|core||2.0", "|||"});
    QTest::newRow("other elements passed over")
        << query("<components name='x'/><note>a</note><component name='core' version='1'/>")
        << QStringList{"|core||1"} << QStringList{"|core||1"};
    QTest::newRow("a value runs to its own quote, markup inside included")
        << query("<component name='a\"</update>' version=\"'1\"/>")
        << QStringList{"|a\"</update>||'1"} << QStringList{"|a\"</update>||'1"};
    QTest::newRow("of an attribute named twice, the later counts")
        << query("<component name='a' name='b'/>") << QStringList{"|b||"} << QStringList{"|b||"};

    // The three readings that the two sides once disagreed on.
    QTest::newRow("the same component twice: asked once, for its first version")
        << query("<component name='a' version='1'/><component name='a' version='2'/>"
                 "<component name='a' type='t' version='3'/>")
        << QStringList({"|a||1", "|a|t|3"}) << QStringList({"|a||1", "|a|t|3"});
    QTest::newRow("a component after </update>: the updater counts what older servers answer")
        << QByteArray("<s><update><component name='a' version='1'/></update>"
                      "<component name='b' version='2'/></s>")
        << QStringList{"|a||1"} << QStringList({"|a||1", "|b||2"});
    QTest::newRow("a malformed second component: the server refuses the query")
        << query("<component name='a' version='1'/><component name=b/>"
                 "<component name='c' version='3'/>")
        << QStringList{"! malformed component"} << QStringList({"|a||1", "! malformed component"});

    QTest::newRow("nothing after the query's end")
        << QByteArray("<s><update><component name='a'/></s><component name='b'/></update></s>")
        << QStringList{"|a||"} << QStringList{"|a||"};
    QTest::newRow("more components than the server's limit")
        << query("<component name='a'/><component name='b'/><component name='c'/>"
                 "<component name='d'/>")
        << QStringList{"! too many components"} << QStringList({"|a||", "|b||", "|c||", "|d||"});
    QTest::newRow("repeats count towards the limit")
        << query("<component/><component/><component/><component/>")
        << QStringList{"! too many components"} << QStringList{"|||"};
    QTest::newRow("value without its closing quote")
        << QByteArray("<s><update><component name='a' version='1")
        << QStringList{"! malformed component"} << QStringList{"! malformed component"};
    QTest::newRow("a tag without its end")
        << QByteArray("<s><update><component name='a'") << QStringList{"! malformed component"}
        << QStringList{"! malformed component"};
    QTest::newRow("attribute name holding markup")
        << query("<component na<me='a'/>") << QStringList{"! malformed component"}
        << QStringList{"! malformed component"};
    QTest::newRow("attribute without a name")
        << query("<component ='a'/>") << QStringList{"! malformed component"}
        << QStringList{"! malformed component"};
    QTest::newRow("no update element")
        << QByteArray("<s><component name='a' version='1'/></s>")
        << QStringList{"! no update element"} << QStringList{"! no update element"};
    QTest::newRow("update element before the query's start")
        << QByteArray("<update><s><component name='a'/></s>") << QStringList{"! no update element"}
        << QStringList{"! no update element"};
    QTest::newRow("empty") << QByteArray() << QStringList{"! no update element"}
                           << QStringList{"! no update element"};
}

// The lenient reading keeps every component that the strict one answers, so that the updater
// never takes an answered offer for one it did not ask for.
void TestUpdateQueryLexer::bothPolicies()
{
    QFETCH(QByteArray, query);
    QFETCH(QStringList, strict);
    QFETCH(QStringList, lenient);

    const std::string_view bytes(query.constData(), std::size_t(query.size()));
    QCOMPARE(
        described(UpdateQueryLexer::read(bytes, UpdateQueryLexer::Policy::strict(maxComponents))),
        strict);
    QCOMPARE(described(UpdateQueryLexer::read(bytes, UpdateQueryLexer::Policy::lenient())),
             lenient);
}

// The updater compares the messenger's values with the reply's byte for byte.
void TestUpdateQueryLexer::requestsOfKeepRawBytes()
{
    const std::vector<Request> requests = UpdateQueryLexer::requestsOf(
        "<s><update><component project='p' name='caf\xe9' type='t' version='1\x01'/>"
        "<component name=x/></update></s>");
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests.front().getName(), std::string("caf\xe9"));
    QCOMPARE(requests.front().getVersion(), std::string("1\x01"));
    QCOMPARE(requests.front().getProject() + requests.front().getType(), std::string("pt"));
}

QTEST_APPLESS_MAIN(TestUpdateQueryLexer)
#include "tst_updatequerylexer.moc"
