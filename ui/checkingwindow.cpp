// The window shown while the update check is under way.
#include "checkingwindow.h"

#include "messages.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

CheckingWindow::CheckingWindow()
{
    setObjectName("Updater_Checking_MainWindow");
    setWindowTitle(Messages::programTitle());
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(Messages::checking(), this);
    text->setObjectName("Updater_Checking_Text");
    layout->addWidget(text);
    // How long the peers take is unknown: the bar only shows that the updater is at work.
    auto *busy = new QProgressBar(this);
    busy->setObjectName("Updater_Checking_Progress");
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    layout->addWidget(busy);
    setMinimumWidth(300);
}
