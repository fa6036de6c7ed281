// A small tmpfs that fills up for real, in a private mount namespace.
#include "privatetmpfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr char RerunVariable[] = "VORN_TEST_PRIVATE_MOUNT";
constexpr int RerunTimeout = 120000;

PrivateTmpfs::Rerun skip(const QString &why)
{
    PrivateTmpfs::Rerun rerun;
    rerun.skipped = true;
    rerun.output = why;
    return rerun;
}

} // namespace

bool PrivateTmpfs::isRerun()
{
    return qEnvironmentVariableIsSet(RerunVariable);
}

PrivateTmpfs::Rerun PrivateTmpfs::rerunCurrentTest()
{
    if (::geteuid() != 0)
        return skip("needs root to mount a small tmpfs in a private mount namespace");
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty())
        return skip("needs unshare (util-linux) for a private mount namespace");
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += ":" + QString::fromLocal8Bit(QTest::currentDataTag());

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(RerunVariable, "1");
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(unshare, {"--mount", "--propagation", "private", "--",
                            QCoreApplication::applicationFilePath(), function});
    Rerun rerun;
    if (!process.waitForFinished(RerunTimeout)) {
        process.kill();
        process.waitForFinished();
        rerun.output = "the rerun in a private mount namespace did not end in time:\n" +
                       QString::fromLocal8Bit(process.readAll());
        return rerun;
    }
    rerun.output = QString::fromLocal8Bit(process.readAll());
    // unshare's own complaints start with its name: no namespace to be had here.
    if (rerun.output.startsWith("unshare:"))
        return skip("no private mount namespace: " + rerun.output.trimmed());
    const bool ended = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    rerun.skipped = ended && rerun.output.contains("SKIP   :");
    // QtTest's status is the number of failures; a rerun that ran nothing would not count.
    rerun.passed = ended && !rerun.skipped && rerun.output.contains(" 0 failed,") &&
                   rerun.output.contains("PASS   : ");
    return rerun;
}

PrivateTmpfs::PrivateTmpfs(qint64 size, int inodes)
{
    if (!isRerun()) {
        error = "a tmpfs is only mounted in a private mount namespace";
        return;
    }
    QByteArray options = "mode=0755,size=" + QByteArray::number(size);
    if (inodes > 0)
        options += ",nr_inodes=" + QByteArray::number(inodes);
    if (!directory.isValid() || ::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs", 0,
                                        options.constData()) != 0) {
        error =
            QString("mount a tmpfs on %1: %2").arg(path(), QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    mounted = true;
}

PrivateTmpfs::~PrivateTmpfs()
{
    if (mounted)
        ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
}

bool PrivateTmpfs::fillUp(qint64 keepFree)
{
    const QByteArray name = QFile::encodeName(path() + "/filler");
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray page(4096, 'f');
    off_t size = 0;
    ssize_t written = 0;
    while ((written = ::write(fd, page.constData(), size_t(page.size()))) > 0)
        size += written;
    const bool full = written < 0 && errno == ENOSPC;
    const bool freed = ::ftruncate(fd, qMax<off_t>(0, size - off_t(keepFree))) == 0;
    return ::close(fd) == 0 && full && freed;
}

bool PrivateTmpfs::useAllInodes()
{
    for (int index = 0;; ++index) {
        const QByteArray name = QFile::encodeName(path() + "/inode-" + QString::number(index));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return errno == ENOSPC;
        ::close(fd);
    }
}
