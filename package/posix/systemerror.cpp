// The text of a failed system call.
#include "systemerror.h"

QString SystemError::describe(const QString &action, const QString &path, int error)
{
    return QStringLiteral("%1 %2: %3").arg(action, path, qt_error_string(error));
}
