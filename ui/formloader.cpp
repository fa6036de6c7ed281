// Builds the updater's windows from the Designer forms compiled into the resources.
#include "formloader.h"

#include <QFile>
#include <QUiLoader>

namespace FormLoader {

QWidget *load(const QString &resourcePath)
{
    QUiLoader loader;
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Cannot open the form %s: %s", qPrintable(resourcePath),
               qPrintable(file.errorString()));
    QWidget *window = loader.load(&file);
    file.close();
    if (!window)
        qFatal("Cannot build the form %s: %s", qPrintable(resourcePath),
               qPrintable(loader.errorString()));
    return window;
}

void missingChild(const QWidget *window, const char *className, const char *name)
{
    qFatal("The form %s has no %s named %s", qPrintable(window->objectName()), className, name);
}

} // namespace FormLoader
