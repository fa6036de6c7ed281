// The updater's Polish catalogue, installed for the lifetime of an object.
#include "polishcatalog.h"

#include <QCoreApplication>

PolishCatalog::PolishCatalog()
{
    loaded = translator.load(QString::fromLatin1(Path));
    if (loaded)
        QCoreApplication::installTranslator(&translator);
}

PolishCatalog::~PolishCatalog()
{
    QCoreApplication::removeTranslator(&translator);
}
