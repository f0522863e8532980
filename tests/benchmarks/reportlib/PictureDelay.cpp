// drovik-bench-picture: stick to picture, the whole loop on one machine. The real main window,
// shown offscreen at its designed size, drives the simulated car's world and shows its camera
// through the real decode path; the car's command port and camera run in this process, on
// loopback ports, so that every moment is taken on one clock:
//
//   the move posted to the window -> its record at the car (stick to wire) -> the start of the
//   first frame made after it (the wait for the car's next frame) -> that frame coded (render
//   and JPEG) -> its bytes at the stream worker (transfer) -> decoded for the view (decode) ->
//   the first picture painted whose caption names the record (hand-over and show).
//
//   --samples N [--fps F]
//       N throttle moves at random moments, each timed until the picture answers it. Prints
//       "samples", "lost", "median_ms", "p99_ms", each part's "<part>_median_ms", the wire's
//       "wire_p99_ms", and the frame rate the view showed.
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "camera/StreamWorkerList.h"
#include "link/TRCSocket.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shared/Quantile.h"
#include "tests/shared/TestSupport.h"
#include "tools/simcar/CameraServer.h"
#include "tools/simcar/CommandReceiver.h"
#include "tools/simcar/FrameCaption.h"
#include "tools/simcar/LiveWorld.h"
#include "tools/simcar/WorldFrames.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto ExposeTimeout = 10s;
constexpr auto FirstFramesTimeout = 15s;
constexpr auto WorkerEndTimeout = 6s;
constexpr auto SampleTimeout = 2s;   // a move not answered by then counts as lost
constexpr int WarmupFrames = 30;
constexpr int MaxPauseMs = 40;       // a random pause between samples: any phase against the frames
constexpr std::size_t MaxPendingFrames = 64;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Put(const std::string& key, double value)
{
    std::printf("%s: %.4f\n", key.c_str(), value);
    std::fflush(stdout);
}

// A point inside the throttle area (LayoutV at (0, 48), 329 x 497), a new height each time.
QPointF ThrottlePoint(int i)
{
    return QPointF(164.0, 80.0 + (i * 37) % 440);
}

// The simulated car's two ports in this process, with the moments they see.
class TimedCar {
public:
    TimedCar(QSize size, double fps)
        : FReceiver(QStringLiteral("127.0.0.1"), 0, QStringLiteral("/dev/null"), FStop,
                    [this](const PackBytes& record) { Arrived(record); }),
          FCamera(QStringLiteral("127.0.0.1"), 0, Settings(size, fps), FStop, Frames(size))
    {
        FReceiver.Start();
        FCamera.Start();
    }
    ~TimedCar()
    {
        FStop.Raise();
        FReceiver.Join();
        FCamera.Join();
    }

    std::uint16_t CommandPort() const { return FReceiver.Port(); }
    QString CameraUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(FCamera.Port()); }

    std::uint64_t Received()
    {
        const std::lock_guard lock(FMutex);
        return FArrivals.size();
    }
    // Waits until record number n has arrived; its moment, or none at the time limit.
    std::optional<Clock::time_point> AwaitRecord(std::uint64_t n, Clock::duration limit)
    {
        std::unique_lock lock(FMutex);
        if (!FArrived.wait_for(lock, limit, [&] { return FArrivals.size() >= n; }))
            return std::nullopt;
        return FArrivals[n - 1];
    }
    // When frame n was begun and when its JPEG was ready; none for a frame not (or no longer) kept.
    std::optional<std::pair<Clock::time_point, Clock::time_point>> FrameTimes(std::uint64_t n)
    {
        const std::lock_guard lock(FMutex);
        const auto it = FFrameTimes.find(n);
        if (it == FFrameTimes.end())
            return std::nullopt;
        return it->second;
    }

private:
    static simcar::CameraSettings Settings(QSize size, double fps)
    {
        simcar::CameraSettings settings;
        settings.Size = size;
        settings.Fps = fps;
        return settings;
    }

    simcar::FrameMaker Frames(QSize size)
    {
        return [this, frames = simcar::WorldFrames(size, FWorld)](std::uint64_t n) {
            const auto begun = Clock::now();
            QByteArray jpeg = frames(n);
            const auto made = Clock::now();
            const std::lock_guard lock(FMutex);
            FFrameTimes[n] = {begun, made};
            while (FFrameTimes.size() > MaxPendingFrames)
                FFrameTimes.erase(FFrameTimes.begin());
            return jpeg;
        };
    }

    void Arrived(const PackBytes& record)
    {
        const auto now = Clock::now();
        FWorld.Apply(record);
        {
            const std::lock_guard lock(FMutex);
            FArrivals.push_back(now);
        }
        FArrived.notify_all();
    }

    simcar::StopSignal FStop;
    simcar::LiveWorld FWorld;
    std::mutex FMutex;
    std::condition_variable FArrived;
    std::vector<Clock::time_point> FArrivals; // by record number - 1; guarded
    std::map<std::uint64_t, std::pair<Clock::time_point, Clock::time_point>> FFrameTimes; // guarded
    simcar::CommandReceiver FReceiver;
    simcar::CameraServer FCamera; // last: its threads end before the members above go
};

