#pragma once
// Shared test fixtures: a temporary home (so the settings file is never the real user's), an
// error recorder in place of the modal box, and a loopback record receiver standing in for the
// car's command port.
#include "link/PackRec.h"
#include "platform/core/ErrorReport.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Points HOME (and so the documents folder, HOME/Documents) at a fresh temporary folder for its
// lifetime. Create it before the window. With createDocuments false the folder is missing.
class TempHome {
public:
    explicit TempHome(bool createDocuments = true);
    ~TempHome();
    QString Home() const { return FDir.path(); }
    QString Documents() const { return FDir.path() + QStringLiteral("/Documents"); }
    QString SettingsPath() const { return Documents() + QStringLiteral("/Harvex.ini"); }

private:
    QTemporaryDir FDir;
    QByteArray FOldHome;
    QByteArray FOldXdgConfig;
};

// Collects the texts of the error box instead of showing it.
class ErrorRecorder {
public:
    ErrorRecorder();
    ~ErrorRecorder();
    QStringList Messages;

private:
    ErrorReporter FPrevious;
};

// A TCP receiver on 127.0.0.1 that accepts one connection after another on its own thread and
// keeps every byte it reads. Port 0 picks a free port.
class RecordReceiver {
public:
    explicit RecordReceiver(std::uint16_t port = 0);
    ~RecordReceiver();
    RecordReceiver(const RecordReceiver&) = delete;
    RecordReceiver& operator=(const RecordReceiver&) = delete;

    std::uint16_t Port() const { return FPort; }
    QByteArray Bytes() const;
    // The complete 29-byte records received so far, in order.
    std::vector<PackRec> Records() const;
    int Connections() const { return FConnections; }
    // Waits (running the Qt event loop) until at least count records arrived or the time is up.
    bool WaitForRecords(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool WaitForConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Closes the current connection (with a reset when abort is true); accepts the next one.
    void CloseConnection(bool abort = false);

private:
    void Run();

    int FListen = -1;
    std::uint16_t FPort = 0;
    std::atomic<int> FConnection{-1};
    std::atomic<int> FConnections{0};
    std::atomic<bool> FStop{false};
    std::atomic<int> FCloseRequest{0}; // 1: close, 2: reset; done on the receiver's thread
    int FWake[2] = {-1, -1};
    mutable std::mutex FMutex;
    QByteArray FBytes;
    std::thread FThread;
};

// Waits, running the Qt event loop, until pred() holds or the time is up. Returns pred().
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));

void ProcessEventsFor(std::chrono::milliseconds duration);

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() >= timeout.count())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}
