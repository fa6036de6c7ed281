// Shows the core's message boxes as real, modal QMessageBox windows.
#include "qmessageboxhandler.h"

#include <QMessageBox>

MessageBoxHandler::Button QMessageBoxHandler::show(const Box &box)
{
    const auto buttons = QMessageBox::StandardButtons(box.buttons.toInt());
    const auto defaultButton = QMessageBox::StandardButton(box.defaultButton);
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    switch (box.icon) {
    case Information:
        answer = QMessageBox::information(nullptr, box.title, box.text, buttons, defaultButton);
        break;
    case Warning:
        answer = QMessageBox::warning(nullptr, box.title, box.text, buttons, defaultButton);
        break;
    case Critical:
        answer = QMessageBox::critical(nullptr, box.title, box.text, buttons, defaultButton);
        break;
    }
    return Button(int(answer));
}
