// The stream worker's lag rules on a clock of the test's own: when the link counts as saturated,
// how late the picture is by the camera's stamps, when the worker jumps to live (and how seldom),
// and the receive window it asks for next.
#include "camera/LagPolicy.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test moves it.
struct TestClock {
    LagPolicy::Clock::time_point Now{std::chrono::hours(1)};
    LagPolicy::Now Source()
    {
        return [this] { return Now; };
    }
    double Seconds() const { return std::chrono::duration<double>(Now.time_since_epoch()).count(); }
};

constexpr auto Interval = 80ms; // an image every 80 ms, as at half a 30 fps stream's rate
constexpr qsizetype ImageBytes = 72 * 1024;
// The camera's clock runs this far from ours; only the lag's changes may count.
constexpr double CameraClockOffset = -12345.678;

// On a narrow link an image's bytes trickle in, a packet at a time: its longest wait is this share
// of its waiting.
constexpr double TrickleLongestShare = 0.05;

// Images for `span`: the reader waited `busyShare` of each interval for its bytes, its longest single
// wait `longestShare` of that; with stamps, each is `lagGrowth` seconds per second later than the
// first, up to `lagLimit`.
void Feed(LagPolicy& policy, TestClock& clock, std::chrono::milliseconds span, double busyShare, bool stamps,
          double lagGrowth = 0, double lagLimit = 0, double longestShare = TrickleLongestShare)
{
    const auto start = clock.Now;
    while (clock.Now - start + Interval <= span) {
        clock.Now += Interval;
        const auto waited = std::chrono::duration_cast<LagPolicy::Clock::duration>(Interval * busyShare);
        const double elapsed = std::chrono::duration<double>(clock.Now - start - Interval).count();
        const double lag = std::min(lagGrowth * elapsed, lagLimit);
        const auto longest = std::chrono::duration_cast<LagPolicy::Clock::duration>(waited * longestShare);
        policy.Image(ImageBytes, {waited, longest},
                     stamps ? std::optional(clock.Seconds() + CameraClockOffset - lag) : std::nullopt);
    }
}

// An image as the reader waited for it: since the one before, in all, and its longest single wait.
struct ImageWaits {
    int IntervalMs = 0;
    double WaitedMs = 0;
    double LongestMs = 0;
};

LagPolicy::Clock::duration Ms(double ms)
{
    return std::chrono::duration_cast<LagPolicy::Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

} // namespace

Q_DECLARE_METATYPE(ImageWaits)

class tst_LagPolicy : public QObject {
    Q_OBJECT
private slots:
    void lag_data();
    void lag();
    void waitsSpread_data();
    void waitsSpread();
    void receiveWindow_data();
    void receiveWindow();
};

