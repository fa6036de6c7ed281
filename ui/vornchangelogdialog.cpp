// The first window of an interactive run: the update offer with its changelog.
#include "vornchangelogdialog.h"

#include "formloader.h"
#include "messages.h"
#include "recordtext.h"
#include "update.h"
#include "vornupdaterengine.h"

#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Showing or hiding a widget only marks the layouts around it for a redo on a later turn of
// the event loop; until then the window's size hint still counts the widget as it was. Redoes
// them now, innermost first, as each one passes its new size on to the one around it.
void settleLayouts(QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (QLayout *layout = widget->layout())
            layout->activate();
    }
}

} // namespace

VornChangelogDialog::VornChangelogDialog(VornUpdaterEngine *engine)
    : engine(engine)
    , window(FormLoader::load(QStringLiteral(":/res/Changelog.ui")))
{
    connect(window, &QObject::destroyed, this, &QObject::deleteLater);

    changelogButton = FormLoader::child<QPushButton>(window, "Updater_Changelog_ViewChangelog");
    connect(changelogButton, &QPushButton::clicked, this, &VornChangelogDialog::toggleChangelog);
    auto *downloadNowButton =
        FormLoader::child<QPushButton>(window, "Updater_Changelog_DownloadNow");
    connect(downloadNowButton, &QPushButton::clicked, this, &VornChangelogDialog::downloadNow);
    auto *downloadLaterButton =
        FormLoader::child<QPushButton>(window, "Updater_Changelog_DownloadLater");
    connect(downloadLaterButton, &QPushButton::clicked, window, &QWidget::close);

    details = FormLoader::child<QPlainTextEdit>(window, "Updater_Changelog_Details");
    details->setPlainText(composeChangelog(engine->getUpdates()));
    details->hide();

    window->setAttribute(Qt::WA_DeleteOnClose);
    window->adjustSize();
    window->show();
}

QString VornChangelogDialog::composeChangelog(const QList<Update> &updates)
{
    QString text;
    for (const Update &update : updates) {
        if (!text.isEmpty())
            text += QLatin1String("\n\n");
        text += RecordText::of(update.getDescription());
        text += QLatin1Char('\n');
        // Polish in every language: the messenger's changelogs are written in Polish.
        text += QStringLiteral("Zmiany w wersji ") + RecordText::of(update.getVersion());
        text += QLatin1Char('\n');
        text += RecordText::of(update.getChangelog());
    }
    return text;
}

void VornChangelogDialog::toggleChangelog()
{
    if (!details->isHidden()) {
        details->hide();
        changelogButton->setText(Messages::showChangelog());
    } else {
        details->show();
        changelogButton->setText(Messages::hideChangelog());
    }
    settleLayouts(details->parentWidget());
    window->adjustSize();
}

void VornChangelogDialog::downloadNow()
{
    window->close();
    emit downloadRequested();
}
