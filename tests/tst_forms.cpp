// The compiled-in forms and the Polish catalogue: what each window is built from, and what the
// catalogue answers for the texts the updater looks up.
#include "formloader.h"
#include "polishcatalog.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Two link-styled buttons must carry exactly this style sheet. It is compared as a string, so its
// order and newlines matter.
const QString linkStyle = "border: 0px;\nbackground: transparent;\ncolor: blue;\n"
                          "text-decoration: underline;\ntext-align: left;";

} // namespace

// Each slot loads a compiled-in .ui form through FormLoader and inspects the widget tree it
// returns. The catalogue slots look texts up with QCoreApplication::translate while a
// PolishCatalog object is alive.
class TestForms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void window_data();
    void window();
    void widgets_data();
    void widgets();
    void catalogue_data();
    void catalogue();
    void translatedForms_data();
    void translatedForms();
};

void TestForms::initTestCase()
{
    // This registers the "updater" resource so that the ":/res/..." paths resolve. It must run
    // before any form or icon is loaded.
    Q_INIT_RESOURCE(updater);
}

void TestForms::window_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<QSizePolicy>("policy");

    // QWIDGETSIZE_MAX on both axes is Qt's "no maximum", and it is what a widget without limits
    // reports. fixedWidth uses Minimum horizontally and Preferred vertically.
    const QSize none(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSizePolicy fixedWidth(QSizePolicy::Minimum, QSizePolicy::Preferred);
    // The three progress windows pin their width to 450 with equal minimum and maximum widths, and
    // leave height unlimited. The summary window has no limits at all.
    QTest::newRow("changelog") << ":/res/Changelog.ui"
                               << "Updater_Changelog_MainWindow" << QSize(450, 218) << QSize(450, 0)
                               << QSize(450, QWIDGETSIZE_MAX) << fixedWidth;
    QTest::newRow("download") << ":/res/Download.ui"
                              << "Updater_Download_MainWindow" << QSize(450, 189) << QSize(450, 0)
                              << QSize(450, QWIDGETSIZE_MAX) << fixedWidth;
    QTest::newRow("install") << ":/res/Install.ui"
                             << "Updater_Install_MainWindow" << QSize(450, 158) << QSize(450, 0)
                             << QSize(450, QWIDGETSIZE_MAX) << fixedWidth;
    QTest::newRow("summary") << ":/res/Summary.ui"
                             << "Updater_Summary_MainWindow" << QSize(400, 222) << QSize(0, 0)
                             << none << QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Every window: its name (the translation context of its texts), title, icon, limits, and the
// icon label in its top row.
void TestForms::window()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(QSizePolicy, policy);

    // The unique_ptr owns the loaded window and deletes it at the end of each row. isWindow below
    // confirms it is a top-level widget.
    std::unique_ptr<QWidget> window(FormLoader::load(path));
    // The top level of each form is a plain QWidget, despite names ending in MainWindow. Its
    // object name is the context its texts are translated under, as the catalogue rows show.
    QCOMPARE(window->metaObject()->className(), "QWidget");
    QCOMPARE(window->objectName(), name);
    QVERIFY(window->isWindow());
    QCOMPARE(window->windowTitle(), QString("Update"));
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(window->size(), size);
    QCOMPARE(window->minimumSize(), minimum);
    QCOMPARE(window->maximumSize(), maximum);
    QCOMPARE(window->sizePolicy(), policy);
    QVERIFY(qobject_cast<QVBoxLayout *>(window->layout()));

    // The resource icon itself is checked first (64 by 64, with alpha). The label's pixmap is then
    // compared with it after both are converted to ARGB32_Premultiplied, so the result does not
    // depend on the format each image was loaded in.
    const QImage expectedIcon(":/res/icon.png");
    QCOMPARE(expectedIcon.size(), QSize(64, 64));
    QVERIFY(expectedIcon.hasAlphaChannel());
    auto *icon = window->findChild<QLabel *>("icon");
    QVERIFY(icon);
    QVERIFY(icon->text().isEmpty());
    QCOMPARE(icon->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             expectedIcon.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // A window is as narrow or as wide as its limits allow, whatever it is asked to be.
    window->show();
    // Worked example for a progress window: minimum and maximum width are both 450. So resize(200,
    // 100) gives qMax(200, 450) = 450, and resize(900, 700) gives qMin(900, 450) = 450. For the
    // summary window the width follows the request, 200 and then 900.
    window->resize(200, 100);
    QCOMPARE(window->width(), qMax(200, minimum.width()));
    window->resize(900, 700);
    QCOMPARE(window->width(), qMin(900, maximum.width()));
    // No window limits its height, so every row expects the requested 700.
    QCOMPARE(window->height(), 700);
}

// Each row names a form, a widget's object name, its class name, its English text and its own
// style sheet. The text column is only compared for labels and buttons, so it is empty for bars
// and text areas.
void TestForms::widgets_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("styleSheet");

    QTest::newRow("changelog heading") << ":/res/Changelog.ui"
                                       << "heading"
                                       << "QLabel"
                                       << "Vornim IM update"
                                       << "font-weight: bold;";
    // An empty styleSheet means the widget sets no style of its own. The comparison is exact, so
    // any style added to it fails the row.
    QTest::newRow("changelog question")
        << ":/res/Changelog.ui"
        << "question"
        << "QLabel"
        << "Vornim instant messenger update is available. Do you wish to download it now?"
        << "";
    QTest::newRow("view changelog") << ":/res/Changelog.ui"
                                    << "Updater_Changelog_ViewChangelog"
                                    << "QPushButton"
                                    << "Show changelog" << linkStyle;
    QTest::newRow("download now") << ":/res/Changelog.ui"
                                  << "Updater_Changelog_DownloadNow"
                                  << "QPushButton"
                                  << "Download now"
                                  << "";
    QTest::newRow("download later") << ":/res/Changelog.ui"
                                    << "Updater_Changelog_DownloadLater"
                                    << "QPushButton"
                                    << "Download later"
                                    << "";
    // For a QPlainTextEdit the text column goes unused. Its content is instead required to be
    // empty by toPlainText below.
    QTest::newRow("changelog details") << ":/res/Changelog.ui"
                                       << "Updater_Changelog_Details"
                                       << "QPlainTextEdit"
                                       << ""
                                       << "";
    QTest::newRow("download heading") << ":/res/Download.ui"
                                      << "heading"
                                      << "QLabel"
                                      << "Vornim IM update"
                                      << "font-weight: bold;";
    QTest::newRow("download text") << ":/res/Download.ui"
                                   << "Updater_Download_ProgressText"
                                   << "QLabel"
                                   << "Downloading..."
                                   << "";
    QTest::newRow("download bar") << ":/res/Download.ui"
                                  << "Updater_Download_Progress"
                                  << "QProgressBar"
                                  << ""
                                  << "";
    QTest::newRow("cancel") << ":/res/Download.ui"
                            << "Updater_Download_Cancel"
                            << "QPushButton"
                            << "Cancel"
                            << "";
    QTest::newRow("install heading") << ":/res/Install.ui"
                                     << "heading"
                                     << "QLabel"
                                     << "Vornim IM update"
                                     << "font-weight: bold;";
    QTest::newRow("install text") << ":/res/Install.ui"
                                  << "Updater_Install_ProgressText"
                                  << "QLabel"
                                  << "Installing..."
                                  << "";
    QTest::newRow("install bar") << ":/res/Install.ui"
                                 << "Updater_Install_Progress"
                                 << "QProgressBar"
                                 << ""
                                 << "";
    QTest::newRow("summary status") << ":/res/Summary.ui"
                                    << "Updater_Summary_Status"
                                    << "QLabel"
                                    << "Installation complete"
                                    << "font-weight: bold;";
    QTest::newRow("summary instruction")
        << ":/res/Summary.ui"
        << "Updater_Summary_Instruction"
        << "QLabel"
        << "To complete the update process please restart Vornim instant messenger."
        << "";
    QTest::newRow("view details") << ":/res/Summary.ui"
                                  << "Updater_Summary_ViewDetails"
                                  << "QPushButton"
                                  << "View details" << linkStyle;
    QTest::newRow("close") << ":/res/Summary.ui"
                           << "Updater_Summary_Restart"
                           << "QPushButton"
                           << "Close"
                           << "";
    QTest::newRow("summary details") << ":/res/Summary.ui"
                                     << "Updater_Summary_Details"
                                     << "QPlainTextEdit"
                                     << ""
                                     << "";
}