void tst_LagPolicy::lag_data()
{
    QTest::addColumn<double>("busyShare");
    QTest::addColumn<bool>("stamps");
    QTest::addColumn<double>("lagGrowth"); // seconds per second
    QTest::addColumn<double>("lagLimit");
    QTest::addColumn<int>("feedMs");
    QTest::addColumn<int>("jumpedMsBefore"); // -1: never jumped
    QTest::addColumn<bool>("saturated");
    QTest::addColumn<bool>("late");
    QTest::addColumn<double>("seconds"); // -1: not known
    QTest::addColumn<bool>("jumpDue");

    // Without stamps, the link's saturation is all there is to go by.
    QTest::newRow("full link, no stamps") << 0.05 << false << 0.0 << 0.0 << 10000 << -1 << false << false << -1.0 << false;
    QTest::newRow("busy just under the share") << 0.55 << false << 0.0 << 0.0 << 10000 << -1 << false << false << -1.0 << false;
    QTest::newRow("saturated 1.5 s: not yet") << 0.9 << false << 0.0 << 0.0 << 1500 << -1 << true << false << -1.0 << false;
    QTest::newRow("saturated 2.5 s: jump") << 0.9 << false << 0.0 << 0.0 << 2500 << -1 << true << false << -1.0 << true;
    QTest::newRow("saturated 3.5 s: late, no number") << 0.9 << false << 0.0 << 0.0 << 3500 << -1 << true << true << -1.0 << true;
    // At most one jump in the interval, however far behind.
    QTest::newRow("jumped 3 s ago: due again") << 0.9 << false << 0.0 << 0.0 << 2500 << 500 << true << false << -1.0 << true;
    QTest::newRow("jumped 4.5 s ago") << 0.9 << false << 0.0 << 0.0 << 2500 << 2000 << true << false << -1.0 << true;
    // With stamps, the lag is known against the best seen, whatever the camera's clock says.
    QTest::newRow("stamps, steady") << 0.05 << true << 0.0 << 0.0 << 5000 << -1 << false << false << 0.0 << false;
    QTest::newRow("stamps, 0.1 s of jitter") << 0.05 << true << 1.0 << 0.1 << 5000 << -1 << false << false << 0.1 << false;
    QTest::newRow("stamps, 0.3 s behind: jump, no line") << 0.05 << true << 1.0 << 0.3 << 3000 << -1 << false << false << 0.3 << true;
    QTest::newRow("stamps, 0.8 s behind: late") << 0.05 << true << 1.0 << 0.8 << 3000 << -1 << false << true << 0.8 << true;
    QTest::newRow("stamps, behind only 1.5 s") << 0.05 << true << 1.0 << 0.8 << 1700 << -1 << false << true << 0.8 << false;
    QTest::newRow("stamps, behind, jumped 3 s ago") << 0.05 << true << 1.0 << 0.8 << 3000 << 0 << false << true << 0.8 << true;
    // Saturated and behind by the stamps are one run of being behind: it began with the first.
    QTest::newRow("stamps and saturated") << 0.9 << true << 0.05 << 0.1 << 2500 << -1 << true << false << 0.1 << true;
}

void tst_LagPolicy::lag()
{
    QFETCH(double, busyShare);
    QFETCH(bool, stamps);
    QFETCH(double, lagGrowth);
    QFETCH(double, lagLimit);
    QFETCH(int, feedMs);
    QFETCH(int, jumpedMsBefore);
    QFETCH(bool, saturated);
    QFETCH(bool, late);
    QFETCH(double, seconds);
    QFETCH(bool, jumpDue);

    TestClock clock;
    LagPolicy policy(clock.Source());
    // A jump, then the new connection that long after it, then its images.
    if (jumpedMsBefore >= 0) {
        policy.Jumped();
        clock.Now += std::chrono::milliseconds(jumpedMsBefore);
    }
    policy.Connected(100us);
    Feed(policy, clock, std::chrono::milliseconds(feedMs), busyShare, stamps, lagGrowth, lagLimit);

    const LagPolicy::Lag lag = policy.Current();
    QCOMPARE(lag.Saturated, saturated);
    QCOMPARE(lag.Late, late);
    QCOMPARE(lag.Seconds.has_value(), seconds >= 0);
    if (lag.Seconds)
        QVERIFY2(std::abs(*lag.Seconds - seconds) < 0.01, qPrintable(QString::number(*lag.Seconds)));
    QCOMPARE(policy.JumpDue(), jumpDue);

    // A new connection starts the judgement afresh: nothing behind, nothing known.
    policy.Connected(100us);
    QCOMPARE(policy.Current(), LagPolicy::Lag());
    QVERIFY(!policy.JumpDue());
}

