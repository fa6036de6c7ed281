// The names under which the updater writes a file beside the one it replaces, and the one loop
// that finds a free such name, for the replacement files and the backups put back alike.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class TemporaryName
{
public:
    // Calls create with fresh names until it makes something under one; create returns false
    // with errno EEXIST when the name is taken. On success name holds the name used. False
    // with create's errno on any other failure, or EEXIST when every try found its name taken;
    // then nothing was made.
    [[nodiscard]] static bool createFree(const std::function<bool(const QByteArray &)> &create,
                                         QString &name);
    // True for the names createFree() tries, so that a recovery can remove what a killed run
    // left.
    [[nodiscard]] static bool isTemporaryName(const QString &fileName);

private:
    [[nodiscard]] static QString fresh();
};
