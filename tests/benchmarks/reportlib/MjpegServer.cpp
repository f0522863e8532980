// drovik-bench-mjpeg: the loopback camera of the benchmark report, in a process of its own so
// that its work never counts in the measured process.
//
//   --write DIR --size WxH [--count N]
//       draws N webcam-like frames (the simulated car's picture with sensor noise, JPEG quality
//       75, 4:2:0) into DIR/frame-NNN.jpg, prints "frames: N", "mean_bytes: B" and "quality: Q",
//       and ends.
//   --from DIR [--fps F] [--frames N] [--duration S]
//       serves those frames as a Motion-JPEG stream on 127.0.0.1 (a free port, printed as
//       "port: P"), one connection at a time: N frames per connection at F frames a second
//       (F = 0: as fast as the connection takes them), then closes it. Ends after S seconds or
//       on SIGTERM or SIGINT.
#include "tests/shared/StreamServer.h"
#include "tools/simcar/FrameSource.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DefaultCount = 30;          // one second of distinct pictures at 30 fps
constexpr int NoiseAmplitude = 6;         // +- grey levels of sensor noise
constexpr int ChromaNoiseAmplitude = 3;   // +- of each channel on its own
constexpr double MaxDuration = 600;       // seconds; the server never runs longer

volatile std::sig_atomic_t Ending = 0;

void OnEndSignal(int)
{
    Ending = 1;
}

[[noreturn]] void Usage(const char* message)
{
    std::fprintf(stderr, "drovik-bench-mjpeg: %s\n", message);
    std::exit(2);
}

// A camera sensor's grain: the same brightness offset on the three channels, a little colour
// noise on top. It makes the JPEG as costly to decode as a real scene; the clean drawing alone
// would compress (and decode) far better than any webcam picture.
void AddSensorNoise(QImage& image, std::uint32_t seed)
{
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const auto clampChannel = [](int v) { return std::clamp(v, 0, 255); };
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const std::uint32_t r = next();
            const int grain = int(r % (2 * NoiseAmplitude + 1)) - NoiseAmplitude;
            const int dr = int((r >> 8) % (2 * ChromaNoiseAmplitude + 1)) - ChromaNoiseAmplitude;
            const int db = int((r >> 16) % (2 * ChromaNoiseAmplitude + 1)) - ChromaNoiseAmplitude;
            const QRgb p = line[x];
            line[x] = qRgb(clampChannel(qRed(p) + grain + dr), clampChannel(qGreen(p) + grain),
                           clampChannel(qBlue(p) + grain + db));
        }
    }
}

QString FramePath(const QString& dir, int index)
{
    return QStringLiteral("%1/frame-%2.jpg").arg(dir).arg(index, 3, 10, QLatin1Char('0'));
}

int WriteFrames(const QString& dir, QSize size, int count)
{
    QDir().mkpath(dir);
    qint64 total = 0;
    const QTime noon(12, 0);
    for (int i = 0; i < count; ++i) {
        QImage image = simcar::DrawFrame(size, std::uint64_t(i + 1), noon.addMSecs(i * 33));
        AddSensorNoise(image, std::uint32_t(i + 1));
        const QByteArray jpeg = simcar::EncodeJpeg(image, simcar::JpegQuality);
        QFile file(FramePath(dir, i));
        if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
            Usage("cannot write the frames");
        total += jpeg.size();
    }
    std::printf("frames: %d\nmean_bytes: %lld\nquality: %d\n", count, total / count, simcar::JpegQuality);
    return 0;
}

std::vector<QByteArray> ReadParts(const QString& dir)
{
    std::vector<QByteArray> parts;
    for (int i = 0;; ++i) {
        QFile file(FramePath(dir, i));
        if (!file.open(QIODevice::ReadOnly))
            break;
        parts.push_back(Part(file.readAll()));
    }
    if (parts.empty())
        Usage("no frames in the folder");
    return parts;
}

int Serve(const QString& dir, double fps, long long frames, double duration)
{
    const std::vector<QByteArray> parts = ReadParts(dir);
    const auto period = fps > 0 ? std::chrono::nanoseconds(std::int64_t(1e9 / fps)) : std::chrono::nanoseconds(0);
    StreamServer server([&](ServerConnection& c) {
        if (c.ReadHead().isEmpty() || !c.Send(StreamHead()))
            return;
        const auto start = Clock::now();
        for (long long i = 0; i < frames; ++i) {
            if (period.count() > 0) {
                const auto due = start + i * period;
                if (const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()); wait.count() > 0)
                    if (!c.Wait(wait))
                        return;
            }
            if (!c.Send(parts[std::size_t(i) % parts.size()]))
                return;
        }
    });
    std::printf("port: %u\n", unsigned(server.Port()));
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::milliseconds(std::int64_t(duration * 1000));
    while (!Ending && Clock::now() < end) {
        const timespec pause{0, 20'000'000};
        nanosleep(&pause, nullptr);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGTERM, OnEndSignal);
    std::signal(SIGINT, OnEndSignal);
    QCoreApplication app(argc, argv); // the JPEG codec is a plugin found through the application
    QString writeDir;
    QString fromDir;
    QSize size(640, 480);
    int count = DefaultCount;
    double fps = 30;
    long long frames = 1'000'000'000;
    double duration = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            Usage("every option takes a value");
        const char* value = argv[++i];
        if (option == "--write")
            writeDir = QString::fromLocal8Bit(value);
        else if (option == "--from")
            fromDir = QString::fromLocal8Bit(value);
        else if (option == "--size") {
            const QStringList sides = QString::fromLatin1(value).split(QLatin1Char('x'));
            size = sides.size() == 2 ? QSize(sides[0].toInt(), sides[1].toInt()) : QSize();
            if (size.width() < 16 || size.height() < 16)
                Usage("--size wants WxH");
        } else if (option == "--count")
            count = std::max(1, std::atoi(value));
        else if (option == "--fps")
            fps = std::max(0.0, std::atof(value));
        else if (option == "--frames")
            frames = std::max(1LL, std::atoll(value));
        else if (option == "--duration")
            duration = std::clamp(std::atof(value), 0.0, MaxDuration);
        else
            Usage("unknown option");
    }
    if (!writeDir.isEmpty())
        return WriteFrames(writeDir, size, count);
    if (!fromDir.isEmpty())
        return Serve(fromDir, fps, frames, duration);
    Usage("give --write DIR or --from DIR");
}