// The widgets of each form with their English texts and looks; labels wrap, text areas are
// read-only, bars run from 0 to 100 and start at 0.
void TestForms::widgets()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(QString, styleSheet);

    std::unique_ptr<QWidget> window(FormLoader::load(path));
    // findChild searches the whole tree by object name, so widgets inside nested layouts are found
    // too. A missing widget fails at QVERIFY before it is dereferenced.
    auto *widget = window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // className() is turned into a QString so that QCOMPARE compares text, not pointers.
    QCOMPARE(QString(widget->metaObject()->className()), className);
    QCOMPARE(widget->styleSheet(), styleSheet);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
        // Every label must wrap its words, except the ones whose name ends in ProgressText.
        QVERIFY(label->wordWrap() || name.endsWith("ProgressText"));
    }
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    if (auto *edit = qobject_cast<QPlainTextEdit *>(widget)) {
        QVERIFY(edit->isReadOnly());
        QVERIFY(edit->toPlainText().isEmpty());
    }
    if (auto *bar = qobject_cast<QProgressBar *>(widget)) {
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
    }
    // Only this button is checked for the pointing-hand cursor. The summary's "View details"
    // button shares linkStyle, but its cursor is not checked.
    if (name == "Updater_Changelog_ViewChangelog")
        QCOMPARE(widget->cursor().shape(), Qt::PointingHandCursor);
}

