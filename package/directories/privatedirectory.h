// A directory that one run makes for itself in a shared place such as /tmp: a fresh name that
// nobody can have made or linked first, open to this user alone (mode 0700), and it goes with
// everything in it when the run ends. QTemporaryDir gives all that; this adds the refusal of a
// relative parent, which QTemporaryDir would take as below whatever directory the process runs
// in.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

class PrivateDirectory
{
public:
    // Makes parent/prefix-XXXXXX, the X replaced by random characters; parent must be an
    // absolute path. When that fails, isValid() is false, path() is empty and errorString()
    // says why.
    PrivateDirectory(const QString &parent, const QString &prefix);
    // Removes the directory, unless remove() already has.
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory &) = delete;
    PrivateDirectory &operator=(const PrivateDirectory &) = delete;

    [[nodiscard]] bool isValid() const { return directory && directory->isValid(); }
    [[nodiscard]] QString path() const { return isValid() ? directory->path() : QString(); }
    [[nodiscard]] QString errorString() const { return problem; }

    // Removes the directory and everything below it; symbolic links inside are removed, never
    // followed. Whatever cannot be removed is left, with a warning.
    void remove();

private:
    std::unique_ptr<QTemporaryDir> directory;
    QString problem;
    bool removed = false;
};
