// drovik-bench-harness: the measured side of the benchmark report. Each run measures one thing
// in a fresh process with the real main window, shown offscreen at its designed size, and prints
// its results as "key: value" lines for drovik-bench-report to read.
//
//   --mode cost --url URL [--warmup K] [--frames N] [--seconds S]
//       The camera path: the stream worker (which also decodes each frame ahead for the view),
//       the hand-over, the window's HandleFrame and the repaint of the view, for the N frames
//       after the first K, or for S seconds after them, whichever ends first. Prints the process's CPU time per frame and
//       its shares, the frame rate, the repaints and the page faults per frame, and the frames
//       passed over (late) per frame shown.
//   --mode sticks [--samples N] [--url URL]
//       Stick move to wire: mouse moves posted to the window from another thread at random
//       moments, each timed until its record arrives at a loopback RecordReceiver; with a URL
//       the camera plays that stream meanwhile.
//   --mode pad [--samples N] [--wake pipe|poll]
//       Pad move to wire: a virtual game pad (SDL's, in this process) holding the throttle
//       forward, its stick set to a new place from another thread at random moments, each timed
//       until its record arrives at a loopback RecordReceiver. With --wake pipe (the default) the
//       pad wakes the window through the virtual pad's pipe, written beside each change, as a
//       real pad's device does; with --wake poll it has no descriptor and is polled.
//   --mode rest --input pad|mouse --what stick|button [--samples N] [--rest-ms R] [--wake ...]
//       From rest to wire: each sample after R ms (default 2000) in which nothing touched the
//       window, a push of the throttle stick (the pad's, or a press of the mouse on it) or a press
//       of A (the pad's button, or a click of the mouse on btnA, timed from its release), timed
//       until its record arrives; then the stick let go, or the button up, and rest again.
//   --mode idle [--pad 1] [--wake pipe|poll] [--seconds S]
//       The idle program: the window shown and active, nothing done for S seconds (after a
//       settling pause); prints the process's CPU time and wake-ups over them (the process's and
//       the UI thread's), with a virtual pad plugged in and at rest or without one.
//   --mode startup [--url URL]
//       The program's own start (RunApplication) up to its window's first exposure, painted,
//       counted from the moment the parent spawned this process (DROVIK_BENCH_SPAWN_NS, a
//       CLOCK_MONOTONIC time); then resident memory idle and, with a URL, while streaming.
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "camera/StreamWorkerList.h"
#include "link/TRCSocket.h"
#include "platform/widgets/Control.h"
#include "platform/widgets/Shapes.h"
#include "shell/App.h"
#include "shell/MainWindow.h"
#include "platform/pad/GamePad.h"
#include "shell/SetupPanel.h"
#include "tests/shared/Quantile.h"
#include "tests/shared/TestSupport.h"
#include "tests/shared/VirtualPad.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef DROVIK_BENCH_XCB
#include <xcb/xcb.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto ExposeTimeout = 10s;
constexpr auto FirstFramesTimeout = 15s;
constexpr auto WorkerEndTimeout = 6s;
constexpr auto WireTimeout = 2s;              // a record that takes longer counts as lost
constexpr int MinPauseMs = 15;                // between two samples: past one pacing period, and
constexpr int MaxPauseMs = 40;                // at random phases against the camera's frames
constexpr auto IdleSettle = 1500ms;           // start-up: from the first exposure to the idle figure
constexpr auto StreamSettle = 3s;             // start-up: streaming before the streaming figure

struct Options {
    std::string Mode;
    QString Url;
    int Warmup = 30;
    int Frames = 300;
    double Seconds = 30;
    int Samples = 300;
    bool Pad = false;
    bool PadWakes = true;          // --wake pipe; false: --wake poll
    bool PadInput = true;          // --input pad; false: --input mouse
    bool Button = false;           // --what button; false: --what stick
    std::chrono::milliseconds Rest{2000};
    std::string Other; // --other WID: the X window that takes the focus (--mode focus)
};

void Put(const char* key, double value)
{
    std::printf("%s: %.4f\n", key, value);
    std::fflush(stdout);
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Page faults of the whole process: memory mapped in afresh, counted alike whatever the load.
double ProcessPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt + usage.ru_majflt);
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A line of /proc/self/status in KiB (VmRSS, VmHWM); -1 when missing.
double StatusKiB(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble();
    return -1;
}

