// Reading SIGTERM, SIGINT and SIGHUP from a signalfd.
#include "serversignals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

ServerSignals::ServerSignals(QObject *parent)
    : QObject(parent)
{
}

ServerSignals::~ServerSignals()
{
    notifier.reset();
    if (fd >= 0)
        ::close(fd);
}

bool ServerSignals::open(QString &error)
{
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGHUP);
    const int blocked = pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    if (blocked != 0) {
        error = QString::fromLocal8Bit(std::strerror(blocked));
        return false;
    }
    fd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &ServerSignals::readSignals);
    return true;
}

// Several SIGHUPs that arrive before one is read are one reload, which reads the catalogue as
// it is then.
void ServerSignals::readSignals()
{
    bool terminate = false;
    bool reload = false;
    signalfd_siginfo info;
    while (::read(fd, &info, sizeof info) == ssize_t(sizeof info)) {
        terminate = terminate || info.ssi_signo != SIGHUP;
        reload = reload || info.ssi_signo == SIGHUP;
    }
    if (terminate)
        emit terminationRequested();
    else if (reload)
        emit reloadRequested();
}
