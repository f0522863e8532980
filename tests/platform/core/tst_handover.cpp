// The blocking hand-over from a worker thread to the UI thread: order, thread, exceptions, and
// cancellation of pending and running calls.
#include "platform/core/HandOver.h"
#include "tests/support/TestSupport.h"

#include <QTest>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;

class tst_HandOver : public QObject {
    Q_OBJECT
private slots:
    void runsOnUiThreadInOrder();
    void exceptionReachesWorker();
    void cancelWakesPendingCall();
    void runningCallFinishesBeforeCancel();
};

void tst_HandOver::runsOnUiThreadInOrder()
{
    HandOver handOver;
    QList<int> order;
    std::atomic<bool> allOnUi{true};
    const auto ui = std::this_thread::get_id();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            handOver.Run([&, i] {
                order.append(i);
                if (std::this_thread::get_id() != ui)
                    allOnUi = false;
            });
        done = true;
    });
    QVERIFY2(WaitUntil([&] { return done.load(); }), "worker finished its 50 hand-overs");
    worker.join();
    QCOMPARE(order.size(), 50);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(order[i], i);
    QVERIFY(allOnUi);
}

void tst_HandOver::exceptionReachesWorker()
{
    HandOver handOver;
    QString caught;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            handOver.Run([] { throw Exception(QStringLiteral("from the callback")); });
        } catch (const Exception& e) {
            caught = e.Message();
        }
        done = true;
    });
    QVERIFY2(WaitUntil([&] { return done.load(); }), "worker got its answer");
    worker.join();
    QCOMPARE(caught, QStringLiteral("from the callback"));
}

void tst_HandOver::cancelWakesPendingCall()
{
    HandOver handOver;
    bool ran = false;
    std::atomic<bool> posted{false};
    std::atomic<int> outcome{0}; // 1 ran, 2 cancelled
    std::thread worker([&] {
        try {
            posted = true;
            handOver.Run([&] { ran = true; });
            outcome = 1;
        } catch (const EHandOverCancelled&) {
            outcome = 2;
        }
    });
    // The UI thread runs no events here, as after its event loop has ended.
    while (!posted)
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    handOver.Cancel();
    worker.join(); // would hang if the cancel did not wake the worker
    QCOMPARE(outcome.load(), 2);
    ProcessEventsFor(20ms);
    QVERIFY2(!ran, "a dropped call never runs");
    QVERIFY_THROWS_EXCEPTION(EHandOverCancelled, handOver.Run([] {}));
}

void tst_HandOver::runningCallFinishesBeforeCancel()
{
    HandOver handOver;
    std::atomic<int> outcome{0};
    std::thread worker([&] {
        try {
            handOver.Run([&] { handOver.Cancel(); }); // cancelled from inside the running call
            outcome = 1;
            handOver.Run([] {});
            outcome = 3;
        } catch (const EHandOverCancelled&) {
            outcome = outcome == 1 ? 2 : 4;
        }
    });
    QVERIFY2(WaitUntil([&] { return outcome.load() != 0 && outcome.load() != 1; }), "worker saw the end");
    worker.join();
    QCOMPARE(outcome.load(), 2); // the running call returned normally; the next one was refused
}

QTEST_GUILESS_MAIN(tst_HandOver)
#include "tst_handover.moc"
