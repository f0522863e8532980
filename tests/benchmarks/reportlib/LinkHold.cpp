// drovik-bench-linkhold: how long the link holds the window's event loop. The real main window,
// offscreen, is dragged by mouse events through its window (a press on the throttle stick, a move
// every 10 ms, a release each second, so each press asks the link again) while a 5 ms timer on the
// same event loop notes every interval between its ticks: the longest is the longest that no
// frame of the window could be painted. Beside it the longest that one press or move took through
// the window's handlers (a press's record may begin a connect). The link meets, in turn:
//   answering   a loopback car that takes every record (the floor: what the loop costs anyway);
//   unanswered  a port where nothing answers the handshake (a listener whose queue is full):
//               every press begins a connect that waits out its 3 s bound;
//   fading      the loopback car, with every packet of its port dropped for FadeSeconds in the
//               middle of the drag (iptables, run from another thread): the link's records stay
//               unacknowledged, the connection is cut, and connects wait until packets flow; then
//               the car lets go of the old connection (its end was lost) and takes the new one.
// Fading needs root in a network namespace of its own (the report runs it so under unshare -n);
// elsewhere it prints "fading_skipped". Error boxes are recorded, not shown (a box's own loop
// would hold nothing of the link's). Prints "key: value" lines for drovik-bench-report.
//
//   [--seconds S] [--fade]
#include "link/TRCSocket.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shared/Quantile.h"
#include "tests/shared/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int TickMs = 5;          // the gap meter's period
constexpr int MoveMs = 10;         // a hand's move, at the pacing's rate
constexpr int PressEveryMoves = 100; // a release and a new press each second
constexpr double DefaultSeconds = 10;
constexpr double MaxSeconds = 120;
constexpr double FadeSeconds = 5;  // longer than the connect's bound: one box, and the link cut

void Put(const std::string& key, double value)
{
    std::printf("%s: %.3f\n", key.c_str(), value);
    std::fflush(stdout);
}

// Every packet to or from the port dropped, or let through again, on its arrival.
bool DropPackets(std::uint16_t port, bool drop)
{
    const std::string action = drop ? "-A" : "-D";
    const std::string p = std::to_string(port);
    const std::string rules = "iptables " + action + " INPUT -i lo -p tcp --dport " + p + " -j DROP && iptables " +
                              action + " INPUT -i lo -p tcp --sport " + p + " -j DROP";
    return std::system(rules.c_str()) == 0;
}

struct Run {
    std::vector<double> GapsMs; // every interval of the 5 ms timer
    double LongestInputMs = 0;  // the longest a press or move took through the window's handlers
    int Presses = 0;
    int Boxes = 0;
    std::size_t Records = 0; // at the car, where one answers
};

// Drags the window's throttle stick for the time given while the link points at linkPort,
// measuring the event loop's gaps. during (may be empty) runs on another thread from the start.
Run Drag(std::uint16_t linkPort, double seconds, const std::function<void()>& during = {})
{
    ErrorRecorder errors;
    const LoopbackPort noCamera;
    TfrmMain w(WindowPorts{noCamera.Port(), linkPort});
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.LinkSocket = std::make_unique<TRCSocket>();
    w.LinkSocket->ip = QStringLiteral("127.0.0.1");
    w.LinkSocket->port = linkPort;
    w.FrameSetup->setVisible(false);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) {
        std::fprintf(stderr, "drovik-bench-linkhold: the window was not shown\n");
        std::exit(1);
    }
    QWindow* window = w.windowHandle();

    Run run;
    QElapsedTimer clock;
    qint64 lastTick = -1;
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0)
            run.GapsMs.push_back(double(now - lastTick) / 1e6);
        lastTick = now;
    });

    int move = 0;
    bool pressed = false;
    QTimer hand;
    hand.setTimerType(Qt::PreciseTimer);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        // Up and down the throttle area (LayoutV at (0, 48) in the window), 10 px a move.
        const int y = 48 + 100 + (move % 40 < 20 ? move % 20 : 20 - move % 20) * 10;
        const QPoint at(164, y);
        const qint64 began = clock.nsecsElapsed();
        if (move % PressEveryMoves == 0) {
            if (pressed)
                QTest::mouseRelease(window, Qt::LeftButton, {}, at);
            QTest::mousePress(window, Qt::LeftButton, {}, at);
            pressed = true;
            ++run.Presses;
        } else
            QTest::mouseMove(window, at);
        run.LongestInputMs = std::max(run.LongestInputMs, double(clock.nsecsElapsed() - began) / 1e6);
        ++move;
    });

    std::thread side;
    clock.start();
    meter.start(TickMs);
    hand.start(MoveMs);
    if (during)
        side = std::thread(during);
    QTest::qWait(int(seconds * 1000));
    hand.stop();
    meter.stop();
    if (side.joinable())
        side.join();
    if (pressed)
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(164, 148));
    run.Boxes = int(errors.Messages.size());
    return run;
}

void Report(const std::string& name, const Run& run)
{
    Put(name + "_max_gap_ms", run.GapsMs.empty() ? 0 : *std::max_element(run.GapsMs.begin(), run.GapsMs.end()));
    Put(name + "_p99_gap_ms", Quantile(run.GapsMs, 0.99));
    Put(name + "_median_gap_ms", Quantile(run.GapsMs, 0.5));
    Put(name + "_longest_input_ms", run.LongestInputMs);
    Put(name + "_ticks", double(run.GapsMs.size()));
    Put(name + "_presses", run.Presses);
    Put(name + "_boxes", run.Boxes);
    Put(name + "_records", double(run.Records));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    double seconds = DefaultSeconds;
    if (const qsizetype at = args.indexOf(QStringLiteral("--seconds")); at >= 0 && at + 1 < args.size())
        seconds = std::clamp(args.at(at + 1).toDouble(), 1.0, MaxSeconds);
    TempHome home;

    {
        RecordReceiver car;
        Run run = Drag(car.Port(), seconds);
        run.Records = car.Records().size();
        Report("answering", run);
    }
    {
        const SilentPort silent;
        if (silent.Silent())
            Report("unanswered", Drag(silent.Port(), seconds));
        else
            Put("unanswered_skipped", 1);
    }
    if (args.contains(QStringLiteral("--fade"))) {
        RecordReceiver car;
        std::atomic<bool> dropped{false};
        const double fadeAt = std::max(0.0, (seconds - FadeSeconds) / 2);
        Run run = Drag(car.Port(), seconds, [&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(fadeAt));
            dropped = DropPackets(car.Port(), true);
            std::this_thread::sleep_for(std::chrono::duration<double>(FadeSeconds));
            if (dropped && DropPackets(car.Port(), false))
                car.CloseConnection(true); // the car gives up the connection whose reset it never got

        });
        run.Records = car.Records().size();
        if (dropped) {
            Report("fading", run);
            Put("fading_connections", car.Connections());
        } else
            Put("fading_skipped", 1);
    } else
        Put("fading_skipped", 1);
    return 0;
}
