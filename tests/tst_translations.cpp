// The interface's catalogues: the program's texts and Qt's standard buttons in one language, as
// a real message box shows them.
#include "translations.h"

#include <QtTest>
#include <QtWidgets>

namespace {

struct Answered
{
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    QMap<QMessageBox::StandardButton, QString> texts;
};

// Shows the modal Abort/Retry box that a failed package brings up, through the same standard
// box the program's box handler opens, reads the texts of its two buttons and presses the one
// that the catalogue calls abortText.
Answered askAbortOrRetry(const QString &abortText)
{
    Answered answered;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        for (const auto button : {QMessageBox::Abort, QMessageBox::Retry})
            answered.texts[button] = box->button(button) ? box->button(button)->text() : QString();
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == abortText) {
                button->click();
                return;
            }
        }
        box->reject();
    });
    poll.start(10);
    answered.answer =
        QMessageBox::critical(nullptr, "Aktualizuj", "Błąd podczas instalowania paczki core",
                              QMessageBox::Abort | QMessageBox::Retry);
    return answered;
}

QString updateTitle()
{
    return QCoreApplication::translate("translation", "Update", "program update");
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void standardButtons_data();
    void standardButtons();
};

void TestTranslations::initTestCase()
{
    Q_INIT_RESOURCE(updater);
}

void TestTranslations::standardButtons_data()
{
    QTest::addColumn<bool>("qtCatalogueThere");
    QTest::addColumn<QString>("abort");
    QTest::addColumn<QString>("retry");

    QTest::newRow("Qt's Polish catalogue") << true << "Przerwij"
                                           << "Ponów";
    QTest::newRow("Qt's catalogues missing") << false << "Abort"
                                             << "Retry";
}

// With Qt's Polish catalogue installed the Abort/Retry box reads "Przerwij" and "Ponów", and its
// Polish "Przerwij" still answers Abort. Without Qt's catalogue the buttons stay English while
// the program's own texts are Polish all the same. Once the catalogues go, both are English.
void TestTranslations::standardButtons()
{
    QFETCH(bool, qtCatalogueThere);
    QFETCH(QString, abort);
    QFETCH(QString, retry);

    QTemporaryDir emptyFolder;
    QVERIFY(emptyFolder.isValid());
    {
        auto translations = qtCatalogueThere ? std::make_unique<Translations>()
                                             : std::make_unique<Translations>(emptyFolder.path());
        translations->install();
        QVERIFY(translations->programCatalogueInstalled());
        QCOMPARE(translations->qtCatalogueInstalled(), qtCatalogueThere);
        QCOMPARE(updateTitle(), QString("Aktualizuj"));

        const Answered answered = askAbortOrRetry(abort);
        QCOMPARE(answered.texts.value(QMessageBox::Abort), abort);
        QCOMPARE(answered.texts.value(QMessageBox::Retry), retry);
        QCOMPARE(answered.answer, QMessageBox::Abort);
    }
    QCOMPARE(updateTitle(), QString("Update"));
    const Answered answered = askAbortOrRetry("Abort");
    QCOMPARE(answered.texts.value(QMessageBox::Abort), QString("Abort"));
    QCOMPARE(answered.texts.value(QMessageBox::Retry), QString("Retry"));
}

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
