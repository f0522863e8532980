#include "tests/soak/Soak.h"

#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "camera/StreamWorkerList.h"
#include "platform/core/ErrorReport.h"
#include "platform/pad/GamePad.h"
#include "platform/widgets/PointerRouter.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shared/ProcessFigures.h"
#include "tests/soak/SimCarProcess.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Resident memory may grow by less than this from the end of the warm-up to the end.
constexpr qint64 RssGrowthBoundKiB = 2 * 1024;
constexpr auto CarStartBound = 10s;
// A new frame comes within this after a switch-on or a restart of the car: the worker's longest
// pause between connection attempts is 2 s.
constexpr auto FrameBound = 15s;
constexpr auto RecordBound = 15s;
constexpr auto WorkerEndBound = 10s;
constexpr auto DragInterval = 1000ms;
constexpr int DragSteps = 10;
constexpr auto DragStepPause = 20ms;
constexpr auto ReportInterval = 30000ms;

// Runs the event loop for the time.
void Pump(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void Progress(const QString& text)
{
    QTextStream(stderr) << "soak: " << text << Qt::endl;
}

} // namespace

Soak::Soak(SoakOptions options, const QString& simCar, const QString& workDir) : FOptions(options)
{
    // The car ends by itself after this, should everything else fail to stop it.
    const auto lifetime = std::chrono::seconds(options.StreamSeconds + 2 * options.Toggles + 60 * options.Restarts + 600);
    FCar = std::make_unique<SimCarProcess>(simCar, workDir, lifetime);
}

Soak::~Soak()
{
    // The window first: its end lets go of the camera while the car still serves it.
    FWin.reset();
    FCar->Stop();
    SetErrorReporter({});
}

void Soak::Figure(const QString& name, qint64 value)
{
    Figure(name, QString::number(value));
}

void Soak::Figure(const QString& name, const QString& value)
{
    FFigures.append({name, value});
}

bool Soak::Check(bool ok, const QString& failure)
{
    if (!ok) {
        FFailures.append(failure);
        Progress(QStringLiteral("FAILED: ") + failure);
    }
    return ok;
}

// Waits, running the event loop and dragging the stick every second, until pred() holds.
template <class Pred>
bool Soak::WaitFor(Pred pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() >= timeout.count())
            return pred();
        DragWhenDue();
        Pump(10ms);
    }
    return true;
}

bool Soak::WaitForNewFrame(std::chrono::milliseconds timeout)
{
    const qint64 shown = FFramesShown;
    return WaitFor([&] { return FFramesShown > shown; }, timeout);
}

bool Soak::WaitForRecordsAtCar(qint64 count, std::chrono::milliseconds timeout)
{
    return WaitFor([&] { return FCar->RecordsReceived() >= count; }, timeout);
}

void Soak::CameraOn()
{
    if (FCameraOn)
        return;
    // A picture that changed while the camera was off came from a frame after the switch-off.
    if (FWin->ImageCam->Bitmap().cacheKey() != FPictureWhenOff)
        ++FFramesAfterOff;
    FWin->chkCamera->setChecked(true);
    FCameraOn = true;
    const int generation = ++FCameraGeneration;
    if (const std::shared_ptr<TMJPEGDecoder>& decoder = FWin->CameraDecoder) {
        // Count what reaches the view through the decoder, then show it as the view would.
        decoder->OnFrame = [this, generation, view = decoder->OnFrame](QObject* Sender, pMStream Frame) {
            if (generation != FCameraGeneration || !FWin->chkCamera->isChecked())
                ++FFramesAfterOff;
            else if (Frame && !Frame->isEmpty())
                ++FFramesShown;
            if (view)
                view(Sender, Frame);
        };
    }
    FMaxLiveWorkers = std::max(FMaxLiveWorkers, LiveStreamWorkers());
}

void Soak::CameraOff()
{
    if (!FCameraOn)
        return;
    FWin->chkCamera->setChecked(false);
    FCameraOn = false;
    FPictureWhenOff = FWin->ImageCam->Bitmap().cacheKey();
    FMaxLiveWorkers = std::max(FMaxLiveWorkers, LiveStreamWorkers());
}

// A drag of the throttle stick: press in the middle of its area, move up in steps (each step
// commits; the pacing timer sends), release (which sends at once).
void Soak::Drag()
{
    PointerRouter* router = FWin->Router();
    const QPointF start = router->WindowOrigin(FWin->LayoutV) + QPointF(FWin->LayoutV->width() / 2.0, FWin->LayoutV->height() / 2.0);
    QPointF at = start;
    router->PointerDown(at, TMouseButton::mbLeft, ssLeft);
    for (int step = 1; step <= DragSteps; ++step) {
        at = start - QPointF(0, 15.0 * step);
        router->PointerMove(at, ssLeft);
        Pump(DragStepPause);
    }
    router->PointerUp(at, TMouseButton::mbLeft, 0);
    ++FDrags;
    FLastDragMs = FClock.elapsed();
}

