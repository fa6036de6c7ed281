// The one way the engine and the package installer ask the user something. The widget library
// installs a handler that shows real message boxes; tests install one that answers and records.
#pragma once

#include <QFlags>
#include <QString>

class MessageBoxHandler
{
public:
    enum Icon { Information, Warning, Critical };
    // Same values as the widget toolkit's standard buttons, so a handler can pass them through.
    enum Button { NoButton = 0x00000000, Ok = 0x00000400, Abort = 0x00040000, Retry = 0x00080000 };
    Q_DECLARE_FLAGS(Buttons, Button)

    struct Box
    {
        Icon icon = Information;
        QString title;
        QString text;
        Buttons buttons = Ok;
        Button defaultButton = NoButton;
    };

    virtual ~MessageBoxHandler() = default;

    // Shows the box modally and returns the button that closed it (NoButton when it was closed
    // another way).
    virtual Button show(const Box &box) = 0;

    // The installed handler. Without one, boxes are written to standard error and answered with
    // their default button, so that a headless tool never blocks.
    static MessageBoxHandler &instance();
    static void setInstance(MessageBoxHandler *handler);

    static Button information(const QString &title, const QString &text);
    static Button critical(const QString &title, const QString &text, Buttons buttons = Ok,
                           Button defaultButton = NoButton);
    static Button warning(const QString &title, const QString &text, Buttons buttons,
                          Button defaultButton);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MessageBoxHandler::Buttons)
