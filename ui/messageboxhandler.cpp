// The one way the engine and the package installer ask the user something.
#include "messageboxhandler.h"

#include <cstdio>

namespace {

class StandardErrorHandler : public MessageBoxHandler
{
public:
    Button show(const Box &box) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(box.title), qPrintable(box.text));
        return box.defaultButton;
    }
};

MessageBoxHandler *installed = nullptr;

} // namespace

MessageBoxHandler &MessageBoxHandler::instance()
{
    static StandardErrorHandler fallback;
    return installed ? *installed : fallback;
}

void MessageBoxHandler::setInstance(MessageBoxHandler *handler)
{
    installed = handler;
}

MessageBoxHandler::Button MessageBoxHandler::information(const QString &title, const QString &text)
{
    return instance().show({Information, title, text, Ok, NoButton});
}

MessageBoxHandler::Button MessageBoxHandler::critical(const QString &title, const QString &text,
                                                      Buttons buttons, Button defaultButton)
{
    return instance().show({Critical, title, text, buttons, defaultButton});
}

MessageBoxHandler::Button MessageBoxHandler::warning(const QString &title, const QString &text,
                                                     Buttons buttons, Button defaultButton)
{
    return instance().show({Warning, title, text, buttons, defaultButton});
}