// A line of progress every half minute, with the resident memory, for watching a long soak.
void Soak::ReportWhenDue()
{
    if (FClock.elapsed() - FLastReportMs < ReportInterval.count())
        return;
    FLastReportMs = FClock.elapsed();
    Progress(QStringLiteral("%1 s: %2 frames shown, rss %3 KiB").arg(FLastReportMs / 1000).arg(FFramesShown).arg(ResidentKiB()));
}

void Soak::DragWhenDue()
{
    if (FClock.elapsed() - FLastDragMs >= DragInterval.count())
        Drag();
}

void Soak::Stream(std::chrono::milliseconds duration)
{
    const qint64 end = FClock.elapsed() + duration.count();
    while (FClock.elapsed() < end) {
        ReportWhenDue();
        DragWhenDue();
        Pump(std::min<std::chrono::milliseconds>(20ms, std::chrono::milliseconds(std::max<qint64>(0, end - FClock.elapsed()))));
    }
}

// Off, a short pause that differs from toggle to toggle (none at all every fourth time), on.
// Every tenth switch-on must show a new frame; the others go by quickly, so that old workers
// are still ending beside new ones.
void Soak::Toggle(int index)
{
    CameraOff();
    if (index % 4 != 0)
        Pump(std::chrono::milliseconds(10 * (index % 4)));
    CameraOn();
    if (index % 10 == 9 || index == FOptions.Toggles - 1)
        Check(WaitForNewFrame(FrameBound), QStringLiteral("no frame within %1 s of switch-on %2").arg(FrameBound.count()).arg(index + 1));
    else
        Pump(40ms);
    ReportWhenDue();
    DragWhenDue();
}

// The car goes away (the camera stream and the command link break) and comes back; the camera
// must show frames and the sticks must reach the car again, by themselves.
void Soak::RestartCar(int index)
{
    FRestarting = true;
    FCar->Stop();
    Stream(500ms); // the sticks go on, into a link that fails
    const bool started = FCar->Start(CarStartBound);
    if (Check(started, FCar->Failure())) {
        Check(WaitForNewFrame(FrameBound), QStringLiteral("no frame within %1 s of car restart %2").arg(FrameBound.count()).arg(index + 1));
        Check(WaitForRecordsAtCar(FCar->RecordsReceived() + 1, RecordBound),
              QStringLiteral("no command record reached the car within %1 s of restart %2").arg(RecordBound.count()).arg(index + 1));
    }
    FRestarting = false;
}

bool Soak::Start()
{
    SetErrorReporter([this](const QString& text) {
        if (FRestarting) {
            ++FErrorsDuringRestarts;
        } else if (++FErrorsOutsideRestarts == 1) {
            FFirstError = text;
        }
    });
    const bool started = FCar->Start(CarStartBound);
    if (!Check(started, FCar->Failure()))
        return false;
    FWin = std::make_unique<TfrmMain>();
    FWin->show();
    FPictureWhenOff = FWin->ImageCam->Bitmap().cacheKey();
    // As the operator does it: the car's address, then Connect (which also closes the panel).
    FWin->FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    RunGuarded([this] { FWin->FrameSetupbtnConnectClick(FWin->FrameSetup->btnConnect); });
    Drag();
    return Check(WaitForRecordsAtCar(1, RecordBound), QStringLiteral("no command record reached the car"));
}

