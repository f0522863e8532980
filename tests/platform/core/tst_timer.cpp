// The UI-thread timer: arming it again does not restart its interval, disarming cancels the
// tick, and a failing handler is reported while the timer goes on.
#include "platform/core/Exception.h"
#include "platform/core/Timer.h"
#include "tests/shared/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

class tst_Timer : public QObject {
    Q_OBJECT
private slots:
    void notRestartedWhenArmedAgain();
    void disarmCancelsTick();
    void tickAlreadyDueIsDroppedByDisarm();
    void failingHandlerIsReportedAndTimerGoesOn();
};

void tst_Timer::notRestartedWhenArmedAgain()
{
    // Armed again and again, with the event loop run between two armings: a timer that
    // restarted at every arming could tick only in a round that took its whole interval (the
    // process held up on a busy machine). A tick in a shorter round is one that the armings
    // since the first did not put off. A held-up round proves nothing either way: the timer is
    // disarmed and the armings start again, a bounded number of times.
    constexpr int Interval = 10;
    TTimer timer;
    timer.SetInterval(Interval);
    int ticks = 0;
    timer.OnTimer = [&](QObject* sender) {
        QCOMPARE(sender, &timer);
        ++ticks;
    };
    QElapsedTimer attempt;
    QElapsedTimer round;
    int heldUp = 0;
    for (int attempts = 0; attempts < 20; ++attempts) {
        ticks = 0;
        int armings = 0;
        qint64 lastRound = 0;
        attempt.start();
        while (ticks == 0 && attempt.elapsed() < 2000) {
            round.start();
            timer.SetEnabled(true);
            ++armings;
            QCoreApplication::processEvents();
            lastRound = round.elapsed();
        }
        timer.SetEnabled(false);
        QVERIFY2(ticks == 1, qPrintable(QStringLiteral("%1 ticks after %2 armings in 2 s").arg(ticks).arg(armings)));
        if (lastRound < Interval)
            return; // armed again and again since its interval began
        ++heldUp;
    }
    QFAIL(qPrintable(QStringLiteral("%1 times the timer ticked only in a round as long as its interval").arg(heldUp)));
}

void tst_Timer::disarmCancelsTick()
{
    TTimer timer;
    timer.SetInterval(10);
    int ticks = 0;
    timer.OnTimer = [&](QObject*) { ++ticks; };
    timer.SetEnabled(true);
    QVERIFY(timer.Enabled());
    timer.SetEnabled(false);
    QVERIFY(!timer.Enabled());
    // Had the tick due at 10 ms survived, the loop would have run it before this one at 30 ms.
    bool sentinel = false;
    QTimer::singleShot(30, Qt::PreciseTimer, this, [&] { sentinel = true; });
    QTRY_VERIFY(sentinel);
    QCOMPARE(ticks, 0);
}

void tst_Timer::tickAlreadyDueIsDroppedByDisarm()
{
    // The UI thread is busy past the due time (a long handler), then disarms: the tick that fell
    // due meanwhile must not run when the loop gets to it.
    TTimer timer;
    timer.SetInterval(5);
    int ticks = 0;
    timer.OnTimer = [&](QObject*) { ++ticks; };
    timer.SetEnabled(true);
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 20) {
    }
    timer.SetEnabled(false);
    bool sentinel = false;
    QTimer::singleShot(0, this, [&] { sentinel = true; });
    QTRY_VERIFY(sentinel);
    QCoreApplication::processEvents(); // whatever was ready with the sentinel has run by now
    QCOMPARE(ticks, 0);
}

void tst_Timer::failingHandlerIsReportedAndTimerGoesOn()
{
    ErrorRecorder errors;
    TTimer timer;
    timer.SetInterval(1);
    int ticks = 0;
    timer.OnTimer = [&](QObject*) {
        if (++ticks == 1)
            throw Exception(QStringLiteral("tick failed"));
    };
    timer.SetEnabled(true);
    QTRY_VERIFY2(ticks >= 3, "three ticks, the first of them failing");
    QCOMPARE(errors.Messages, QStringList({"tick failed."}));
}

QTEST_GUILESS_MAIN(tst_Timer)
#include "tst_timer.moc"