void tst_LagPolicy::waitsSpread_data()
{
    QTest::addColumn<QList<ImageWaits>>("images"); // repeated for 2.5 s
    QTest::addColumn<bool>("saturated");

    // The reader waits inside images most of the time in all but the first: how the waiting came
    // decides. As measured, image by image, on the setups named.
    QTest::newRow("full link: each image there at once") << QList<ImageWaits>{{33, 0.01, 0.01}} << false;
    QTest::newRow("full link, the tail held back: one wait") << QList<ImageWaits>{{33, 33, 33}} << false;
    QTest::newRow("full link, the tail held back behind a short wait")
        << QList<ImageWaits>{{33, 33, 25}} << false;
    // The reader was late once: the images that piled up meanwhile came without a wait.
    QTest::newRow("full link, the tail held back, a late reader")
        << QList<ImageWaits>{{33, 33, 33}, {33, 33, 33}, {33, 33, 33}, {33, 33, 33}, {33, 33, 33},
                             {33, 33, 33}, {99, 30, 30}, {1, 0, 0}, {1, 0, 0}}
        << false;
    QTest::newRow("8 Mbit/s, 72 KB images: a trickle") << QList<ImageWaits>{{80, 77, 4}} << true;
    QTest::newRow("1 Mbit/s, 17 KB images: a few waits each") << QList<ImageWaits>{{150, 149, 25}} << true;
    // A deep queue loses packets: most images stall until theirs comes again, then what waited
    // behind it comes at once.
    QTest::newRow("1 Mbit/s, lossy: most images stalled")
        << QList<ImageWaits>{{150, 149, 145}, {150, 149, 140}, {290, 146, 146}, {170, 170, 72},
                             {13, 13, 13}, {1, 0, 0}, {1, 0, 0}, {150, 149, 25}}
        << true;
}

void tst_LagPolicy::waitsSpread()
{
    QFETCH(QList<ImageWaits>, images);
    QFETCH(bool, saturated);

    TestClock clock;
    LagPolicy policy(clock.Source());
    policy.Connected(100us);
    const auto start = clock.Now;
    for (qsizetype i = 0; clock.Now - start < 2500ms; ++i) {
        const ImageWaits& image = images.at(i % images.size());
        clock.Now += std::chrono::milliseconds(image.IntervalMs);
        policy.Image(ImageBytes, {Ms(image.WaitedMs), Ms(image.LongestMs)}, std::nullopt);
    }
    QCOMPARE(policy.Current().Saturated, saturated);
    QCOMPARE(policy.JumpDue(), saturated);
    QCOMPARE(policy.ReceiveBuffer() > 0, saturated);
}

void tst_LagPolicy::receiveWindow_data()
{
    QTest::addColumn<double>("busyShare");
    QTest::addColumn<QList<int>>("handshakesUs");
    QTest::addColumn<int>("expected");

    // 72 KiB every 80 ms is 921,600 bytes a second; two round trips of it, within bounds.
    QTest::newRow("link never saturated: the system's") << 0.05 << QList<int>{20000} << 0;
    QTest::newRow("loopback round trip: the least") << 0.9 << QList<int>{50} << LagPolicy::MinReceiveBuffer;
    QTest::newRow("Wi-Fi round trip: two of them") << 0.9 << QList<int>{20000} << 36864;
    QTest::newRow("the shortest handshake counts") << 0.9 << QList<int>{90000, 20000, 60000} << 36864;
    QTest::newRow("satellite round trip: the most") << 0.9 << QList<int>{600000} << LagPolicy::MaxReceiveBuffer;
}

void tst_LagPolicy::receiveWindow()
{
    QFETCH(double, busyShare);
    QFETCH(QList<int>, handshakesUs);
    QFETCH(int, expected);

    TestClock clock;
    LagPolicy policy(clock.Source());
    QCOMPARE(policy.ReceiveBuffer(), 0);
    for (const int handshake : handshakesUs) {
        policy.Connected(std::chrono::microseconds(handshake));
        Feed(policy, clock, 2000ms, busyShare, false);
    }
    QCOMPARE(policy.ReceiveBuffer(), expected);
}

QTEST_APPLESS_MAIN(tst_LagPolicy)
#include "tst_lagpolicy.moc"