// One frame on the window's side: when the worker had its bytes and when it had decoded them.
struct Arrival {
    Clock::time_point Received;
    Clock::time_point Decoded;
};

// A picture shown: its caption and every moment of its way.
struct ShownPicture {
    simcar::FrameCaption Caption;
    Arrival Worker;
    Clock::time_point Painted;
};

// Watches the view: which picture it shows, and when it paints it.
class PictureWatch : public QObject {
public:
    explicit PictureWatch(TImage* view) : FView(view) { view->installEventFilter(this); }

    // UI thread, after the view's handler took the frame.
    void Handled(const Arrival& worker)
    {
        const QImage picture = FView->Bitmap().convertToFormat(QImage::Format_RGB32);
        if (const auto caption = simcar::ReadCaption(picture); caption && (!FLast || FLast->Frame != caption->Frame)) {
            FLast = caption;
            FPending = ShownPicture{*caption, worker, {}};
        }
    }

    // From now on, looks for the first picture painted whose caption names record n or a later
    // one (set before the record can exist, so that picture cannot be missed).
    void Expect(std::uint32_t n)
    {
        const std::lock_guard lock(FMutex);
        FWanted = n;
        FAnswer.reset();
    }
    // Waits for that picture.
    std::optional<ShownPicture> Await(Clock::duration limit)
    {
        std::unique_lock lock(FMutex);
        const bool answered = FAnswered.wait_for(lock, limit, [&] { return FAnswer.has_value(); });
        FWanted = 0;
        return answered ? FAnswer : std::nullopt;
    }

    int Painted() const { return FPaints; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !FPending)
            return false;
        // Stamped as the paint begins: the picture is drawn within it.
        FPending->Painted = Clock::now();
        ++FPaints;
        {
            const std::lock_guard lock(FMutex);
            if (FWanted != 0 && FPending->Caption.Record >= FWanted && !FAnswer)
                FAnswer = FPending;
        }
        FAnswered.notify_all();
        FPending.reset();
        return false;
    }

private:
    TImage* FView;
    std::optional<simcar::FrameCaption> FLast;
    std::optional<ShownPicture> FPending; // UI thread
    int FPaints = 0;                      // UI thread
    std::mutex FMutex;
    std::condition_variable FAnswered;
    std::uint32_t FWanted = 0;             // guarded
    std::optional<ShownPicture> FAnswer;   // guarded
};

// The worker's moments for each frame, by the address of its bytes (the same bytes reach the
// UI thread).
class WorkerTimes {
public:
    void Put(const char* bytes, Arrival arrival)
    {
        const std::lock_guard lock(FMutex);
        FTimes[bytes] = arrival;
        if (FTimes.size() > MaxPendingFrames)
            FTimes.clear(); // frames the view passed over
    }
    std::optional<Arrival> Take(const char* bytes)
    {
        const std::lock_guard lock(FMutex);
        const auto it = FTimes.find(bytes);
        if (it == FTimes.end())
            return std::nullopt;
        const Arrival arrival = it->second;
        FTimes.erase(it);
        return arrival;
    }

private:
    std::mutex FMutex;
    std::map<const char*, Arrival> FTimes;
};

struct Sample {
    double Total, Wire, Wait, Render, Transfer, Decode, Show;
};

