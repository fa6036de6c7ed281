// The kill points of a test build.
#include "testseam.h"

#ifdef VORN_TEST_SEAMS

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <csignal>

namespace {

// Counts the arrivals at point, for the variable that names it; true at the one it names.
bool isWanted(const char *variable, const char *point)
{
    const QByteArray wanted = qgetenv(variable);
    if (wanted.isEmpty())
        return false;
    static QMutex mutex;
    static QHash<QByteArray, int> arrivals;
    const QMutexLocker lock(&mutex);
    const QByteArray key = QByteArray(variable) + '/' + point;
    const int count = ++arrivals[key];
    return wanted == QByteArray(point) + ':' + QByteArray::number(count);
}

} // namespace

void TestSeam::reached(const char *point)
{
    if (isWanted("VORN_TEST_KILL_AT", point))
        std::raise(SIGKILL);
}

bool TestSeam::fails(const char *point)
{
    return isWanted("VORN_TEST_FAIL_AT", point);
}

#else

void TestSeam::reached(const char *) {}

bool TestSeam::fails(const char *)
{
    return false;
}

#endif
