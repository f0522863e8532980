// The blocking hand-over from a worker thread to the UI thread: order, thread, exceptions, and
// cancellation of pending and running calls.
#include "platform/core/HandOver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <atomic>
#include <optional>
#include <thread>

namespace {

// Holds back the wake-up by which a worker's posted call reaches the UI thread (the queue's
// pipe notifier, or a queued call on Windows) and notes that one came: from then on a call is
// posted and has not run, and its worker waits.
class WakeHold : public QObject {
public:
    WakeHold() { QCoreApplication::instance()->installEventFilter(this); }
    ~WakeHold() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool Seen() const { return FSeen; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::SockAct && event->type() != QEvent::MetaCall)
            return false;
        FSeen = true;
        return true;
    }

private:
    bool FSeen = false;
};

} // namespace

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
    QTRY_VERIFY2(done.load(), "worker finished its 50 hand-overs");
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
    QTRY_VERIFY2(done.load(), "worker got its answer");
    worker.join();
    QCOMPARE(caught, QStringLiteral("from the callback"));
}

void tst_HandOver::cancelWakesPendingCall()
{
    HandOver handOver;
    bool ran = false;
    std::atomic<int> outcome{0}; // 1 ran, 2 cancelled
    std::optional<WakeHold> hold(std::in_place);
    std::thread worker([&] {
        try {
            handOver.Run([&] { ran = true; });
            outcome = 1;
        } catch (const EHandOverCancelled&) {
            outcome = 2;
        }
    });
    // The call never reaches the UI thread, as when its event loop has ended.
    QTRY_VERIFY2(hold->Seen(), "the worker posted its call");
    handOver.Cancel();
    worker.join(); // would hang if the cancel did not wake the worker
    QCOMPARE(outcome.load(), 2);

    hold.reset();
    bool after = false;
    QVERIFY(PostToUiThread([&] { after = true; }));
    QTRY_VERIFY2(after, "a call posted after the dropped one ran");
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
    QTRY_VERIFY2(outcome.load() != 0 && outcome.load() != 1, "worker saw the end");
    worker.join();
    QCOMPARE(outcome.load(), 2); // the running call returned normally; the next one was refused
}

QTEST_GUILESS_MAIN(tst_HandOver)
#include "tst_handover.moc"
