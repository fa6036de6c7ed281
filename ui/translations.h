// The interface's translation catalogues: the program's own texts, and Qt's for the standard
// buttons of its message boxes, so that both speak the same language.
#pragma once

#include <QString>
#include <QTranslator>

class Translations
{
public:
    // Qt's catalogues come from Qt's own translations folder.
    Translations();
    // Qt's catalogues come from the given folder instead.
    explicit Translations(const QString &qtCatalogueFolder);

    // Loads the program's Polish catalogue from the resources and Qt's Polish catalogue, and
    // installs in the application each one that loads; a catalogue that does not load leaves
    // its texts in English, silently. Both are Polish whatever the locale, as the program's texts
    // are. They stay installed for the lifetime of this object.
    void install();

    [[nodiscard]] bool programCatalogueInstalled() const;
    [[nodiscard]] bool qtCatalogueInstalled() const;

private:
    QString qtCatalogueFolder;
    QTranslator qt;
    QTranslator program;
    bool qtInstalled = false;
    bool programInstalled = false;
};
