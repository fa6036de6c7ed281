// The kill points of a test build.
#include "testseam.h"

#ifdef VORN_TEST_SEAMS

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <csignal>

void TestSeam::reached(const char *point)
{
    static const QByteArray wanted = qgetenv("VORN_TEST_KILL_AT");
    if (wanted.isEmpty())
        return;
    static QMutex mutex;
    static QHash<QByteArray, int> arrivals;
    const QMutexLocker lock(&mutex);
    const int count = ++arrivals[point];
    if (wanted == QByteArray(point) + ':' + QByteArray::number(count))
        std::raise(SIGKILL);
}

#else

void TestSeam::reached(const char *) {}

#endif
