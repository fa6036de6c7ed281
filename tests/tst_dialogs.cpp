// The four windows in-process: what they show, how they follow the engine's signals, and how
// they hand the run over from one to the next until it ends.
#include "messages.h"
#include "polishcatalog.h"
#include "recordingmessageboxes.h"
#include "testconfig.h"
#include "update.h"
#include "updateflow.h"
#include "vornchangelogdialog.h"
#include "vorndownloaddialog.h"
#include "vornsummarydialog.h"
#include "vornupdaterengine.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

namespace {

Update makeUpdate(const QString &description, const QString &version, const QString &changelog)
{
    return Update("vorn", "vorn", "app", version.toStdString(), description.toStdString(), "", "",
                  "", "", changelog.toStdString(), "http://127.0.0.1/vorn.zip", false, 0);
}

// The shown window of the given form, or null.
QWidget *shownWindow(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

QStringList shownWindows()
{
    QStringList names;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            names.append(widget->objectName());
    }
    return names;
}

template<class T>
T *child(const QString &window, const char *name)
{
    QWidget *shown = shownWindow(window);
    return shown ? shown->findChild<T *>(name) : nullptr;
}

void click(const QString &window, const char *button)
{
    auto *found = child<QAbstractButton>(window, button);
    QVERIFY2(found, button);
    QTest::mouseClick(found, Qt::LeftButton);
}

// Closed windows are deleted later, and their dialogs one turn after that.
void deletePendingObjects()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Calls back whenever a window of the given form is shown: the moment between a dialog's
// wiring and the work its constructor then starts.
class ShowWatcher : public QObject
{
public:
    ShowWatcher(const QString &name, std::function<void(QWidget *)> onShow)
        : name(name)
        , onShow(std::move(onShow))
    {
        qApp->installEventFilter(this);
    }
    ~ShowWatcher() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            watched->objectName() == name)
            onShow(static_cast<QWidget *>(watched));
        return false;
    }

private:
    QString name;
    std::function<void(QWidget *)> onShow;
};

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changelogText_data();
    void changelogText();
    void changelogFoldsAndUnfolds_data();
    void changelogFoldsAndUnfolds();
    void downloadLater();
    void downloadWindowFollowsEngine();
    void cancelDownload();
    void downloadError_data();
    void downloadError();
    void successfulDownloadLeadsToSummary();
    void summary_data();
    void summary();
    void run_data();
    void run();

private:
    EngineConfig config() const;

    std::unique_ptr<QTemporaryDir> directory;
};

void TestDialogs::initTestCase()
{
    Q_INIT_RESOURCE(updater);
}

// Each test gets its own temporary directory, also as the engine's download area.
void TestDialogs::init()
{
    directory = std::make_unique<QTemporaryDir>();
    QVERIFY(directory->isValid());
}

void TestDialogs::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        widget->close();
    deletePendingObjects();
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    directory.reset();
}

EngineConfig TestDialogs::config() const
{
    return TestConfig::withoutServers(directory->path(), directory->path());
}

void TestDialogs::changelogText_data()
{
    QTest::addColumn<QVector<QStringList>>("updates");
    QTest::addColumn<QString>("text");

    QTest::newRow("one update") << QVector<QStringList>{{"Program", "2.1.0", "Fixed login"}}
                                << "Program\nZmiany w wersji 2.1.0\nFixed login";
    QTest::newRow("two updates in order")
        << QVector<QStringList>{{"Program", "2.1.0", "Fixed login"},
                                {"Plug-in", "1.0", "First release\nSecond line"}}
        << "Program\nZmiany w wersji 2.1.0\nFixed login\n\n"
           "Plug-in\nZmiany w wersji 1.0\nFirst release\nSecond line";
    QTest::newRow("empty description") << QVector<QStringList>{{"", "2.1.0", "Fixed login"}}
                                       << "\nZmiany w wersji 2.1.0\nFixed login";
    QTest::newRow("first update all empty")
        << QVector<QStringList>{{"", "", ""}, {"Program", "2.1.0", "Fixed login"}}
        << "\nZmiany w wersji \n\n\nProgram\nZmiany w wersji 2.1.0\nFixed login";
    QTest::newRow("non-ASCII") << QVector<QStringList>{{"Komunikator Vornim — wersja główna",
                                                        "2.1.0-żółw",
                                                        "Poprawiono błąd logowania; "
                                                        "źdźbło, gęś, ŁÓDŹ"}}
                               << "Komunikator Vornim — wersja główna\n"
                                  "Zmiany w wersji 2.1.0-żółw\n"
                                  "Poprawiono błąd logowania; źdźbło, gęś, ŁÓDŹ";
}

