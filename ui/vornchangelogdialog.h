// The first window of an interactive run: offers the available updates with their combined
// changelog, and starts the download or leaves it for a later run.
#pragma once

#include "update.h"

#include <QEventLoopLocker>
#include <QList>
#include <QObject>
#include <QString>

class QPlainTextEdit;
class QPushButton;
class QWidget;
class VornUpdaterEngine;

class VornChangelogDialog : public QObject
{
    Q_OBJECT

public:
    // Shows the offer for the engine's updates and returns with the window visible. The object
    // deletes itself once its window has been closed.
    explicit VornChangelogDialog(VornUpdaterEngine *engine);

    // The updates' descriptions, versions and changelogs as one plain text, one block per
    // update in the given order and an empty line between blocks.
    static QString composeChangelog(const QList<Update> &updates);

public slots:
    void toggleChangelog();
    void downloadNow();

signals:
    // The user chose to download now; the window has closed.
    void downloadRequested();

private:
    VornUpdaterEngine *engine;
    QPlainTextEdit *details = nullptr;
    QPushButton *changelogButton = nullptr;
    QWidget *window;
    // Keeps the application running until the next window of the run exists.
    QEventLoopLocker runLock;
};
