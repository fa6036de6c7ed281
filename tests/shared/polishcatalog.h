// The updater's Polish catalogue, installed for the lifetime of an object, for the tests that
// check what a Polish user sees.
#pragma once

#include <QTranslator>

class PolishCatalog
{
public:
    // Where the updater's resources keep the compiled catalogue.
    static constexpr char Path[] = ":/common/languages/vorn_pl_PL.qm";

    PolishCatalog();
    ~PolishCatalog();
    PolishCatalog(const PolishCatalog &) = delete;
    PolishCatalog &operator=(const PolishCatalog &) = delete;

    bool isLoaded() const { return loaded; }

private:
    QTranslator translator;
    bool loaded = false;
};