// The offer shows the changelogs of all updates as one plain text, folded at first.
void TestDialogs::changelogText()
{
    QFETCH(QVector<QStringList>, updates);
    QFETCH(QString, text);

    VornUpdaterEngine engine(config());
    QList<Update> offered;
    for (const QStringList &fields : updates)
        offered.append(makeUpdate(fields[0], fields[1], fields[2]));
    engine.setUpdates(offered);

    QPointer<VornChangelogDialog> dialog = new VornChangelogDialog(&engine);
    auto *details =
        child<QPlainTextEdit>("Updater_Changelog_MainWindow", "Updater_Changelog_Details");
    QVERIFY(details);
    QCOMPARE(details->toPlainText(), text);
    QVERIFY(details->isHidden());
    QCOMPARE(shownWindows(), QStringList{"Updater_Changelog_MainWindow"});

    shownWindow("Updater_Changelog_MainWindow")->close();
    deletePendingObjects();
    QVERIFY(dialog.isNull());
}

void TestDialogs::changelogFoldsAndUnfolds_data()
{
    QTest::addColumn<bool>("polish");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("English") << false
                             << QStringList{"Update", "Download now", "Download later",
                                            "Show changelog", "Hide changelog"};
    QTest::newRow("Polish") << true
                            << QStringList{"Aktualizuj", "Pobierz teraz", "Pobierz później",
                                           "Pokaż listę zmian", "Ukryj listę zmian"};
}

// Clicks unfold and fold the changelog; the button's text alternates and the window's height
// follows, back to the folded height each time, while its width stays. The button's texts set by
// code come from the entries without disambiguation. Between clicks the event loop turns, as it
// does between a person's clicks, so the layouts settle on their own first. Also run on a real
// X server, whose window geometry the offscreen platform does not reproduce.
void TestDialogs::changelogFoldsAndUnfolds()
{
    QFETCH(bool, polish);
    QFETCH(QStringList, texts);

    std::unique_ptr<PolishCatalog> catalog;
    if (polish) {
        catalog = std::make_unique<PolishCatalog>();
        QVERIFY(catalog->isLoaded());
    }
    VornUpdaterEngine engine(config());
    engine.setUpdates({makeUpdate("Program", "2.1.0", "Fixed login\nFaster start\nNew icons")});
    new VornChangelogDialog(&engine);

    const QString name = "Updater_Changelog_MainWindow";
    QWidget *window = shownWindow(name);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), texts[0]);
    QCOMPARE(child<QPushButton>(name, "Updater_Changelog_DownloadNow")->text(), texts[1]);
    QCOMPARE(child<QPushButton>(name, "Updater_Changelog_DownloadLater")->text(), texts[2]);
    auto *toggle = child<QPushButton>(name, "Updater_Changelog_ViewChangelog");
    auto *details = child<QPlainTextEdit>(name, "Updater_Changelog_Details");
    QCOMPARE(toggle->text(), texts[3]);
    QVERIFY(!details->isVisible());
    const int foldedHeight = window->height();
    QCOMPARE(window->width(), 450);

    int unfoldedHeight = 0;
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(details->isVisible());
        QCOMPARE(toggle->text(), texts[4]);
        QTRY_VERIFY2(window->height() > foldedHeight + 50,
                     qPrintable(QString::number(window->height())));
        if (round == 0)
            unfoldedHeight = window->height();
        QTRY_COMPARE(window->height(), unfoldedHeight);
        QCOMPARE(window->width(), 450);

        QTest::mouseClick(toggle, Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(!details->isVisible());
        QCOMPARE(toggle->text(), texts[3]);
        QTRY_COMPARE(window->height(), foldedHeight);
        QCOMPARE(window->width(), 450);
    }
    QCOMPARE(shownWindows(), QStringList{name});
}

