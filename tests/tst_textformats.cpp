// The components file and the update query, byte for byte.
#include "componentsfile.h"
#include "kvupdaterclient.h"

#include <QtTest>

#include <fstream>
#include <sstream>

namespace {

Component component(const std::string &project, const std::string &name, const std::string &type,
                    const std::string &version = "1.0", const std::string &description = "d")
{
    return Component(project, name, type, version, description, "c", "a", "w", "e");
}

std::string readFile(const QString &path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string saved(const ComponentsFile &file)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("components.xml");
    if (!file.save(path.toStdString()))
        return "<save failed>";
    return readFile(path);
}

} // namespace

class TestTextFormats : public QObject
{
    Q_OBJECT

private slots:
    void emptyRegistry();
    void componentWithEveryTextEmpty();
    void componentsInKeyOrderOnSharedLines();
    void valuesAreWrittenUnescaped();
    void firstComponentOfAnIdIsKept();
    void removeComponent();
    void saveIntoMissingDirectoryFails();
    void emptyQuery();
    void queryLeavesOutEmptyAttributes();
    void queryRequestWithEveryTextEmpty();
    void queryInKeyOrderKeepingFirstRequest();
};

void TestTextFormats::emptyRegistry()
{
    QCOMPARE(saved(ComponentsFile()), std::string("<components>\n</components>"));
}

void TestTextFormats::componentWithEveryTextEmpty()
{
    ComponentsFile file;
    file.addComponent(Component("", "", "", "", "", "", "", "", ""));
    QCOMPARE(saved(file), std::string("<components>\n"
                                      "<component project='' name='' type='' version=''>\n"
                                      "<description></description>\n"
                                      "<copyrights></copyrights>\n"
                                      "<author></author>\n"
                                      "<webpage></webpage>\n"
                                      "<email></email>\n"
                                      "</component></components>"));
}

void TestTextFormats::componentsInKeyOrderOnSharedLines()
{
    ComponentsFile file;
    // "\xc3\xa9" (a UTF-8 letter) sorts after every ASCII byte as unsigned bytes do.
    file.addComponent(component("\xc3\xa9", "x", ""));
    file.addComponent(component("b", "", ""));
    file.addComponent(component("a", "b", ""));
    QCOMPARE(saved(file),
             std::string("<components>\n"
                         "<component project='a' name='b' type='' version='1.0'>\n"
                         "<description>d</description>\n<copyrights>c</copyrights>\n"
                         "<author>a</author>\n<webpage>w</webpage>\n<email>e</email>\n"
                         "</component><component project='b' name='' type='' version='1.0'>\n"
                         "<description>d</description>\n<copyrights>c</copyrights>\n"
                         "<author>a</author>\n<webpage>w</webpage>\n<email>e</email>\n"
                         "</component><component project='\xc3\xa9' name='x' type='' "
                         "version='1.0'>\n"
                         "<description>d</description>\n<copyrights>c</copyrights>\n"
                         "<author>a</author>\n<webpage>w</webpage>\n<email>e</email>\n"
                         "</component></components>"));
}

void TestTextFormats::valuesAreWrittenUnescaped()
{
    ComponentsFile file;
    file.addComponent(component("it's", "<n>", "&", "1", "a < b & c"));
    const std::string text = saved(file);
    QVERIFY(text.find("<component project='it's' name='<n>' type='&' version='1'>\n") !=
            std::string::npos);
    QVERIFY(text.find("<description>a < b & c</description>") != std::string::npos);
}

void TestTextFormats::firstComponentOfAnIdIsKept()
{
    ComponentsFile file;
    file.addComponent(component("ab", "c", "", "1.0"));
    file.addComponent(component("a", "bc", "", "2.0"));
    file.addComponent(component("ab", "c", "", "3.0"));

    QCOMPARE(file.getComponents().size(), size_t(1));
    QCOMPARE(file.getComponents().at("abc").getProject(), std::string("ab"));
    QCOMPARE(file.getComponents().at("abc").getVersion(), std::string("1.0"));
    const std::string text = saved(file);
    QCOMPARE(text.find("<component "), text.rfind("<component "));
}

void TestTextFormats::removeComponent()
{
    ComponentsFile file;
    file.addComponent(component("p", "n", "t"));
    file.removeComponent("p", "n", "x");
    QCOMPARE(file.getComponents().size(), size_t(1));
    file.removeComponent("p", "n", "t");
    QVERIFY(file.getComponents().empty());
}

void TestTextFormats::saveIntoMissingDirectoryFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/components.xml");
    QVERIFY(!ComponentsFile().save(path.toStdString()));
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
}

void TestTextFormats::emptyQuery()
{
    QCOMPARE(KvUpdaterClient().getQuery(), std::string("<s><update></update></s>"));
}

void TestTextFormats::queryLeavesOutEmptyAttributes()
{
    KvUpdaterClient client;
    client.addRequest("p", "n", "", "1.0");
    QCOMPARE(client.getQuery(),
             std::string("<s><update><component project='p' name='n' version='1.0' />"
                         "</update></s>"));
}

void TestTextFormats::queryRequestWithEveryTextEmpty()
{
    KvUpdaterClient client;
    client.addRequest("", "", "", "");
    QCOMPARE(client.getQuery(), std::string("<s><update><component version='' /></update></s>"));
}

void TestTextFormats::queryInKeyOrderKeepingFirstRequest()
{
    ComponentsFile file;
    file.addComponent(component("vorn", "core", "app", "1.0"));
    file.addComponent(component("vorn", "gg", "plugin", "0.5"));
    file.addComponent(component("vorn", "\xc5\x82", "plugin", "0.1"));

    KvUpdaterClient client;
    client.addRequest("vorn", "gg", "plugin", "0.4");
    client.addRequest(file);

    QCOMPARE(client.getQuery(),
             std::string("<s><update>"
                         "<component project='vorn' name='core' type='app' version='1.0' />"
                         "<component project='vorn' name='gg' type='plugin' version='0.4' />"
                         "<component project='vorn' name='\xc5\x82' type='plugin' "
                         "version='0.1' />"
                         "</update></s>"));
}

QTEST_APPLESS_MAIN(TestTextFormats)
#include "tst_textformats.moc"
