// Drive control under load: a throttle drag fed with 1000 pointer moves a second for 5 s through
// the window's pointer routing, with a loopback receiver standing in for the car. Prints the
// paced record count and whether each record carried the position committed last before it
// went out, the UI thread's CPU time per pointer event, and how long a single stick move and a
// stick release take to reach the receiver. One figure per line, as "figure: value".
#include "link/TRCSocket.h"
#include "platform/widgets/PointerRouter.h"
#include "platform/core/Timer.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shared/Quantile.h"
#include "tests/shared/TestSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int DragEventsPerSecond = 1000;
constexpr auto DragDuration = 5s;
constexpr int DragEvents = DragEventsPerSecond * 5;
constexpr int DelaySamples = 1000;
constexpr auto WireTimeout = 2s; // a record that takes longer counts as lost

// A point inside the throttle area (LayoutV at (0, 48), 329 x 497), sweeping up and down.
QPointF DragPoint(int i)
{
    const int sweep = i % 800;
    return QPointF(164.0, 60.0 + (sweep < 400 ? sweep : 800 - sweep) + 0.25 * (i % 4));
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void Figure(const char* name, double value, const char* format = "%.3f")
{
    std::printf("%s: ", name);
    std::printf(format, value);
    std::printf("\n");
}

// Runs the event loop until the receiver holds count bytes' worth of records; returns when it
// did (or the time ran out, then the returned time point is empty).
std::optional<Clock::time_point> WaitForWire(const RecordReceiver& receiver, std::size_t records)
{
    const auto deadline = Clock::now() + WireTimeout;
    while (Clock::now() < deadline) {
        if (std::size_t(receiver.Bytes().size()) >= records * PackRecSize)
            return Clock::now();
        QCoreApplication::processEvents();
    }
    return std::nullopt;
}

bool WaitForIdleTimer(const TfrmMain& win)
{
    return WaitUntil([&] { return !win.TimerMove->Enabled(); }, WireTimeout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TempHome home; // the window loads and saves its settings in a temporary folder
    ErrorRecorder errors;
    RecordReceiver receiver; // 127.0.0.1, a free port
    TfrmMain win;
    win.FrameSetup->setVisible(false);
    win.LinkSocket = std::make_unique<TRCSocket>();
    win.LinkSocket->ip = QStringLiteral("127.0.0.1");
    win.LinkSocket->port = receiver.Port();
    PointerRouter* router = win.Router();

    // What each paced tick sends, and whether it is what the last pointer event committed.
    std::vector<PackRec> ticks;
    PackRec lastCommitted{};
    int ticksWithLatest = 0;
    Clock::time_point lastTick;
    win.TimerMove->OnTimer = [&](QObject* sender) {
        lastTick = Clock::now();
        ticks.push_back(win.PendingPack);
        if (win.PendingPack == lastCommitted)
            ++ticksWithLatest;
        win.TimerMoveTimer(sender);
    };

    // ---- The drag: 1000 moves a second for 5 s, through the routing, in the event loop ----
    router->PointerDown(DragPoint(0), TMouseButton::mbLeft, ssLeft);
    lastCommitted = win.PendingPack;
    int delivered = 0;
    double handlerCpu = 0;
    QEventLoop loop;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(1);
    const auto dragStart = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // Catch up on every move that is due, so the rate holds even if a tick comes late.
        const auto due = std::min<long long>(
            DragEvents, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - dragStart).count()
                                * DragEventsPerSecond / 1000000);
        while (delivered < due) {
            ++delivered;
            const double before = ThreadCpuSeconds();
            router->PointerMove(DragPoint(delivered), ssLeft);
            handlerCpu += ThreadCpuSeconds() - before;
            lastCommitted = win.PendingPack;
        }
        if (delivered >= DragEvents) {
            feeder.stop();
            loop.quit();
        }
    });
    feeder.start();
    loop.exec();
    const bool drained = WaitForIdleTimer(win);
    const double cpuDrag = ThreadCpuSeconds() - cpuStart;
    const double dragSeconds = std::chrono::duration<double>(Clock::now() - dragStart).count();
    const auto onWire = WaitForWire(receiver, ticks.size());
    const std::vector<PackRec> received = receiver.Records();
    const bool wireMatchesTicks = onWire && drained && received == ticks;
    const std::size_t pacedRecords = received.size();
    const int pacedWithLatest = ticksWithLatest;

    // Every record the window sent so far: the paced ticks and one per release.
    std::size_t releases = 0;
    const auto settle = [&] {
        WaitForIdleTimer(win);
        WaitForWire(receiver, ticks.size() + releases);
    };
    router->PointerUp(DragPoint(0), TMouseButton::mbLeft, 0);
    ++releases;
    settle();

    // ---- A single stick move to the wire: paced, so about one timer period ----
    std::vector<double> moveDelays;
    std::vector<double> moveToTick; // the pacing timer's share of the delay
    int lostMoves = 0;
    router->PointerDown(DragPoint(100), TMouseButton::mbLeft, ssLeft);
    settle();
    for (int i = 0; i < DelaySamples; ++i) {
        const std::size_t before = ticks.size() + releases;
        const auto t0 = Clock::now();
        router->PointerMove(DragPoint(200 + i % 300), ssLeft);
        const auto t1 = WaitForWire(receiver, before + 1);
        if (t1) {
            moveDelays.push_back(std::chrono::duration<double, std::milli>(*t1 - t0).count());
            moveToTick.push_back(std::chrono::duration<double, std::milli>(lastTick - t0).count());
        } else
            ++lostMoves;
        settle();
    }
    router->PointerUp(DragPoint(0), TMouseButton::mbLeft, 0);
    ++releases;
    settle();

    // ---- A stick release to the wire: sent at once ----
    std::vector<double> releaseDelays;
    int lostReleases = 0;
    for (int i = 0; i < DelaySamples; ++i) {
        router->PointerDown(DragPoint(i % 400), TMouseButton::mbLeft, ssLeft);
        settle(); // the press's paced record goes first
        const std::size_t before = ticks.size() + releases;
        const auto t0 = Clock::now();
        router->PointerUp(DragPoint(i % 400), TMouseButton::mbLeft, 0);
        ++releases;
        const auto t1 = WaitForWire(receiver, before + 1);
        if (t1)
            releaseDelays.push_back(std::chrono::duration<double, std::micro>(*t1 - t0).count());
        else
            ++lostReleases;
    }

    Figure("drag_pointer_events", delivered, "%.0f");
    Figure("drag_duration_s", dragSeconds);
    Figure("drag_pointer_events_per_s", delivered / dragSeconds, "%.0f");
    Figure("paced_records", double(pacedRecords), "%.0f");
    Figure("paced_records_per_s", double(pacedRecords) / dragSeconds, "%.1f");
    Figure("paced_records_with_last_committed_position", pacedWithLatest, "%.0f");
    std::printf("paced_records_on_wire_equal_ticks: %s\n", wireMatchesTicks ? "yes" : "no");
    Figure("ui_cpu_per_pointer_event_us", cpuDrag / delivered * 1e6);
    Figure("ui_cpu_in_move_handler_per_pointer_event_us", handlerCpu / delivered * 1e6);
    Figure("ui_cpu_share_during_drag_percent", cpuDrag / dragSeconds * 100, "%.1f");
    Figure("move_to_wire_samples", double(moveDelays.size()), "%.0f");
    Figure("move_to_wire_median_ms", Quantile(moveDelays, 0.5));
    Figure("move_to_wire_p99_ms", Quantile(moveDelays, 0.99));
    Figure("move_to_timer_tick_median_ms", Quantile(moveToTick, 0.5));
    Figure("move_to_timer_tick_p99_ms", Quantile(moveToTick, 0.99));
    Figure("move_to_wire_lost", lostMoves, "%.0f");
    Figure("release_to_wire_samples", double(releaseDelays.size()), "%.0f");
    Figure("release_to_wire_median_us", Quantile(releaseDelays, 0.5), "%.1f");
    Figure("release_to_wire_p99_us", Quantile(releaseDelays, 0.99), "%.1f");
    Figure("release_to_wire_lost", lostReleases, "%.0f");
    Figure("error_messages", errors.Messages.size(), "%.0f");
    return errors.Messages.isEmpty() && wireMatchesTicks ? 0 : 1;
}
