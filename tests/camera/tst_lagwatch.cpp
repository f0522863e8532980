// When the stream worker tells the link log how late the picture is: a turn to late or live at
// once, and a late picture's changing lag in steps, not again within the retell interval, so
// that a lag wavering around a step does not flood the log (and the view's line over it).
#include "camera/LagWatch.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// -1: no seconds (no stamps from the camera).
LagPolicy::Lag Lag(bool late, double seconds)
{
    LagPolicy::Lag lag;
    lag.Late = late;
    if (seconds >= 0)
        lag.Seconds = seconds;
    return lag;
}

} // namespace

class tst_LagWatch : public QObject {
    Q_OBJECT
private slots:
    void retell_data();
    void retell();
};

void tst_LagWatch::retell_data()
{
    QTest::addColumn<bool>("toldLate");
    QTest::addColumn<double>("toldSeconds"); // -1: not known
    QTest::addColumn<bool>("late");
    QTest::addColumn<double>("seconds");     // -1: not known
    QTest::addColumn<int>("sinceMs");        // since the link log was told last
    QTest::addColumn<bool>("retell");

    QTest::newRow("live stays live") << false << 0.1 << false << 0.3 << 5000 << false;
    QTest::newRow("turns late at once") << false << -1.0 << true << 0.6 << 10 << true;
    QTest::newRow("turns late, no stamps") << false << -1.0 << true << -1.0 << 10 << true;
    QTest::newRow("turns live at once") << true << 0.9 << false << 0.1 << 10 << true;
    // While late: a change of a step, once the interval is over.
    QTest::newRow("same step") << true << 0.84 << true << 0.76 << 5000 << false;
    QTest::newRow("next step within the interval") << true << 0.8 << true << 0.9 << 999 << false;
    QTest::newRow("next step after the interval") << true << 0.8 << true << 0.9 << 1000 << true;
    QTest::newRow("step down after the interval") << true << 1.4 << true << 0.7 << 1500 << true;
    QTest::newRow("no stamps, stays late") << true << -1.0 << true << -1.0 << 5000 << false;
    QTest::newRow("stamps come while late") << true << -1.0 << true << 0.7 << 1000 << true;
}

void tst_LagWatch::retell()
{
    QFETCH(bool, toldLate);
    QFETCH(double, toldSeconds);
    QFETCH(bool, late);
    QFETCH(double, seconds);
    QFETCH(int, sinceMs);
    QFETCH(bool, retell);

    const LagPolicy::Clock::time_point toldAt{std::chrono::hours(1)};
    QCOMPARE(LagWatch::Retell(Lag(toldLate, toldSeconds), toldAt, Lag(late, seconds),
                              toldAt + std::chrono::milliseconds(sinceMs)),
             retell);
}

QTEST_APPLESS_MAIN(tst_LagWatch)
#include "tst_lagwatch.moc"