// The delays of the samples that arrived, and how many did not.
void PutDelays(const std::vector<double>& delays, int lost)
{
    Put("samples", double(delays.size()));
    Put("lost", lost);
    Put("median_ms", Quantile(delays, 0.5));
    Put("p99_ms", Quantile(delays, 0.99));
    Put("max_ms", Quantile(delays, 1.0));
}

// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Count;
        return false;
    }
};

// The window as the operator drives it: shown at its designed size with the setup panel closed.
bool ShowForDriving(TfrmMain& win)
{
    win.FrameSetup->setVisible(false);
    win.show();
    return WaitUntil([&] { return win.windowHandle() && win.windowHandle()->isExposed(); }, ExposeTimeout);
}

// Stops the camera the way the view does at switch-off, and waits for its worker's end.
void StopCamera(const std::shared_ptr<TMJPEGDecoder>& decoder)
{
    if (!decoder)
        return;
    decoder->OnFrame = nullptr;
    decoder->Disconnect();
    WaitUntil([] { return LiveStreamWorkers() == 0; }, WorkerEndTimeout);
}

// ---- The camera path's cost ----

struct Mark {
    Clock::time_point Wall;
    double ProcessCpu = 0;
    double UiCpu = 0;
    double Faults = 0;
    int Paints = 0;
    int Frames = 0;
    int Skipped = 0; // frames the worker passed over for a newer one
};

int MeasureCost(const Options& o)
{
    TempHome home;
    ErrorRecorder errors;
    TfrmMain win;
    if (!ShowForDriving(win)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }
    PaintCounter paints(win.ImageCam);
    const auto decoder = TMJPEGDecoder::Create();
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    int frames = 0;
    double handleCpu = 0;
    std::optional<Mark> start;
    std::optional<Mark> end;
    const auto mark = [&] {
        return Mark{Clock::now(), ProcessCpuSeconds(), ThreadCpuSeconds(), ProcessPageFaults(), paints.Count, frames,
                    decoder->Thread() ? decoder->Thread()->SkippedImages() : 0};
    };
    const auto finish = [&] {
        if (start && !end) {
            end = mark();
            loop.quit();
        }
    };
    QObject::connect(&limit, &QTimer::timeout, finish);
    // The view's own binding, plus the counting: a few instructions beside a JPEG decode.
    win.BindCamera(*decoder);
    decoder->OnFrame = [&, view = decoder->OnFrame](QObject* sender, pMStream frame) {
        if (frame->isEmpty())
            return; // a stall or the end: no picture
        const double before = ThreadCpuSeconds();
        view(sender, frame);
        if (start && !end)
            handleCpu += ThreadCpuSeconds() - before;
        ++frames;
        if (frames == o.Warmup) {
            start = mark();
            limit.start(std::chrono::milliseconds(std::int64_t(o.Seconds * 1000)));
        } else if (frames == o.Warmup + o.Frames)
            finish();
    };
    decoder->Connect(o.Url, QString(), QString());
    QTimer::singleShot(FirstFramesTimeout + std::chrono::milliseconds(std::int64_t(o.Seconds * 1000)), &loop,
                       [&] { loop.quit(); });
    loop.exec();
    StopCamera(decoder);
    if (!start || !end || end->Frames <= start->Frames) {
        std::fprintf(stderr, "the stream brought too few frames (%d)\n", frames);
        return 1;
    }
    const double n = end->Frames - start->Frames;
    const double seconds = std::chrono::duration<double>(end->Wall - start->Wall).count();
    const double ui = end->UiCpu - start->UiCpu;
    const double process = end->ProcessCpu - start->ProcessCpu;
    Put("frames", n);
    Put("seconds", seconds);
    Put("fps", n / seconds);
    Put("cpu_ms_per_frame", process / n * 1000);
    Put("handleframe_ms_per_frame", handleCpu / n * 1000);
    Put("ui_rest_ms_per_frame", (ui - handleCpu) / n * 1000);
    Put("other_threads_ms_per_frame", (process - ui) / n * 1000);
    Put("paints_per_frame", (end->Paints - start->Paints) / n);
    Put("skipped_per_frame", (end->Skipped - start->Skipped) / n);
    Put("faults_per_frame", (end->Faults - start->Faults) / n);
    Put("error_messages", errors.Messages.size());
    return 0;
}

