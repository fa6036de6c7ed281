// A file written beside its final name and renamed into place only once it is complete, so
// that a failure leaves no file behind and an earlier file of that name intact, and a reader
// (such as the update server watching its catalogue) never sees half of it.
#pragma once

#include <QString>
#include <QTemporaryFile>

class StagedFile
{
public:
    explicit StagedFile(const QString &finalPath);

    // Creates the temporary file beside the final name.
    [[nodiscard]] bool open(QString &error);
    QString temporaryPath() const { return temporary.fileName(); }
    QTemporaryFile &file() { return temporary; }

    enum class Existing { Replace, Keep };

    // Makes the file readable by all (it is published) and renames it into place, replacing
    // an earlier file in one step, or, with Existing::Keep, failing when a file of that name
    // has appeared meanwhile. Until then the destructor removes the temporary file.
    [[nodiscard]] bool commit(QString &error, Existing existing = Existing::Replace);

private:
    QString finalPath;
    QTemporaryFile temporary;
};
