// The signals the server acts on, read from a descriptor in the owner's event loop: SIGTERM
// and SIGINT end it, SIGHUP reloads the catalogue. The signals are blocked in every thread
// (threads inherit the mask of the thread that starts them), so create this object before any
// worker thread starts.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

class ServerSignals : public QObject
{
    Q_OBJECT

public:
    explicit ServerSignals(QObject *parent = nullptr);
    ~ServerSignals() override;

    // Blocks the signals and starts reading them; false with the reason when it cannot.
    [[nodiscard]] bool open(QString &error);

signals:
    void terminationRequested();
    void reloadRequested();

private:
    void readSignals();

    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};
