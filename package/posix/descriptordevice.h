// A write-only QIODevice over a POSIX descriptor that it does not own: every write goes
// straight to the descriptor, and a failed or short write is remembered with the system's
// reason, so that the file it belongs to can refuse to be installed.
#pragma once

#include <QIODevice>

class DescriptorDevice : public QIODevice
{
public:
    DescriptorDevice() = default;

    // Opens the device on fd, write-only and unbuffered: each write() is one or more write(2)
    // calls, so callers write in large pieces.
    [[nodiscard]] bool open(int fd);
    void close() override;
    bool isSequential() const override { return true; }

    // True once a write failed; the data written is then incomplete for good.
    [[nodiscard]] bool hasFailed() const { return failure != 0; }
    // The system's reason (an errno value) of the failed write; 0 while none failed.
    [[nodiscard]] int failureReason() const { return failure; }

protected:
    qint64 readData(char *data, qint64 maximum) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    int fd = -1;
    int failure = 0;
};
