// The camera stream under load, against a loopback camera that sends 640 x 480 JPEG frames as
// fast as they are taken. Prints, one figure per line as "figure: value":
// - frames per second through worker, hand-over and decoder, without and with the view's decode;
// - the view's decode time per frame at the drawn size (the default view) and at full half size;
// - how long a stop takes to end a worker that waits on a silent camera (woken, not timed out).
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "camera/StreamWorkerList.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto StreamDuration = 3s;
constexpr int DecodeRounds = 200;
constexpr int StopRounds = 10;

void Figure(const char* name, double value, const char* unit)
{
    std::printf("%s: %.2f %s\n", name, value, unit);
    std::fflush(stdout);
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A camera-like picture: gradients with noise, JPEG quality 80 (about as costly to decode as a
// real scene; flat colours would flatter the decoder).
QByteArray SceneJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(48));
            image.setPixel(x, y, qRgb((x * 255 / width + noise) % 256, (y * 255 / height + noise) % 256, (x + y + noise) % 256));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// A camera that streams the frame without pause for a bounded time.
StreamServer::Script FastCamera(const QByteArray& jpeg)
{
    return [part = Part(jpeg)](ServerConnection& c) {
        if (c.ReadHead().isEmpty() || !c.Send(StreamHead()))
            return;
        const auto end = Clock::now() + StreamDuration + 2s;
        while (Clock::now() < end && c.Send(part)) {
        }
    };
}

// Frames per second over StreamDuration, with or without the window decoding each frame.
double StreamRate(const QByteArray& jpeg, TfrmMain* view)
{
    StreamServer camera(FastCamera(jpeg));
    const auto decoder = TMJPEGDecoder::Create();
    int frames = 0;
    if (view)
        view->BindCamera(*decoder); // decoded ahead on the worker, shown by HandleFrame
    decoder->OnFrame = [&, shown = decoder->OnFrame](QObject* sender, pMStream frame) {
        if (frame->isEmpty())
            return;
        ++frames;
        if (shown)
            shown(sender, frame);
    };
    decoder->Connect(camera.Url(), QString(), QString());
    WaitUntil([&] { return frames > 0; }, 5s);
    const int first = frames;
    const auto start = Clock::now();
    ProcessEventsFor(StreamDuration);
    const double rate = (frames - first) / std::chrono::duration<double>(Clock::now() - start).count();
    decoder->OnFrame = nullptr;
    decoder->Disconnect();
    WaitUntil([] { return LiveStreamWorkers() == 0; }, 6s);
    return rate;
}

double DecodeMs(TfrmMain& view, const QByteArray& jpeg)
{
    view.HandleFrame(nullptr, &jpeg);
    const auto start = Clock::now();
    for (int i = 0; i < DecodeRounds; ++i)
        view.HandleFrame(nullptr, &jpeg);
    return Ms(Clock::now() - start) / DecodeRounds;
}

// Time from Disconnect to the worker's end notification, the worker waiting on silence.
double StopMs()
{
    StreamServer camera([](ServerConnection& c) {
        if (!c.ReadHead().isEmpty() && c.Send(StreamHead()))
            c.Wait(20s);
    });
    std::vector<double> times;
    for (int i = 0; i < StopRounds; ++i) {
        const auto decoder = TMJPEGDecoder::Create();
        bool connected = false;
        decoder->OnConnected = [&](QObject*) { connected = true; };
        decoder->Connect(camera.Url(), QString(), QString());
        WaitUntil([&] { return connected; }, 5s);
        ProcessEventsFor(50ms); // the worker is now inside its read
        const auto start = Clock::now();
        decoder->Disconnect();
        WaitUntil([&] { return !decoder->Thread(); }, 10s);
        times.push_back(Ms(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TempHome home;
    TfrmMain view; // never shown: decoding, not painting, is measured
    const QByteArray vga = SceneJpeg(640, 480);
    const QByteArray hd = SceneJpeg(1280, 720);
    Figure("frame size 640x480", vga.size() / 1024.0, "KiB");
    Figure("frame size 1280x720", hd.size() / 1024.0, "KiB");

    Figure("stream 640x480, frames only", StreamRate(vga, nullptr), "frames/s");
    Figure("stream 640x480, with the view's decode", StreamRate(vga, &view), "frames/s");

    Figure("decode 640x480 at drawn size (view 489x233)", DecodeMs(view, vga), "ms/frame");
    Figure("decode 1280x720 at drawn size (view 489x233)", DecodeMs(view, hd), "ms/frame");
    view.ImageCam->resize(2000, 2000); // bigger than any half: full-size decode
    Figure("decode 640x480 at full half size", DecodeMs(view, vga), "ms/frame");
    Figure("decode 1280x720 at full half size", DecodeMs(view, hd), "ms/frame");

    Figure("stop of a worker waiting on a silent camera (median)", StopMs(), "ms");
    return 0;
}
