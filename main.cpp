// The program entry of the updater.
#include "engineconfig.h"
#include "qmessageboxhandler.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMessageBoxHandler messageBoxes;
    MessageBoxHandler::setInstance(&messageBoxes);
    return runUpdater(QCoreApplication::arguments(), EngineConfig::compiledIn());
}
