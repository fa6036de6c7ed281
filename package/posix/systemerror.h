// The text a failed system call leaves in errorString(): what was attempted, on which path,
// and the operating system's reason. Untranslated, as QFile's; the UI words the failure.
#pragma once

#include <QString>

class SystemError
{
public:
    // "<action> <path>: <reason of error>", e.g. "rename /opt/vorn/.x: No space left on device".
    [[nodiscard]] static QString describe(const QString &action, const QString &path, int error);
};