// ---- Stick move to wire ----

// A point inside the throttle area (LayoutV at (0, 48), 329 x 497), a new height each time.
QPointF ThrottlePoint(int i)
{
    return QPointF(164.0, 80.0 + (i * 37) % 440);
}

int MeasureSticks(const Options& o)
{
    TempHome home;
    ErrorRecorder errors;
    RecordReceiver receiver; // 127.0.0.1, a free port
    TfrmMain win;
    win.LinkSocket = std::make_unique<TRCSocket>();
    win.LinkSocket->ip = QStringLiteral("127.0.0.1");
    win.LinkSocket->port = receiver.Port();
    if (!ShowForDriving(win)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }

    std::shared_ptr<TMJPEGDecoder> decoder;
    std::atomic<int> frames{0};
    if (!o.Url.isEmpty()) {
        decoder = TMJPEGDecoder::Create();
        win.BindCamera(*decoder);
        decoder->OnFrame = [&, view = decoder->OnFrame](QObject* sender, pMStream frame) {
            view(sender, frame);
            if (!frame->isEmpty())
                ++frames;
        };
        decoder->Connect(o.Url, QString(), QString());
        if (!WaitUntil([&] { return frames >= o.Warmup; }, FirstFramesTimeout)) {
            std::fprintf(stderr, "the stream brought too few frames (%d)\n", frames.load());
            StopCamera(decoder);
            return 1;
        }
    }

    // Mouse events are posted as the system would post them: they wait behind whatever the UI
    // thread is doing (a frame being decoded), and that wait is part of the delay.
    const QPointingDevice* mouse = QPointingDevice::primaryPointingDevice();
    const QPointF globalOrigin = win.mapToGlobal(QPointF(0, 0));
    const auto post = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QCoreApplication::postEvent(&win, new QMouseEvent(type, at, at, globalOrigin + at, button, buttons,
                                                          Qt::NoModifier, mouse));
    };
    const auto records = [&] { return std::size_t(receiver.Bytes().size()) / PackRecSize; };
    // The sampler sleeps until the receiver has the record: a polling sampler would take a core
    // of this small machine away from the window it measures.
    const auto waitForRecords = [&](std::size_t count) {
        return receiver.AwaitRecords(count, std::chrono::duration_cast<std::chrono::milliseconds>(WireTimeout));
    };

    std::vector<double> delays;
    int lost = 0;
    const int framesBefore = frames;
    const auto sampleStart = Clock::now();
    std::thread sampler([&] {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pause(MinPauseMs, MaxPauseMs);
        post(QEvent::MouseButtonPress, ThrottlePoint(0), Qt::LeftButton, Qt::LeftButton);
        waitForRecords(records() + 1);
        for (int i = 1; i <= o.Samples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const std::size_t before = records();
            const auto t0 = Clock::now();
            post(QEvent::MouseMove, ThrottlePoint(i), Qt::NoButton, Qt::LeftButton);
            if (const auto t1 = waitForRecords(before + 1))
                delays.push_back(std::chrono::duration<double, std::milli>(*t1 - t0).count());
            else
                ++lost;
        }
        const std::size_t before = records();
        post(QEvent::MouseButtonRelease, ThrottlePoint(o.Samples), Qt::LeftButton, Qt::NoButton);
        waitForRecords(before + 1);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    sampler.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - sampleStart).count();
    const int streamed = frames - framesBefore;
    StopCamera(decoder);

    PutDelays(delays, lost);
    Put("stream_fps", streamed / seconds);
    Put("error_messages", errors.Messages.size());
    return 0;
}

// ---- Pad move to wire, from rest, and the idle program with and without a pad ----

// The window shown for driving and in front, as the pad needs it.
bool ShowActive(TfrmMain& win)
{
    if (!ShowForDriving(win))
        return false;
    win.activateWindow();
    return WaitUntil([&] { return win.isActiveWindow(); }, ExposeTimeout);
}

// A throttle stick pushed forward by a new amount each time, well out of the dead zone.
int ThrottleAxis(int i)
{
    return -(8000 + (i * 3719) % 24000);
}

