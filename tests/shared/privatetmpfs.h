// A small tmpfs that fills up for real: the test function runs again in a private mount
// namespace, where it mounts file systems of a few pages without touching the machine's mounts.
#pragma once

#include <QString>
#include <QTemporaryDir>

// At the start of a test function: in the test process, runs this function (and data row)
// again in a private mount namespace and passes on its result; in that rerun, goes on with the
// function, which may then mount PrivateTmpfs objects.
#define VORN_RERUN_IN_PRIVATE_MOUNT_NAMESPACE()                                                    \
    do {                                                                                           \
        if (!PrivateTmpfs::isRerun()) {                                                            \
            const PrivateTmpfs::Rerun rerun = PrivateTmpfs::rerunCurrentTest();                    \
            if (rerun.skipped)                                                                     \
                QSKIP(qPrintable(rerun.output));                                                   \
            QVERIFY2(rerun.passed, qPrintable(rerun.output));                                      \
            return;                                                                                \
        }                                                                                          \
    } while (false)

class PrivateTmpfs
{
public:
    struct Rerun
    {
        bool passed = false;
        bool skipped = false;
        // The rerun's test output, or why it could not run.
        QString output;
    };

    // True in the process that rerunCurrentTest started.
    [[nodiscard]] static bool isRerun();
    // Runs the current test function and data row of this program again under
    // "unshare --mount --propagation private". Skipped when the test does not run as root or
    // unshare is missing or refused, or when the rerun itself skipped.
    [[nodiscard]] static Rerun rerunCurrentTest();

    // In the rerun: mounts a tmpfs of size bytes (rounded up to pages) and, when inodes is not
    // 0, at most that many files, on a new directory. Unmounted on destruction.
    explicit PrivateTmpfs(qint64 size, int inodes = 0);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs &) = delete;
    PrivateTmpfs &operator=(const PrivateTmpfs &) = delete;

    [[nodiscard]] bool isMounted() const { return mounted; }
    QString path() const { return directory.path(); }
    QString errorString() const { return error; }

    // Writes a file named filler below the mount until the file system is full, then gives
    // back keepFree bytes (whole pages). False when the file cannot be written at all.
    [[nodiscard]] bool fillUp(qint64 keepFree = 0);
    // Creates empty files below the mount until it has no inode left.
    [[nodiscard]] bool useAllInodes();

private:
    QTemporaryDir directory;
    bool mounted = false;
    QString error;
};
