// A stand-in for the updater process in the package tests: makes one "app" package under this
// process's own command line, installs it and prints every box and the result, so a test can
// check how the package reads "-root" from a real argument vector.
//   package_probe <download dir> <link> [updater arguments...]
#include "recordingmessageboxes.h"
#include "update.h"
#include "vornupdatepackage.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

QString buttonName(MessageBoxHandler::Button button)
{
    switch (button) {
    case MessageBoxHandler::NoButton:
        return "NoButton";
    case MessageBoxHandler::Ok:
        return "Ok";
    case MessageBoxHandler::Abort:
        return "Abort";
    case MessageBoxHandler::Retry:
        return "Retry";
    }
    return "?";
}

QString iconName(MessageBoxHandler::Icon icon)
{
    switch (icon) {
    case MessageBoxHandler::Information:
        return "information";
    case MessageBoxHandler::Warning:
        return "warning";
    case MessageBoxHandler::Critical:
        return "critical";
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return 2;
    Update update("vornim", "core", "app", "1.0", "", "", "", "", "", "",
                  arguments.at(2).toStdString(), false, 0);
    RecordingMessageBoxes boxes;
    VornUpdatePackage package(&update);
    QString errorText;
    QStringList log;
    const bool installed = package.install(arguments.at(1), errorText, log);

    QTextStream out(stdout);
    for (const MessageBoxHandler::Box &box : std::as_const(boxes.shown)) {
        const auto buttons = box.buttons == MessageBoxHandler::Ok ? QString("Ok") : QString("?");
        out << "box " << iconName(box.icon) << "|" << box.title << "|" << box.text << "|" << buttons
            << "|" << buttonName(box.defaultButton) << "\n";
    }
    out << "installed " << (installed ? "yes" : "no") << "\n";
    return 0;
}
