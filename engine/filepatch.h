// Rebuilds one file of a delta package: the installed file it applies to, read beneath its install
// root, and its patch, a zstd frame made with that file as the reference, give the new file.
#pragma once

#include <QByteArray>
#include <QString>

class RootDirectory;

class FilePatch
{
public:
    // relative names the installed file below root; source and target are the SHA-256 digests,
    // as hexadecimal text, of the file the patch applies to and of the file it must make.
    FilePatch(const QString &relative, const QByteArray &source, const QByteArray &target);

    // Makes outputPath, which must not exist, from the installed file and the patch read through
    // patchDescriptor. The installed file is opened once, without following a link at its name,
    // and mapped read-only as the reference, so that neither it nor the new file is ever held in
    // anonymous memory; the new file is written through a shared mapping and hashed as it is
    // written. False, with errorString() saying why, when the installed file is missing, not a
    // regular file or not the one the patch applies to, when the patch does not decode, or when
    // the result is not the target; outputPath is then removed. The install root is only read.
    [[nodiscard]] bool apply(RootDirectory &root, int patchDescriptor, const QString &outputPath);

    QString errorString() const { return error; }

private:
    [[nodiscard]] bool fail(const QString &why);

    QString relative;
    QByteArray source;
    QByteArray target;
    QString error;
};