// context is a form's object name, "translation" or a dialog's name. An empty disambiguation means
// none is passed to the lookup.
void TestForms::catalogue_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("disambiguation");
    QTest::addColumn<QString>("shown");

    // VORN_WEB_PAGE comes from the build. The expected Polish texts append the same macro, so
    // these rows do not depend on its value.
    const QString webPage = QStringLiteral(VORN_WEB_PAGE);
    QTest::newRow("form title") << "Updater_Changelog_MainWindow"
                                << "Update"
                                << ""
                                << "Aktualizuj";
    // Entries are found by context and source alone, so this one answers whether or not any loaded
    // form shows it.
    QTest::newRow("unused form entry") << "Updater_Changelog_MainWindow"
                                       << "Skip this version"
                                       << ""
                                       << "Pomiń tę wersję";
    QTest::newRow("program update title") << "translation"
                                          << "Update"
                                          << "program update"
                                          << "Aktualizuj";
    // The "nc" rows pass "nc" as the disambiguation. "Update" has to give the same translation
    // with it as without it.
    QTest::newRow("nc title") << "translation"
                              << "Update"
                              << "nc"
                              << "Aktualizuj";
    // "Hide changelog" under "nc" still gives the Polish text. This relies on the translator's
    // fallback to the entry without disambiguation when none matches the one given.
    QTest::newRow("nc falls back") << "translation"
                                   << "Hide changelog"
                                   << "nc"
                                   << "Ukryj listę zmian";
    // The expected text contains non-ASCII characters, so the catalogue's text must survive the
    // UTF-8 round trip into QString intact.
    QTest::newRow("nc falls back, non-ASCII") << "translation"
                                              << "Installation failed"
                                              << "nc"
                                              << "Aktualizacja nie powiodła się";
    QTest::newRow("reinstall names the web page")
        << "translation"
        << "Please reinstall application with package from official web page"
        << "nc"
        << "Prosze pobrać i zainstalować vorn ze strony " + webPage;
    QTest::newRow("rollback failure names the web page")
        << "translation"
        << "An error occured while rolling back update progress. Software may not work "
           "properly. Try reinstalling whole application"
        << ""
        << "Wystąpił bład podczas cofania procesu aktualizacji. Oprogramowanie może nie działać "
           "poprawnie. Zalecamy ręczną instalację najnowszej wersji komunikatora Vornim ze "
           "strony " +
               webPage;
    // The run appends the package's name to this text, so the blank must survive translation.
    QTest::newRow("trailing blank kept") << "translation"
                                         << "Failed installing package "
                                         << ""
                                         << "Błąd podczas instalowania paczki ";
    // The %1 must come through translation unchanged, because the caller substitutes the package
    // name into the translated text.
    QTest::newRow("placeholder kept") << "translation"
                                      << "Installing package %1:"
                                      << ""
                                      << "Zainstalowano pakiet %1:";
    // When an entry's translation is empty, the English source comes back unchanged, placeholders
    // included. That is why the next row still takes its arg() values.
    QTest::newRow("empty translation stays English") << "translation"
                                                     << "Wrong project!"
                                                     << ""
                                                     << "Wrong project!";
    QTest::newRow("empty translation with placeholders") << "translation"
                                                         << "Cannot copy file %1 to %2!"
                                                         << ""
                                                         << "Cannot copy file %1 to %2!";
    // This row and the ones after it are the download and install error texts. Each keeps the same
    // %1 and %2 placeholders as its source, so the caller's arg() calls fill the Polish text the
    // same way.
    QTest::newRow("download error in Polish")
        << "translation"
        << "The package of %1 failed verification: its SHA-256 digest differs from the "
           "published one"
        << "nc"
        << "Pakiet %1 nie przeszedł weryfikacji: jego skrót SHA-256 różni się od opublikowanego";
    QTest::newRow("failed removal in Polish") << "translation"
                                              << "Cannot remove file %1!"
                                              << "nc"
                                              << "Nie można usunąć pliku %1!";
    QTest::newRow("refused downgrade in Polish")
        << "translation"
        << "The update of %1 to version %2 is refused: it is not newer than the installed "
           "version %3"
        << "nc"
        << "Aktualizacja %1 do wersji %2 została odrzucona: nie jest nowsza niż zainstalowana "
           "wersja %3";
    QTest::newRow("refused unrequested update in Polish")
        << "translation"
        << "The update of %1 to version %2 is refused: the messenger did not ask for updates of "
           "%1"
        << "nc"
        << "Aktualizacja %1 do wersji %2 została odrzucona: komunikator nie pytał o aktualizacje "
           "%1";
    QTest::newRow("download deadline in Polish")
        << "translation"
        << "Download of %1 did not finish within %2 seconds"
        << "nc"
        << "Pobieranie %1 nie zakończyło się w ciągu %2 s";
    QTest::newRow("size cap in Polish")
        << "translation"
        << "The package of %1 was stopped: the update server published no size for it, and it "
           "is larger than %2 bytes"
        << "nc"
        << "Pakiet %1 został zatrzymany: serwer aktualizacji nie opublikował jego rozmiaru, a "
           "jest on większy niż %2 bajtów";
    QTest::newRow("download directory in Polish")
        << "translation"
        << "Cannot create a download directory in %1: %2"
        << "nc"
        << "Nie można utworzyć katalogu pobierania w %1: %2";
    // Lookups are scoped by context. "Update" is translated in the form contexts, but stays
    // English under VornDownloadDialog because the catalogue has no entry for it in that context.
    QTest::newRow("download dialog's own title") << "VornDownloadDialog"
                                                 << "Update"
                                                 << ""
                                                 << "Update";
}

