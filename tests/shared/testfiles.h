// Small file helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QString>

namespace TestFiles {

// Bytes that do not compress, the same for the same size.
QByteArray randomBytes(qsizetype size);

// Writes bytes to path with the permission bits of mode (set-id and sticky bits are not set),
// creating missing parent directories. False when anything fails.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &bytes = "x", int mode = 0644);

// The whole file, or an empty array when it cannot be read.
QByteArray readFile(const QString &path);

} // namespace TestFiles