int Measure(int samples, double fps)
{
    TempHome home;
    ErrorRecorder errors;
    TimedCar car(QSize(640, 480), fps);
    TfrmMain win;
    win.LinkSocket = std::make_unique<TRCSocket>();
    win.LinkSocket->ip = QStringLiteral("127.0.0.1");
    win.LinkSocket->port = car.CommandPort();
    win.FrameSetup->setVisible(false);
    win.show();
    if (!WaitUntil([&] { return win.windowHandle() && win.windowHandle()->isExposed(); }, ExposeTimeout)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }

    // The camera as the CAMERA switch binds it, with the moments taken around the view's own
    // steps: the decode ahead on the worker, and the show on the UI thread.
    PictureWatch watch(win.ImageCam);
    WorkerTimes workerTimes;
    int frames = 0;
    const auto decoder = TMJPEGDecoder::Create();
    win.BindCamera(*decoder);
    decoder->OnPrepareFrame = [&, prepare = decoder->OnPrepareFrame](pMStream frame) {
        const auto received = Clock::now();
        prepare(frame);
        workerTimes.Put(frame->constData(), {received, Clock::now()});
    };
    decoder->OnFrame = [&, view = decoder->OnFrame](QObject* sender, pMStream frame) {
        const auto worker = workerTimes.Take(frame->constData());
        view(sender, frame);
        if (frame->isEmpty())
            return;
        ++frames;
        if (worker)
            watch.Handled(*worker);
    };
    decoder->Connect(car.CameraUrl(), QString(), QString());
    if (!WaitUntil([&] { return frames >= WarmupFrames; }, FirstFramesTimeout)) {
        std::fprintf(stderr, "the stream brought too few frames (%d)\n", frames);
        return 1;
    }

    const QPointingDevice* mouse = QPointingDevice::primaryPointingDevice();
    const QPointF globalOrigin = win.mapToGlobal(QPointF(0, 0));
    const auto post = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QCoreApplication::postEvent(&win, new QMouseEvent(type, at, at, globalOrigin + at, button, buttons,
                                                          Qt::NoModifier, mouse));
    };

    std::vector<Sample> taken;
    int lost = 0;
    const int framesBefore = frames;
    const int paintsBefore = watch.Painted();
    const auto sampleStart = Clock::now();
    std::thread sampler([&] {
        std::mt19937 random(11);
        std::uniform_int_distribution<int> pause(0, MaxPauseMs);
        post(QEvent::MouseButtonPress, ThrottlePoint(0), Qt::LeftButton, Qt::LeftButton);
        car.AwaitRecord(car.Received() + 1, SampleTimeout);
        for (int i = 1; i <= samples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const std::uint64_t record = car.Received() + 1;
            watch.Expect(std::uint32_t(record));
            const auto t0 = Clock::now();
            post(QEvent::MouseMove, ThrottlePoint(i), Qt::NoButton, Qt::LeftButton);
            const auto wire = car.AwaitRecord(record, SampleTimeout);
            const auto shown = wire ? watch.Await(SampleTimeout) : std::nullopt;
            const auto made = shown ? car.FrameTimes(shown->Caption.Frame) : std::nullopt;
            if (!shown || !made) {
                ++lost;
                continue;
            }
            taken.push_back({Ms(shown->Painted - t0), Ms(*wire - t0), Ms(made->first - *wire), Ms(made->second - made->first),
                             Ms(shown->Worker.Received - made->second), Ms(shown->Worker.Decoded - shown->Worker.Received),
                             Ms(shown->Painted - shown->Worker.Decoded)});
        }
        post(QEvent::MouseButtonRelease, ThrottlePoint(samples), Qt::LeftButton, Qt::NoButton);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    sampler.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - sampleStart).count();
    const int shownFrames = frames - framesBefore;
    const int paints = watch.Painted() - paintsBefore;
    decoder->OnFrame = nullptr;
    decoder->Disconnect();
    WaitUntil([] { return LiveStreamWorkers() == 0; }, WorkerEndTimeout);

    const auto part = [&](double Sample::*field) {
        std::vector<double> values;
        for (const Sample& s : taken)
            values.push_back(s.*field);
        return values;
    };
    Put("samples", double(taken.size()));
    Put("lost", lost);
    Put("median_ms", Quantile(part(&Sample::Total), 0.5));
    Put("p99_ms", Quantile(part(&Sample::Total), 0.99));
    Put("wire_median_ms", Quantile(part(&Sample::Wire), 0.5));
    Put("wire_p99_ms", Quantile(part(&Sample::Wire), 0.99));
    Put("wait_median_ms", Quantile(part(&Sample::Wait), 0.5));
    Put("render_median_ms", Quantile(part(&Sample::Render), 0.5));
    Put("transfer_median_ms", Quantile(part(&Sample::Transfer), 0.5));
    Put("decode_median_ms", Quantile(part(&Sample::Decode), 0.5));
    Put("show_median_ms", Quantile(part(&Sample::Show), 0.5));
    Put("frames_per_second", shownFrames / seconds);
    Put("pictures_painted_per_second", paints / seconds);
    Put("error_messages", double(errors.Messages.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int samples = 300;
    double fps = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--samples")
            samples = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--fps")
            fps = std::clamp(std::atof(argv[i + 1]), 1.0, 120.0);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1; // the options are ours, not Qt's
    QApplication app(qtArgc, argv);
    return Measure(samples, fps);
}