// How the window hears the virtual pad: through the pad's pipe, as a real pad's device wakes it,
// or not at all (polled). To be given before the window opens the pad.
void HearPad(TfrmMain& win, VirtualPad& pad, bool wakes)
{
    win.Pad->OpenWake = [&pad, wakes](const char*) { return wakes ? pad.WakeDescriptor() : -1; };
}

// The window driving a loopback receiver (127.0.0.1, a free port), shown and in front, with a
// virtual pad plugged in when asked; the sampler thread moves the pad or posts the mouse's
// events, and sleeps until the receiver has the record.
class DrivenWindow {
public:
    explicit DrivenWindow(const Options& o, bool withPad)
    {
        if (withPad)
            VPad.emplace();
        Win.LinkSocket = std::make_unique<TRCSocket>();
        Win.LinkSocket->ip = QStringLiteral("127.0.0.1");
        Win.LinkSocket->port = Receiver.Port();
        if (VPad)
            HearPad(Win, *VPad, o.PadWakes);
    }

    // Shown, active and, with a pad, holding it as the options say; false with the reason told.
    bool Ready(const Options& o)
    {
        if (!ShowActive(Win)) {
            std::fprintf(stderr, "the window was not shown and active\n");
            return false;
        }
        FGlobalOrigin = Win.mapToGlobal(QPointF(0, 0));
        FMouse = QPointingDevice::primaryPointingDevice();
        if (!VPad)
            return true;
        if (!VPad->Attach()) {
            std::fprintf(stderr, "SDL gave no virtual pad\n");
            return false;
        }
        Win.Pad->Poll();
        if (!Win.Pad->Attached() || Win.Pad->WakesByItself() != o.PadWakes) {
            std::fprintf(stderr, "the window did not take the virtual pad as asked\n");
            return false;
        }
        return true;
    }

    VirtualPad& Pad() { return *VPad; }

    std::size_t Records() const { return std::size_t(Receiver.Bytes().size()) / PackRecSize; }
    // The arrival of the record after the first `before`, or nothing when it took too long.
    std::optional<Clock::time_point> Next(std::size_t before) const
    {
        return Receiver.AwaitRecords(before + 1, std::chrono::duration_cast<std::chrono::milliseconds>(WireTimeout));
    }
    // Times one input: from just before `act` until its record arrives.
    bool Timed(const std::function<void()>& act, std::vector<double>& delays)
    {
        const std::size_t before = Records();
        const auto t0 = Clock::now();
        act();
        const auto t1 = Next(before);
        if (t1)
            delays.push_back(std::chrono::duration<double, std::milli>(*t1 - t0).count());
        return t1.has_value();
    }
    // Waits until no record has come for a little while (a paced record after a release or a
    // button): what follows an input is not the next sample's.
    void Quiet() const
    {
        for (std::size_t seen = Records(); Receiver.AwaitRecords(seen + 1, QuietSpell); seen = Records()) {
        }
    }

    // Posts a mouse event (at a point of the window) as the system would: it waits behind
    // whatever the UI thread is doing.
    void PostMouse(QObject* target, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QCoreApplication::postEvent(
            target, new QMouseEvent(type, at, at, FGlobalOrigin + at, button, buttons, Qt::NoModifier, FMouse));
    }

    TempHome Home;
    ErrorRecorder Errors;
    RecordReceiver Receiver;
    std::optional<VirtualPad> VPad; // SDL first: it outlives the window's pad
    TfrmMain Win;

private:
    static constexpr std::chrono::milliseconds QuietSpell{50};
    QPointF FGlobalOrigin;
    const QPointingDevice* FMouse = nullptr;
};