void TestForms::catalogue()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, disambiguation);
    QFETCH(QString, shown);

    // The catalogue file must exist at PolishCatalog::Path. isLoaded then confirms the object
    // actually took it in before any lookup runs.
    QVERIFY(QFile::exists(PolishCatalog::Path));
    PolishCatalog catalog;
    QVERIFY(catalog.isLoaded());

    // The disambiguation is kept in a local QByteArray so its constData stays valid through the
    // translate call. An empty one is passed as nullptr, meaning no disambiguation.
    const QByteArray comment = disambiguation.toUtf8();
    const QString text =
        QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData(),
                                    comment.isEmpty() ? nullptr : comment.constData());
    QCOMPARE(text, shown);
}

// These are the Polish texts the same widgets show when the catalogue is present. The rows are a
// subset of the English rows in widgets_data.
void TestForms::translatedForms_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("changelog heading") << ":/res/Changelog.ui"
                                       << "heading"
                                       << "Aktualizacja komunikatora Vornim";
    QTest::newRow("changelog question")
        << ":/res/Changelog.ui"
        << "question"
        << "Są dostępne aktualizacje dla komunikatora Vornim. Czy chcesz pobrać je teraz?";
    QTest::newRow("view changelog") << ":/res/Changelog.ui"
                                    << "Updater_Changelog_ViewChangelog"
                                    << "Pokaż listę zmian";
    QTest::newRow("download now") << ":/res/Changelog.ui"
                                  << "Updater_Changelog_DownloadNow"
                                  << "Pobierz teraz";
    QTest::newRow("download later") << ":/res/Changelog.ui"
                                    << "Updater_Changelog_DownloadLater"
                                    << "Pobierz później";
    QTest::newRow("downloading") << ":/res/Download.ui"
                                 << "Updater_Download_ProgressText"
                                 << "Pobieranie...";
    QTest::newRow("cancel") << ":/res/Download.ui"
                            << "Updater_Download_Cancel"
                            << "Anuluj";
    QTest::newRow("installing") << ":/res/Install.ui"
                                << "Updater_Install_ProgressText"
                                << "Instalacja...";
    QTest::newRow("summary status") << ":/res/Summary.ui"
                                    << "Updater_Summary_Status"
                                    << "Aktualizacje zainstalowane pomyślnie";
    QTest::newRow("summary instruction")
        << ":/res/Summary.ui"
        << "Updater_Summary_Instruction"
        << "By zakończyć proces instalacji należy uruchomić ponownie komunikator.";
    QTest::newRow("view details") << ":/res/Summary.ui"
                                  << "Updater_Summary_ViewDetails"
                                  << "Pokaż szczegóły";
    QTest::newRow("close") << ":/res/Summary.ui"
                           << "Updater_Summary_Restart"
                           << "Zamknij";
}

// A form loaded with the catalogue installed comes up in Polish, title included.
void TestForms::translatedForms()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, text);

    // The catalogue is made before the form is loaded and stays alive through the checks, so the
    // texts the loader sets already come out in Polish.
    PolishCatalog catalog;
    QVERIFY(catalog.isLoaded());
    std::unique_ptr<QWidget> window(FormLoader::load(path));
    QCOMPARE(window->windowTitle(), QString("Aktualizuj"));
    auto *widget = window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // Labels and buttons both have a "text" property, so reading it through QObject::property
    // covers both classes in one path.
    const QVariant shown = widget->property("text");
    QCOMPARE(shown.toString(), text);
}

// QTEST_MAIN creates a full QApplication, which the widget tests need. window() also shows and
// resizes real windows.
QTEST_MAIN(TestForms)
#include "tst_forms.moc"
