// The wake signal: it ends every kind of wait (a sleep, a socket wait, the Qt event loop) when
// raised before the wait or during it from another thread, and a drain lowers it again; the
// quit signals raise it from a signal handler.
#include "platform/core/NativeSocket.h"
#include "platform/core/ProcessSignals.h"
#include "platform/core/WakeSignal.h"

#include <QTest>
#include <csignal>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Far enough that a wait still running when it passes shows as a failure, not as a slow wake.
constexpr auto LongWait = 20s;

enum class WaitKind { Sleep, SocketWait, EventLoop };

// A socket that nothing will ever make ready: it listens on loopback and nobody connects.
NativeSocket::SocketHandle IdleSocket()
{
    const NativeSocket::Address any = NativeSocket::Address::LoopbackIPv4(0);
    NativeSocket::SocketHandle s = NativeSocket::OpenStream(any);
    if (!s.IsOpen() || !NativeSocket::Bind(s, any) || !NativeSocket::Listen(s, 1))
        s.Close();
    return s;
}

// Waits on wake in the given way until it wakes or LongWait passes; true when it woke.
bool WaitOn(WakeSignal& wake, WaitKind kind)
{
    const auto deadline = WakeSignal::Clock::now() + LongWait;
    switch (kind) {
    case WaitKind::Sleep:
        return !wake.SleepUntil(deadline);
    case WaitKind::SocketWait: {
        const NativeSocket::SocketHandle idle = IdleSocket();
        return idle.IsOpen() &&
               NativeSocket::Wait(idle, NativeSocket::Direction::Input, deadline, &wake) == NativeSocket::WaitResult::Woken;
    }
    case WaitKind::EventLoop: {
        QObject watcher;
        bool woken = false;
        wake.Watch(&watcher, [&] { woken = true; });
        return QTest::qWaitFor([&] { return woken; }, int(std::chrono::milliseconds(LongWait).count()));
    }
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(WaitKind)

class tst_WakeSignal : public QObject {
    Q_OBJECT
private slots:
    void wakesEveryWait_data();
    void wakesEveryWait();
    void drainLowersIt_data();
    void drainLowersIt();
    void watcherRunsOncePerDrain();
    void quitSignalRaisesIt();
};

void tst_WakeSignal::wakesEveryWait_data()
{
    QTest::addColumn<WaitKind>("kind");
    QTest::addColumn<bool>("fromAnotherThread"); // raised during the wait, not before it
    QTest::newRow("sleep, raised before") << WaitKind::Sleep << false;
    QTest::newRow("sleep, raised from another thread") << WaitKind::Sleep << true;
    QTest::newRow("socket wait, raised before") << WaitKind::SocketWait << false;
    QTest::newRow("socket wait, raised from another thread") << WaitKind::SocketWait << true;
    QTest::newRow("event loop, raised before") << WaitKind::EventLoop << false;
    QTest::newRow("event loop, raised from another thread") << WaitKind::EventLoop << true;
}

void tst_WakeSignal::wakesEveryWait()
{
    QFETCH(WaitKind, kind);
    QFETCH(bool, fromAnotherThread);
    WakeSignal wake;
    std::thread raiser;
    if (fromAnotherThread)
        raiser = std::thread([&wake] {
            std::this_thread::sleep_for(50ms); // most likely inside the wait by then; before it is fine too
            wake.Raise();
        });
    else
        wake.Raise();
    const bool woken = WaitOn(wake, kind);
    if (raiser.joinable())
        raiser.join();
    QVERIFY2(woken, "the wait ended by the raise, not by its time");
    QVERIFY(wake.Raised());
}

void tst_WakeSignal::drainLowersIt_data()
{
    QTest::addColumn<WaitKind>("kind");
    QTest::newRow("sleep") << WaitKind::Sleep;
    QTest::newRow("socket wait") << WaitKind::SocketWait;
}

void tst_WakeSignal::drainLowersIt()
{
    QFETCH(WaitKind, kind);
    WakeSignal wake;
    wake.Raise();
    wake.Raise(); // two raises, one drain
    wake.Drain();
    QVERIFY(!wake.Raised());
    const auto deadline = WakeSignal::Clock::now() + 100ms;
    if (kind == WaitKind::Sleep) {
        QVERIFY2(wake.SleepUntil(deadline), "a drained signal let the sleep run to its end");
    } else {
        const NativeSocket::SocketHandle idle = IdleSocket();
        QVERIFY(idle.IsOpen());
        QCOMPARE(NativeSocket::Wait(idle, NativeSocket::Direction::Input, deadline, &wake), NativeSocket::WaitResult::TimedOut);
    }
    // Raised again after the drain, it wakes the next wait.
    wake.Raise();
    QVERIFY(WaitOn(wake, kind));
}

void tst_WakeSignal::watcherRunsOncePerDrain()
{
    WakeSignal wake;
    QObject watcher;
    int runs = 0;
    wake.Watch(&watcher, [&] {
        wake.Drain();
        ++runs;
    });
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            wake.Raise();
    }).join();
    QTRY_COMPARE(runs, 1);
    // The drain took every raise: the loop's next turns find nothing to run.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
    std::thread([&] { wake.Raise(); }).join();
    QTRY_COMPARE(runs, 2);
}

void tst_WakeSignal::quitSignalRaisesIt()
{
    static WakeSignal wake; // the handler keeps it for the rest of the process
    RaiseOnQuitSignals(wake);
    QVERIFY(!wake.Raised());
    std::raise(SIGTERM);
    QVERIFY2(wake.Raised(), "the handler raised it");
    QVERIFY(!wake.SleepUntil(WakeSignal::Clock::now() + LongWait));
    wake.Drain();
    std::raise(SIGINT);
    QVERIFY(wake.Raised());
}

QTEST_GUILESS_MAIN(tst_WakeSignal)
#include "tst_wakesignal.moc"