int MeasurePad(const Options& o)
{
    DrivenWindow d(o, true);
    if (!d.Ready(o))
        return 1;
    // From here on the pad's wake (or the window's timer) reads the pad; the sampler only moves
    // its stick.
    std::vector<double> moves;
    std::vector<double> ignored;
    int lost = 0;
    std::thread sampler([&] {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pause(MinPauseMs, MaxPauseMs);
        const auto push = [&](int axis) { return [&d, axis] { d.Pad().SetAxis(SDL_CONTROLLER_AXIS_LEFTY, axis); }; };
        d.Timed(push(ThrottleAxis(0)), ignored); // the press
        for (int i = 1; i <= o.Samples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            lost += !d.Timed(push(ThrottleAxis(i)), moves);
        }
        d.Timed(push(0), ignored);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    sampler.join();

    PutDelays(moves, lost);
    Put("error_messages", d.Errors.Messages.size());
    return 0;
}

#ifdef DROVIK_BENCH_XCB
// Asks the window manager to give a window the focus, as a pager or a task bar does (the
// _NET_ACTIVE_WINDOW request), on Qt's own connection to the X server (libxcb may be used from
// any thread).
class FocusRequest {
public:
    FocusRequest()
    {
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        FConnection = x11 ? x11->connection() : nullptr;
        if (!FConnection)
            return;
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
        const char name[] = "_NET_ACTIVE_WINDOW";
        if (auto* reply = xcb_intern_atom_reply(
                FConnection, xcb_intern_atom(FConnection, 0, sizeof name - 1, name), nullptr)) {
            FActiveWindow = reply->atom;
            std::free(reply);
        }
    }
    bool Ok() const { return FConnection && FActiveWindow != XCB_ATOM_NONE; }

    void Give(std::uint32_t window) const
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = FActiveWindow;
        event.data.data32[0] = 2; // the request of a pager: the user's own
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(FConnection, 0, FRoot,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(FConnection);
    }

private:
    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FRoot = 0;
    xcb_atom_t FActiveWindow = XCB_ATOM_NONE;
};

// The stop when another program comes to the front, under a real X server and window manager;
// run by hand, not by the report: with DISPLAY on an X server that a window manager (Openbox)
// manages, `--mode focus --other WID`, WID another program's window. The pad drives, the window
// manager is asked to give WID the focus, and the stop's arrival is timed from just before the
// request. Before each sample the window is asked back in front, and the pad pushed until it
// drives again.
int MeasureFocusLoss(const Options& o)
{
    DrivenWindow d(o, true);
    const FocusRequest request;
    if (!request.Ok()) {
        std::fprintf(stderr, "no X server to ask (QT_QPA_PLATFORM=xcb, DISPLAY)\n");
        return 1;
    }
    if (!d.Ready(o))
        return 1;
    const auto window = std::uint32_t(d.Win.winId());
    const auto other = std::uint32_t(std::stoul(o.Other));
    std::vector<double> stops;
    int lost = 0;
    std::thread sampler([&] {
        constexpr int Attempts = 50;
        constexpr auto Answer = std::chrono::milliseconds(100);
        for (int i = 1; i <= o.Samples; ++i) {
            request.Give(window);
            bool driving = false;
            for (int attempt = 0; !driving && attempt < Attempts; ++attempt) {
                const std::size_t before = d.Records();
                d.Pad().SetAxis(SDL_CONTROLLER_AXIS_LEFTY, ThrottleAxis(i * Attempts + attempt));
                driving = d.Receiver.AwaitRecords(before + 1, Answer).has_value();
            }
            if (!driving) {
                ++lost;
                continue;
            }
            d.Quiet();
            lost += !d.Timed([&] { request.Give(other); }, stops);
            d.Quiet();
            d.Pad().SetAxis(SDL_CONTROLLER_AXIS_LEFTY, 0);
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    sampler.join();

    PutDelays(stops, lost);
    Put("error_messages", d.Errors.Messages.size());
    return 0;
}
#endif

int MeasureFromRest(const Options& o)
{
    DrivenWindow d(o, o.PadInput);
    if (!d.Ready(o))
        return 1;
    TfrmMain& win = d.Win;
    const QPointF stick = ThrottlePoint(0);
    const QPointF button = BoundsF(win.btnA).center();
    QWindow* window = win.windowHandle();

    // The input that starts a sample, and what ends it.
    std::function<void()> start;
    std::function<void()> end;
    if (o.PadInput && !o.Button) {
        start = [&] { d.Pad().SetAxis(SDL_CONTROLLER_AXIS_LEFTY, ThrottleAxis(0)); };
        end = [&] { d.Pad().SetAxis(SDL_CONTROLLER_AXIS_LEFTY, 0); };
    } else if (o.PadInput) {
        start = [&] { d.Pad().SetButton(SDL_CONTROLLER_BUTTON_A, true); };
        end = [&] { d.Pad().SetButton(SDL_CONTROLLER_BUTTON_A, false); };
    } else if (!o.Button) {
        start = [&] { d.PostMouse(&win, QEvent::MouseButtonPress, stick, Qt::LeftButton, Qt::LeftButton); };
        end = [&] { d.PostMouse(&win, QEvent::MouseButtonRelease, stick, Qt::LeftButton, Qt::NoButton); };
    } else {
        // A click is whole at the release: the press goes first, untimed.
        start = [&] { d.PostMouse(window, QEvent::MouseButtonRelease, button, Qt::LeftButton, Qt::NoButton); };
        end = [] {};
    }

    std::vector<double> delays;
    int lost = 0;
    std::thread sampler([&] {
        std::mt19937 random(11);
        // Past the rest by a random part of a pacing period or two, so that the samples of
        // measurements running side by side fall apart.
        std::uniform_int_distribution<int> beyond(0, 2 * MaxPauseMs);
        for (int i = 0; i < o.Samples; ++i) {
            std::this_thread::sleep_for(o.Rest + std::chrono::milliseconds(beyond(random)));
            if (!o.PadInput && o.Button)
                d.PostMouse(window, QEvent::MouseButtonPress, button, Qt::LeftButton, Qt::LeftButton);
            lost += !d.Timed(start, delays);
            end();
            d.Quiet();
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    sampler.join();

    PutDelays(delays, lost);
    Put("error_messages", d.Errors.Messages.size());
    return 0;
}

// utime + stime of this process from /proc/self/stat, in clock ticks; -1 when unreadable.
double StatTicks()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toDouble() + fields[12].toDouble() : -1;
}

int MeasureIdle(const Options& o)
{
    TempHome home;
    ErrorRecorder errors;
    std::optional<VirtualPad> virtualPad;
    if (o.Pad)
        virtualPad.emplace();
    TfrmMain win;
    if (virtualPad)
        HearPad(win, *virtualPad, o.PadWakes);
    if (!ShowActive(win)) {
        std::fprintf(stderr, "the window was not shown and active\n");
        return 1;
    }
    if (virtualPad) {
        win.Pad->Poll();
        if (!virtualPad->Attach() || !WaitUntil([&] { return win.Pad->Attached(); }, ExposeTimeout)) {
            std::fprintf(stderr, "the window did not take the virtual pad\n");
            return 1;
        }
    }
    // The event loop as the program runs it (a test's wait would wake it every 10 ms itself):
    // past the pad's rest delay and the start's own work, then the measured seconds.
    const auto runFor = [](std::chrono::milliseconds duration) {
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(PadRestDelay + IdleSettle);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    rusage uiBefore{};
    getrusage(RUSAGE_THREAD, &uiBefore);
    const double ticksBefore = StatTicks();
    const double cpuBefore = ProcessCpuSeconds();
    runFor(std::chrono::milliseconds(std::int64_t(o.Seconds * 1000)));
    const double cpuAfter = ProcessCpuSeconds();
    const double ticksAfter = StatTicks();
    rusage uiAfter{};
    getrusage(RUSAGE_THREAD, &uiAfter);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    Put("seconds", o.Seconds);
    Put("cpu_ms", (cpuAfter - cpuBefore) * 1000);
    Put("stat_ticks", ticksAfter - ticksBefore);
    Put("ticks_per_second", double(sysconf(_SC_CLK_TCK)));
    Put("wakeups", double(after.ru_nvcsw - before.ru_nvcsw + after.ru_nivcsw - before.ru_nivcsw));
    // The UI thread's own sleeps that ended (voluntary switches): its wake-ups, the pad's among them.
    Put("ui_wakeups", double(uiAfter.ru_nvcsw - uiBefore.ru_nvcsw));
    Put("pad_wakes", win.Pad->WakesByItself() ? 1 : 0);
    Put("pad_attached", win.Pad->Attached() ? 1 : 0);
    Put("active", win.isActiveWindow() ? 1 : 0);
    Put("error_messages", errors.Messages.size());
    return 0;
}

// ---- Start-up and memory ----

bool StartupMode = false;
QString StartupUrl;
std::int64_t MainEntryNs = 0;

// Sees the main window's first exposure, lets the window handle it (its first paint happens
// right there) and then takes the time; afterwards takes the memory figures and ends the program.
class StartupWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (FSeen || event->type() != QEvent::Expose || !frmMain || watched != frmMain->windowHandle() ||
            !frmMain->windowHandle()->isExposed())
            return false;
        FSeen = true;
        static_cast<QObject*>(watched)->event(event);
        const std::int64_t now = MonotonicNs();
        if (const QByteArray spawn = qgetenv("DROVIK_BENCH_SPAWN_NS"); !spawn.isEmpty())
            Put("spawn_to_exposed_ms", double(now - spawn.toLongLong()) / 1e6);
        Put("main_to_exposed_ms", double(now - MainEntryNs) / 1e6);
        QTimer::singleShot(IdleSettle, this, [this] { Idle(); });
        return true; // handled above
    }

private:
    void Idle()
    {
        Put("rss_idle_kib", StatusKiB("VmRSS"));
        if (StartupUrl.isEmpty()) {
            QCoreApplication::quit();
            return;
        }
        // What the CAMERA switch does, with the benchmark's port in the URL.
        FDecoder = TMJPEGDecoder::Create();
        frmMain->BindCamera(*FDecoder);
        FDecoder->OnFrame = [this, view = FDecoder->OnFrame](QObject* sender, pMStream frame) {
            view(sender, frame);
            if (!frame->isEmpty())
                ++FFrames;
        };
        FDecoder->Connect(StartupUrl, QString(), QString());
        QTimer::singleShot(StreamSettle, this, [this] { Streaming(); });
    }

    void Streaming()
    {
        Put("rss_streaming_kib", StatusKiB("VmRSS"));
        Put("rss_peak_kib", StatusKiB("VmHWM"));
        Put("streamed_frames", FFrames);
        FDecoder->OnFrame = nullptr;
        FDecoder->Disconnect();
        FDecoder.reset();
        QCoreApplication::quit();
    }

    bool FSeen = false;
    int FFrames = 0;
    std::shared_ptr<TMJPEGDecoder> FDecoder;
};

void WatchStartup()
{
    if (StartupMode)
        QCoreApplication::instance()->installEventFilter(new StartupWatch(QCoreApplication::instance()));
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--mode")
            o.Mode = value;
        else if (key == "--url")
            o.Url = QString::fromLocal8Bit(value);
        else if (key == "--warmup")
            o.Warmup = std::max(1, std::atoi(value));
        else if (key == "--frames")
            o.Frames = std::max(1, std::atoi(value));
        else if (key == "--seconds")
            o.Seconds = std::max(0.1, std::atof(value));
        else if (key == "--samples")
            o.Samples = std::max(1, std::atoi(value));
        else if (key == "--pad")
            o.Pad = std::atoi(value) != 0;
        else if (key == "--wake")
            o.PadWakes = std::string(value) != "poll";
        else if (key == "--input")
            o.PadInput = std::string(value) != "mouse";
        else if (key == "--what")
            o.Button = std::string(value) == "button";
        else if (key == "--rest-ms")
            o.Rest = std::chrono::milliseconds(std::max(0, std::atoi(value)));
        else if (key == "--other")
            o.Other = std::to_string(std::strtoul(value, nullptr, 0)); // a window id, nothing else
    }
    return o;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchStartup)

int main(int argc, char** argv)
{
    MainEntryNs = MonotonicNs();
    const Options o = ParseOptions(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1; // the options are ours, not Qt's
    if (o.Mode == "startup") {
        StartupMode = true;
        StartupUrl = o.Url;
        TempHome home; // the program loads (and may save) its settings in a temporary folder
        return RunApplication(qtArgc, argv);
    }
    QApplication app(qtArgc, argv);
    if (o.Mode == "cost" && !o.Url.isEmpty())
        return MeasureCost(o);
    if (o.Mode == "sticks")
        return MeasureSticks(o);
    if (o.Mode == "pad")
        return MeasurePad(o);
    if (o.Mode == "rest")
        return MeasureFromRest(o);
    if (o.Mode == "idle")
        return MeasureIdle(o);
#ifdef DROVIK_BENCH_XCB
    if (o.Mode == "focus" && !o.Other.empty())
        return MeasureFocusLoss(o);
#endif
    std::fprintf(stderr, "usage: drovik-bench-harness --mode cost|sticks|pad|rest|idle|startup|focus [--url URL] ...\n");
    return 2;
}
