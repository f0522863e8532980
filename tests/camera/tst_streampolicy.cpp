// The stream worker's clock rules on a clock of the test's own: when the picture goes stale,
// from what its age runs, and the pauses between connection attempts.
#include "camera/StreamPolicy.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test moves it.
struct TestClock {
    StreamPolicy::Clock::time_point Now{std::chrono::hours(1)};
    StreamPolicy::Now Source()
    {
        return [this] { return Now; };
    }
};

} // namespace

class tst_StreamPolicy : public QObject {
    Q_OBJECT
private slots:
    void staleMoreThanStallTimeAfterImage();
    void ageAfterHeadRunsFromLastImage();
    void pauses_data();
    void pauses();
};

void tst_StreamPolicy::staleMoreThanStallTimeAfterImage()
{
    TestClock clock;
    StreamPolicy policy(clock.Source());
    QCOMPARE(policy.StaleAt(), StreamPolicy::Clock::time_point::max());
    clock.Now += 1h;
    QVERIFY2(!policy.Stale(), "nothing flows yet, so nothing goes stale");

    policy.ImageNow();
    policy.SetFlowing(true);
    const auto image = clock.Now;
    clock.Now += StreamPolicy::StallTime;
    QVERIFY2(!policy.Stale(), "exactly the stall time is not more than it");
    clock.Now += 1ns;
    QVERIFY(policy.Stale());
    QCOMPARE(policy.StaleAt(), image + StreamPolicy::StallTime + 1ns);

    // Told once: after the stall nothing flows, and the next image starts the age afresh.
    policy.SetFlowing(false);
    QVERIFY(!policy.Stale());
    clock.Now += 10s;
    policy.ImageNow();
    policy.SetFlowing(true);
    clock.Now += 1s;
    QVERIFY(!policy.Stale());
}

void tst_StreamPolicy::ageAfterHeadRunsFromLastImage()
{
    TestClock clock;
    StreamPolicy policy(clock.Source());
    // A first head: the age runs from it.
    policy.Connected();
    QVERIFY(policy.Flowing());
    QCOMPARE(policy.StaleAt(), clock.Now + StreamPolicy::StallTime + 1ns);

    // A reconnect while images flowed: still from the last image, so an answer without images
    // after it cannot keep the old picture up.
    policy.ImageNow();
    const auto image = clock.Now;
    clock.Now += 1500ms;
    policy.Connected();
    QCOMPARE(policy.StaleAt(), image + StreamPolicy::StallTime + 1ns);

    // After a stall, a head starts the age afresh.
    clock.Now += 1s;
    QVERIFY(policy.Stale());
    policy.SetFlowing(false);
    policy.Connected();
    QCOMPARE(policy.StaleAt(), clock.Now + StreamPolicy::StallTime + 1ns);
}

void tst_StreamPolicy::pauses_data()
{
    QTest::addColumn<QString>("events"); // a: an attempt begins; i: an image; o: retry at once
    QTest::addColumn<QList<int>>("pauses"); // ms, one per attempt

    QTest::newRow("attempts without images double the pause up to the most")
        << "aaaaaaa" << QList<int>{0, 200, 400, 800, 1600, 2000, 2000};
    QTest::newRow("an image starts the pauses afresh") << "aaaiaa" << QList<int>{0, 200, 400, 0, 200};
    QTest::newRow("an image on every connection: never a pause") << "aiaiai" << QList<int>{0, 0, 0};
    QTest::newRow("a challenge: the answer goes at once, its refusal waits")
        << "aoaaa" << QList<int>{0, 0, 200, 400};
}

void tst_StreamPolicy::pauses()
{
    QFETCH(QString, events);
    QFETCH(QList<int>, pauses);
    TestClock clock;
    StreamPolicy policy(clock.Source());
    QList<int> got;
    for (const QChar e : events) {
        if (e == u'a')
            got.append(int(policy.PauseBeforeAttempt().count()));
        else if (e == u'i')
            policy.ImageNow();
        else
            policy.RetryAtOnce();
        clock.Now += 10s; // the pauses do not depend on the time between attempts
    }
    QCOMPARE(got, pauses);
}

QTEST_GUILESS_MAIN(tst_StreamPolicy)
#include "tst_streampolicy.moc"
