// Lets one updater run at a time: an flock on a file in the state directory, which the kernel
// also drops when the process is killed.
#pragma once

#include "filedescriptor.h"

#include <QString>

class RunLock
{
public:
    // The lock file of the runs that keep their state in stateDirectory.
    [[nodiscard]] static QString pathIn(const QString &stateDirectory);

    explicit RunLock(const QString &path);
    // Releases the lock; the file stays, since removing it would let a third run lock a new
    // file while a second one waits on the old.
    ~RunLock() = default;

    // Takes the lock without waiting, creating the file when it is missing. False when another
    // process (or another RunLock of this one) holds it, then heldElsewhere() is true, or when
    // the file cannot be opened or locked, with errorString() saying why.
    [[nodiscard]] bool tryLock();
    [[nodiscard]] bool isLocked() const { return file.isOpen(); }
    [[nodiscard]] bool heldElsewhere() const { return busy; }
    void unlock();

    QString errorString() const { return error; }

private:
    QString path;
    FileDescriptor file;
    bool busy = false;
    QString error;
};
