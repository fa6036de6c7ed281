// The installation window: follows the progress of the installation run, and of its rollback
// when a package fails. It cannot be closed while the run goes on.
#pragma once

#include <QEventLoopLocker>
#include <QObject>

class QLabel;
class QProgressBar;
class QWidget;
class VornUpdaterEngine;

class VornInstallDialog : public QObject
{
    Q_OBJECT

public:
    // Shows the window; the run itself is started by the caller. The object deletes itself
    // once its window has been closed.
    explicit VornInstallDialog(VornUpdaterEngine *engine);

    // Closes the window once the run has ended.
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *window;
    QProgressBar *progressBar = nullptr;
    QLabel *progressText = nullptr;
    bool closable = false;
    // Keeps the application running until the summary exists.
    QEventLoopLocker runLock;
};
