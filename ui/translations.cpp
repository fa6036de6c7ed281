// The interface's translation catalogues: the program's own and Qt's.
#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace {

const char programCatalogue[] = ":/common/languages/vorn_pl_PL.qm";

} // namespace

Translations::Translations()
    : Translations(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
{
}

Translations::Translations(const QString &qtCatalogueFolder)
    : qtCatalogueFolder(qtCatalogueFolder)
{
}

void Translations::install()
{
    // The most recently installed catalogue is asked first: the program's own texts win over
    // Qt's, should a context ever be in both.
    qtInstalled = qt.load(QLocale(QLocale::Polish, QLocale::Poland), QStringLiteral("qtbase"),
                          QStringLiteral("_"), qtCatalogueFolder) &&
                  QCoreApplication::installTranslator(&qt);
    programInstalled = program.load(QString::fromLatin1(programCatalogue)) &&
                       QCoreApplication::installTranslator(&program);
}

bool Translations::programCatalogueInstalled() const
{
    return programInstalled;
}

bool Translations::qtCatalogueInstalled() const
{
    return qtInstalled;
}