void Soak::Finish(int descriptorsAtStart, int threadsAtStart)
{
    CameraOff();
    Check(WaitFor([] { return LiveStreamWorkers() == 0; }, WorkerEndBound),
          QStringLiteral("%1 stream workers still alive %2 s after the switch-off").arg(LiveStreamWorkers()).arg(WorkerEndBound.count()));
    Pump(500ms);
    if (FWin->ImageCam->Bitmap().cacheKey() != FPictureWhenOff)
        ++FFramesAfterOff;
    // Threads and descriptors of ended workers are given back on the UI thread, soon after.
    QElapsedTimer clock;
    clock.start();
    while ((OpenDescriptors() > descriptorsAtStart || OwnThreads() > threadsAtStart) && clock.elapsed() < 10000)
        Pump(50ms);
    const int descriptorsAtEnd = OpenDescriptors();
    const int threadsAtEnd = OwnThreads();

    Figure(QStringLiteral("open fds at start"), descriptorsAtStart);
    Figure(QStringLiteral("open fds at end"), descriptorsAtEnd);
    Figure(QStringLiteral("threads at start"), threadsAtStart);
    Figure(QStringLiteral("threads at end"), threadsAtEnd);
    Figure(QStringLiteral("max live stream workers"), FMaxLiveWorkers);
    Figure(QStringLiteral("frames shown"), FFramesShown);
    Figure(QStringLiteral("stick drags"), FDrags);
    Figure(QStringLiteral("records sent"), FCar->RecordsReceived());
    Figure(QStringLiteral("car restarts"), FCar->Starts() - 1);
    Figure(QStringLiteral("car launches retried for a busy port"), FCar->PortBusyRetries());
    Figure(QStringLiteral("link errors during restarts"), FErrorsDuringRestarts);
    Figure(QStringLiteral("error boxes outside restarts"), FErrorsOutsideRestarts);
    Figure(QStringLiteral("frames delivered after switch-off"), FFramesAfterOff);
    Figure(QStringLiteral("soak seconds"), FClock.elapsed() / 1000);

    Check(descriptorsAtEnd <= descriptorsAtStart,
          QStringLiteral("open descriptors grew from %1 to %2").arg(descriptorsAtStart).arg(descriptorsAtEnd));
    Check(threadsAtEnd <= threadsAtStart, QStringLiteral("threads grew from %1 to %2").arg(threadsAtStart).arg(threadsAtEnd));
    Check(FFramesAfterOff == 0, QStringLiteral("%1 frames reached the view after the camera was switched off").arg(FFramesAfterOff));
    Check(FErrorsOutsideRestarts == 0,
          QStringLiteral("%1 error boxes while the car was up; the first: %2").arg(FErrorsOutsideRestarts).arg(FFirstError));
}

bool Soak::Run()
{
    FClock.start();
    if (!Start())
        return false;
    // A first look at the camera makes what the process keeps for good once a camera has run
    // (the queue that hands reports to the UI thread). Then, with the link up and the camera
    // off, as at the end, count descriptors and threads.
    CameraOn();
    Check(WaitForNewFrame(FrameBound), QStringLiteral("no frame within %1 s of the first switch-on").arg(FrameBound.count()));
    CameraOff();
    Check(WaitFor([] { return LiveStreamWorkers() == 0; }, WorkerEndBound), QStringLiteral("the first stream worker did not end"));
    // The game pad's library opens what it keeps (its device watch) at its first look.
    FWin->Pad->Poll();
    Pump(500ms);
    const int descriptorsAtStart = OpenDescriptors();
    const int threadsAtStart = OwnThreads();

    qint64 rssEnd = -1;
    do {
        Progress(QStringLiteral("phase 1: streaming for %1 s with a stick drag every second").arg(FOptions.StreamSeconds));
        CameraOn();
        if (!Check(WaitForNewFrame(FrameBound), QStringLiteral("no frame within %1 s of switching on for phase 1").arg(FrameBound.count())))
            break;
        const auto total = std::chrono::milliseconds(std::chrono::seconds(FOptions.StreamSeconds));
        const auto warmUp = std::min(total, std::chrono::milliseconds(std::clamp<qint64>(total.count() / 10, 5000, 60000)));
        Stream(warmUp);
        FRssWarm = ResidentKiB();
        Stream(total - warmUp);
        Check(WaitForRecordsAtCar(FDrags, RecordBound),
              QStringLiteral("%1 records reached the car for %2 stick releases").arg(FCar->RecordsReceived()).arg(FDrags));

        Progress(QStringLiteral("phase 2: switching the camera off and on %1 times").arg(FOptions.Toggles));
        for (int i = 0; i < FOptions.Toggles; ++i)
            Toggle(i);

        Progress(QStringLiteral("phase 3: restarting the car %1 times").arg(FOptions.Restarts));
        for (int i = 0; i < FOptions.Restarts; ++i)
            RestartCar(i);

        // Measured in the state of the warm-up: streaming, with drags.
        Stream(3s);
        rssEnd = ResidentKiB();
    } while (false);

    Figure(QStringLiteral("rss after warm-up (KiB)"), FRssWarm);
    Figure(QStringLiteral("rss at end (KiB)"), rssEnd);
    if (FRssWarm >= 0 && rssEnd >= 0) {
        Figure(QStringLiteral("rss growth (KiB)"), rssEnd - FRssWarm);
        if (FOptions.CheckResidentMemory)
            Check(rssEnd - FRssWarm < RssGrowthBoundKiB,
                  QStringLiteral("resident memory grew by %1 KiB (bound %2 KiB)").arg(rssEnd - FRssWarm).arg(RssGrowthBoundKiB));
        else
            Figure(QStringLiteral("rss check"), QStringLiteral("skipped (sanitizer build)"));
    }
    Finish(descriptorsAtStart, threadsAtStart);
    return FFailures.isEmpty();
}
