#pragma once
// Shared test fixtures: a temporary home (so the settings file is never the real user's), an
// error recorder in place of the modal box, and a loopback record receiver standing in for the
// car's command port; with them the loopback kit (Loopback.h) and child processes
// (ChildProcess.h).
#include "link/PackRec.h"
#include "platform/core/ErrorReport.h"
#include "tests/shared/ChildProcess.h"
#include "tests/shared/Loopback.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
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

// A TCP receiver on 127.0.0.1 standing in for the car's command port: it accepts one
// connection after another on its own thread and keeps every byte it reads. Port 0 picks a free
// port.
class RecordReceiver {
public:
    explicit RecordReceiver(std::uint16_t port = 0);
    RecordReceiver(const RecordReceiver&) = delete;
    RecordReceiver& operator=(const RecordReceiver&) = delete;

    std::uint16_t Port() const { return FServer.Port(); }
    QByteArray Bytes() const;
    // The complete 29-byte records received so far, in order.
    std::vector<PackRec> Records() const;
    int Connections() const { return FServer.Connections(); }
    // Wait (running the Qt event loop) until at least count records or connections arrived;
    // false when the time is up first.
    bool WaitForRecords(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool WaitForConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // For a thread that runs no event loop (a benchmark's sampler): blocks until at least count
    // records arrived or the time is up. Gives the moment the receiver read the bytes that made
    // the count, or nothing.
    std::optional<std::chrono::steady_clock::time_point> AwaitRecords(std::size_t count,
                                                                     std::chrono::milliseconds timeout) const;
    // Closes the current connection (with a reset when abort is true); accepts the next one.
    void CloseConnection(bool abort = false);

private:
    void Serve(SocketHandle& connection);

    enum CloseRequest { None, Close, Reset };
    std::atomic<int> FCloseRequest{None}; // carried out on the receiver's thread
    std::atomic<bool> FOpen{false};
    mutable std::mutex FMutex;
    mutable std::condition_variable FArrived;
    QByteArray FBytes;
    std::chrono::steady_clock::time_point FLastArrival;
    LoopbackServer FServer; // last: its thread ends before the members above go
};

// Waits, running the Qt event loop, until pred() holds or the time is up. Returns pred(). For
// code outside a test function (fixtures, benchmarks); a test function asserts with QTRY_*.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    return QTest::qWaitFor(pred, int(timeout.count()));
}

// Runs the Qt event loop for the time given.
inline void ProcessEventsFor(std::chrono::milliseconds duration)
{
    QTest::qWait(int(duration.count()));
}

// Whether the test row about to run belongs to this run of the program. A long test program runs
// in parts, each a ctest entry of its own (drovik_add_test ... PARTS n), which ctest runs side by
// side: part i of n (DROVIK_TEST_PART=i/n) runs every n-th row, counted in the order the rows
// run. Called from the test's init(), which skips the rows of the other parts:
//     if (!InThisTestPart()) QSKIP("another part of the test runs this row");
// Without DROVIK_TEST_PART every row belongs to the run.
bool InThisTestPart();