// "Download later" closes the offer, its dialog goes with it, and nothing else opens.
void TestDialogs::downloadLater()
{
    VornUpdaterEngine engine(config());
    engine.setUpdates({makeUpdate("Program", "2.1.0", "Fixed login")});
    QPointer<VornChangelogDialog> dialog = new VornChangelogDialog(&engine);

    click("Updater_Changelog_MainWindow", "Updater_Changelog_DownloadLater");
    QCOMPARE(shownWindows(), QStringList());
    deletePendingObjects();
    QVERIFY(dialog.isNull());
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

// The label names each component as its download starts; the bar shows the percentage.
void TestDialogs::downloadWindowFollowsEngine()
{
    VornUpdaterEngine engine(config());
    new VornDownloadDialog(&engine);

    const QString name = "Updater_Download_MainWindow";
    QCOMPARE(shownWindows(), QStringList{name});
    auto *label = child<QLabel>(name, "Updater_Download_ProgressText");
    auto *bar = child<QProgressBar>(name, "Updater_Download_Progress");
    QCOMPARE(label->text(), QString("Downloading..."));
    QCOMPARE(bar->value(), 0);

    emit engine.downloadFile("vorn");
    QCOMPARE(label->text(), QString("vorn"));
    emit engine.downloadProgress(37);
    QCOMPARE(bar->value(), 37);
    emit engine.downloadFile("wtyczka-łączność");
    emit engine.downloadProgress(100);
    QCOMPARE(label->text(), QString("wtyczka-łączność"));
    QCOMPARE(bar->value(), 100);
    QCOMPARE(shownWindows(), QStringList{name});
}

// Cancel closes the window without a box; nothing is installed afterwards, and the dialog is
// no longer listening to the engine.
void TestDialogs::cancelDownload()
{
    RecordingMessageBoxes boxes;
    VornUpdaterEngine engine(config());
    QSignalSpy installing(&engine, &VornUpdaterEngine::installFinished);
    QPointer<VornDownloadDialog> dialog = new VornDownloadDialog(&engine);

    click("Updater_Download_MainWindow", "Updater_Download_Cancel");
    QCOMPARE(shownWindows(), QStringList());
    deletePendingObjects();
    QVERIFY(dialog.isNull());

    emit engine.downloadFinished();
    QCOMPARE(shownWindows(), QStringList());
    QCOMPARE(boxes.shown.size(), 0);
    QCOMPARE(installing.size(), 0);
}

void TestDialogs::downloadError_data()
{
    QTest::addColumn<bool>("polish");

    QTest::newRow("English") << false;
    QTest::newRow("Polish catalogue has no entry for the title") << true;
}

// A failed download closes the window and shows the failure's words in a critical box titled
// "Update"; no installation follows.
void TestDialogs::downloadError()
{
    QFETCH(bool, polish);

    std::unique_ptr<PolishCatalog> catalog;
    if (polish)
        catalog = std::make_unique<PolishCatalog>();
    RecordingMessageBoxes boxes;
    UpdateFlow flow(config(), true, {});
    VornUpdaterEngine &engine = flow.engine();
    QSignalSpy installing(&engine, &VornUpdaterEngine::installFinished);
    flow.showUpdates();
    QCOMPARE(shownWindows(), QStringList{"Updater_Download_MainWindow"});

    Outcome refused = Outcome::failure(Outcome::ConnectionRefused, "http://127.0.0.1:1/core.zip");
    emit engine.error(refused);
    const QString text = polish ? "Pobieranie http://127.0.0.1:1/core.zip nie powiodło się: "
                                  "Connection refused"
                                : "Download of http://127.0.0.1:1/core.zip failed: "
                                  "Connection refused";
    QCOMPARE(shownWindows(), QStringList());
    QCOMPARE(boxes.shown.size(), 1);
    const MessageBoxHandler::Box box = boxes.shown.first();
    QCOMPARE(box.icon, MessageBoxHandler::Critical);
    QCOMPARE(box.title, QString("Update"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.buttons, MessageBoxHandler::Buttons(MessageBoxHandler::Ok));
    QCOMPARE(box.defaultButton, MessageBoxHandler::NoButton);
    QCOMPARE(installing.size(), 0);
    deletePendingObjects();
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

// After the download the install window follows the installation's steps, then the summary
// follows without a click.
void TestDialogs::successfulDownloadLeadsToSummary()
{
    RecordingMessageBoxes boxes;
    UpdateFlow flow(config(), true, {});
    VornUpdaterEngine &engine = flow.engine();
    QSignalSpy installFinished(&engine, &VornUpdaterEngine::installFinished);
    flow.showUpdates();

    QStringList installWindowSaw;
    ShowWatcher watcher("Updater_Install_MainWindow", [&](QWidget *window) {
        auto *label = window->findChild<QLabel *>("Updater_Install_ProgressText");
        auto *bar = window->findChild<QProgressBar *>("Updater_Install_Progress");
        installWindowSaw << label->text() << QString::number(bar->value());
        emit engine.installFile("vorn");
        emit engine.installProgress(50);
        installWindowSaw << label->text() << QString::number(bar->value());
        emit engine.installFile("wtyczka-łączność");
        emit engine.installProgress(100);
        installWindowSaw << label->text() << QString::number(bar->value());
    });

    emit engine.downloadFinished();
    QCOMPARE(installWindowSaw,
             QStringList({"Installing...", "0", "vorn", "50", "wtyczka-łączność", "100"}));
    QVERIFY(installFinished.wait(10000));
    QCOMPARE(shownWindows(), QStringList{"Updater_Summary_MainWindow"});
    QCOMPARE(child<QLabel>("Updater_Summary_MainWindow", "Updater_Summary_Status")->text(),
             QString("Installation complete"));
    QCOMPARE(boxes.shown.size(), 0);
}

void TestDialogs::summary_data()
{
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("polish");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("instruction");

    QTest::newRow("complete") << true << false << "Installation complete"
                              << "To complete the update process please restart Vornim instant "
                                 "messenger.";
    QTest::newRow("failed") << false << false << "Installation failed"
                            << "Please reinstall application with package from official web "
                               "page";
    QTest::newRow("complete, Polish")
        << true << true << "Aktualizacje zainstalowane pomyślnie"
        << "By zakończyć proces instalacji należy uruchomić ponownie komunikator.";
    QTest::newRow("failed, Polish")
        << false << true << "Aktualizacja nie powiodła się"
        << "Prosze pobrać i zainstalować vorn ze strony " + QStringLiteral(VORN_WEB_PAGE);
}

// The summary tells success from failure by the engine's flag and shows the engine's log.
void TestDialogs::summary()
{
    QFETCH(bool, complete);
    QFETCH(bool, polish);
    QFETCH(QString, status);
    QFETCH(QString, instruction);

    std::unique_ptr<PolishCatalog> catalog;
    if (polish) {
        catalog = std::make_unique<PolishCatalog>();
        QVERIFY(catalog->isLoaded());
    }
    InstallLog log;
    log.complete = complete;
    log.packages.append({"core", {"vorn", "lib/libvorn.so"}, true});
    QPointer<VornSummaryDialog> dialog = new VornSummaryDialog(log);

    const QString name = "Updater_Summary_MainWindow";
    QCOMPARE(shownWindows(), QStringList{name});
    QCOMPARE(shownWindow(name)->size(), QSize(400, 222));
    QCOMPARE(child<QLabel>(name, "Updater_Summary_Status")->text(), status);
    QCOMPARE(child<QLabel>(name, "Updater_Summary_Instruction")->text(), instruction);
    auto *details = child<QPlainTextEdit>(name, "Updater_Summary_Details");
    QVERIFY(details->isVisible());
    QCOMPARE(details->toPlainText(), Messages::installLog(log));

    shownWindow(name)->close();
    deletePendingObjects();
    QVERIFY(dialog.isNull());
}

void TestDialogs::run_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QStringList>("windows");
    QTest::addColumn<int>("boxCount");

    const QString changelog = "Updater_Changelog_MainWindow";
    const QString download = "Updater_Download_MainWindow";
    const QString summary = "Updater_Summary_MainWindow";
    QTest::newRow("download now, then Close")
        << false << "close button" << QStringList{changelog, download, summary} << 0;
    QTest::newRow("download now, summary closed by the window manager")
        << false << "close summary" << QStringList{changelog, download, summary} << 0;
    QTest::newRow("download later") << false << "download later" << QStringList{changelog} << 0;
    QTest::newRow("quiet, then Close")
        << true << "close button" << QStringList{download, summary} << 0;
    QTest::newRow("quiet, cancelled") << true << "cancel" << QStringList{download} << 0;
    QTest::newRow("quiet, download error") << true << "error" << QStringList{download} << 1;
}

// Whole runs in the application's event loop, a step per turn so that closed windows and their
// dialogs are deleted between steps: the run lives through every hand-over, even with no window
// shown for a moment, and ends with status 0 once the summary's button is pressed or no window
// is left.
void TestDialogs::run()
{
    QFETCH(bool, quiet);
    QFETCH(QString, ending);
    QFETCH(QStringList, windows);
    QFETCH(int, boxCount);

    RecordingMessageBoxes boxes;
    UpdateFlow flow(config(), quiet, {});
    VornUpdaterEngine &engine = flow.engine();
    engine.setUpdates({makeUpdate("Program", "2.1.0", "Fixed login")});
    QSignalSpy installFinished(&engine, &VornUpdaterEngine::installFinished);
    QStringList seen;
    bool stalled = false;

    // Each step looks at the window that is up, acts on it and schedules the next step. With no
    // window up the run is ending; its timers die with this row.
    QObject row;
    std::function<void()> step = [&] {
        const QStringList up = shownWindows();
        if (up.isEmpty())
            return;
        if (up.size() > 1) {
            seen << "windows up: " + up.join(',');
            return;
        }
        const QString current = up.first();
        // The run over no packages ends on its own.
        if (current == "Updater_Install_MainWindow") {
            QTimer::singleShot(0, &row, step);
            return;
        }
        seen << current;
        if (current == "Updater_Changelog_MainWindow") {
            // Past the offer the run has nothing to download or install.
            engine.setUpdates({});
            click(current, ending == "download later" ? "Updater_Changelog_DownloadLater"
                                                      : "Updater_Changelog_DownloadNow");
        } else if (current == "Updater_Download_MainWindow") {
            engine.setUpdates({});
            if (ending == "cancel") {
                click(current, "Updater_Download_Cancel");
            } else if (ending == "error") {
                emit engine.error(Outcome::failure(Outcome::ConnectionRefused));
            } else {
                emit engine.downloadFinished();
            }
        } else if (current == "Updater_Summary_MainWindow") {
            if (ending == "close summary")
                shownWindow(current)->close();
            else
                click(current, "Updater_Summary_Restart");
        }
        QTimer::singleShot(0, &row, step);
    };
    QTimer::singleShot(0, &row, step);
    QTimer::singleShot(10000, &row, [&] {
        stalled = true;
        QCoreApplication::exit(2);
    });

    flow.showUpdates();
    const int status = QApplication::exec();

    QVERIFY(!stalled);
    QCOMPARE(status, 0);
    QCOMPARE(seen, windows);
    QCOMPARE(boxes.shown.size(), boxCount);
    QCOMPARE(installFinished.size(), windows.contains("Updater_Summary_MainWindow") ? 1 : 0);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
