// drovik-bench-narrow: the picture's age on the link it runs on. The simulated car's camera
// (its test pattern, each frame padded to a webcam's size) and the camera view's side of the
// stream (the decoder front dropping late frames, the picture decoded ahead on the worker, as
// the window does) run in this process, so that both moments are taken on one clock:
//
//   the camera's blocking write of a frame returns (its last byte is in the send buffer) -> the
//   frame is decoded and handed to the view.
//
// Run it in a network namespace whose loopback is narrowed by tc (the report does, as root);
// on a plain loopback it measures the full link.
//
//   [--seconds S] [--warmup S] [--fps F] [--frame-bytes B] [--stamps] [--receive-buffer B]
//   [--no-jumps] [--trace]
//       --stamps: the camera stamps its parts; --receive-buffer and --no-jumps set the stream
//       client's levers by hand (a fixed receive buffer, no jumps to live); --trace prints each
//       frame's moment and age on stderr.
//       Prints "age_median_ms", "age_p99_ms", "frames_shown", "frames_written", "shown_fps",
//       "shown_fraction" (of the frames the camera made), "connections" and "jumps".
#include "camera/CameraPicture.h"
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "tools/simcar/CameraServer.h"
#include "tools/simcar/FrameSource.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double DefaultSeconds = 20;
constexpr double DefaultWarmup = 3;
constexpr double DefaultFps = 30;
constexpr int DefaultFrameBytes = 72 * 1024; // a 640x480 webcam picture at quality 75
constexpr double MaxSeconds = 300;
constexpr int MaxFrameBytes = 1024 * 1024;
constexpr std::size_t KeptWrites = 4096;
constexpr char Tag[] = "DRVKFRAME"; // starts the comment that names the frame
constexpr int MaxCommentBytes = 65533;
constexpr int DistinctPictures = 30;

void Put(const char* key, double value)
{
    std::printf("%s: %.4f\n", key, value);
    std::fflush(stdout);
}

[[noreturn]] void Usage(const char* message)
{
    std::fprintf(stderr, "drovik-bench-narrow: %s\n", message);
    std::exit(2);
}

double Quantile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const auto rank = std::max<std::size_t>(1, std::size_t(std::ceil(fraction * double(values.size()))));
    return values[std::min(rank, values.size()) - 1];
}

// The pattern's JPEG with comment segments after its start marker: the first names the frame,
// the rest pad it to the size asked for. Decoders pass comments over.
QByteArray NamedFrame(const QByteArray& jpeg, std::uint64_t number, int bytes)
{
    const QByteArray name = QByteArray(Tag) + QByteArray::number(qulonglong(number));
    QByteArray content = name;
    content.append(std::max<qsizetype>(0, bytes - jpeg.size() - name.size() - 4), ' ');
    QByteArray comments;
    for (qsizetype at = 0; at < content.size(); at += MaxCommentBytes) {
        const QByteArray payload = content.mid(at, MaxCommentBytes);
        const int length = int(payload.size()) + 2;
        comments += char(0xFF);
        comments += char(0xFE);
        comments += char(length >> 8);
        comments += char(length & 0xFF);
        comments += payload;
    }
    return jpeg.left(2) + comments + jpeg.mid(2);
}

std::optional<std::uint64_t> FrameNumber(const QByteArray& jpeg)
{
    const qsizetype at = jpeg.indexOf(Tag);
    if (at < 0 || at > 16)
        return std::nullopt;
    qsizetype end = at + qsizetype(sizeof(Tag) - 1);
    const qsizetype from = end;
    while (end < jpeg.size() && jpeg[end] >= '0' && jpeg[end] <= '9')
        ++end;
    bool ok = false;
    const auto number = jpeg.mid(from, end - from).toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(number) : std::nullopt;
}

class Writes {
public:
    void Written(int client, std::uint64_t frame)
    {
        const std::lock_guard lock(FMutex);
        FAt[frame] = Clock::now();
        while (FAt.size() > KeptWrites)
            FAt.erase(FAt.begin());
        FClients.insert(client);
        ++FCount;
    }
    std::optional<Clock::time_point> At(std::uint64_t frame)
    {
        const std::lock_guard lock(FMutex);
        const auto it = FAt.find(frame);
        return it == FAt.end() ? std::nullopt : std::optional<Clock::time_point>(it->second);
    }
    int Clients()
    {
        const std::lock_guard lock(FMutex);
        return int(FClients.size());
    }
    long Count()
    {
        const std::lock_guard lock(FMutex);
        return FCount;
    }

private:
    std::mutex FMutex;
    std::map<std::uint64_t, Clock::time_point> FAt;
    std::set<int> FClients;
    long FCount = 0;
};

double NumberAfter(const QStringList& args, const QString& name, double fallback, double low, double high)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return fallback;
    bool ok = false;
    const double value = at + 1 < args.size() ? args.at(at + 1).toDouble(&ok) : 0;
    if (!ok || value < low || value > high)
        Usage("a number out of range");
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double seconds = NumberAfter(args, QStringLiteral("--seconds"), DefaultSeconds, 1, MaxSeconds);
    const double warmup = NumberAfter(args, QStringLiteral("--warmup"), DefaultWarmup, 0, MaxSeconds);
    const double fps = NumberAfter(args, QStringLiteral("--fps"), DefaultFps, 1, 240);
    const int frameBytes = int(NumberAfter(args, QStringLiteral("--frame-bytes"), DefaultFrameBytes, 0, MaxFrameBytes));

    Writes writes;
    simcar::StopSignal stop;
    simcar::CameraSettings settings;
    settings.Fps = fps;
    settings.Stamps = args.contains(QStringLiteral("--stamps"));
    settings.PartWritten = [&writes](int client, std::uint64_t frame) { writes.Written(client, frame); };
    const QSize size = settings.Size;
    // Drawn and coded ahead, so that the camera keeps its frame rate on a busy machine.
    std::vector<QByteArray> pictures;
    const simcar::FrameMaker pattern = simcar::PatternFrames(size);
    for (int i = 1; i <= DistinctPictures; ++i)
        pictures.push_back(pattern(std::uint64_t(i)));
    simcar::CameraServer camera(QStringLiteral("127.0.0.1"), 0, settings, stop,
                                [&pictures, frameBytes](std::uint64_t n) {
                                    return NamedFrame(pictures[n % pictures.size()], n, frameBytes);
                                });
    camera.Start();

    const auto picture = std::make_shared<CameraPicture>();
    const QSizeF box(size);
    picture->SetBox(box);
    std::vector<double> ages;
    long shown = 0;
    int jumps = 0;
    const auto started = Clock::now();
    const bool trace = args.contains(QStringLiteral("--trace")); // each frame's moment and age, on stderr
    const auto measureFrom = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmup));
    long writtenAtStart = -1;
    const auto decoder = TMJPEGDecoder::Create();
    decoder->DropLateFrames = true;
    if (const qsizetype at = args.indexOf(QStringLiteral("--receive-buffer")); at >= 0)
        decoder->FixedReceiveBuffer = int(NumberAfter(args, QStringLiteral("--receive-buffer"), 0, 0, MaxFrameBytes * 16));
    decoder->JumpToLive = !args.contains(QStringLiteral("--no-jumps"));
    decoder->OnPrepareFrame = [picture](pMStream frame) { picture->Prepare(*frame); };
    decoder->OnFrame = [&](QObject*, pMStream frame) {
        if (frame->isEmpty() || !picture->Show(*frame, box))
            return;
        const auto now = Clock::now();
        if (now < measureFrom)
            return;
        if (writtenAtStart < 0)
            writtenAtStart = writes.Count();
        const auto number = FrameNumber(*frame);
        const auto at = number ? writes.At(*number) : std::nullopt;
        if (!at)
            return;
        ++shown;
        ages.push_back(std::chrono::duration<double, std::milli>(now - *at).count());
        if (trace)
            std::fprintf(stderr, "trace %.3f %.1f\n", std::chrono::duration<double>(now - started).count(), ages.back());
    };
    decoder->Connect(QStringLiteral("http://127.0.0.1:%1/").arg(camera.Port()), QString(), QString());

    QTimer::singleShot(int((warmup + seconds) * 1000), &app, [&] {
        decoder->OnFrame = nullptr;
        if (const auto& worker = decoder->Thread())
            jumps = worker->Jumps();
        decoder->Disconnect();
        app.quit();
    });
    app.exec();
    const long written = writes.Count() - std::max(0L, writtenAtStart);
    stop.Raise();
    camera.Join();

    Put("age_median_ms", Quantile(ages, 0.5));
    Put("age_p99_ms", Quantile(ages, 0.99));
    Put("frames_shown", double(shown));
    Put("frames_written", double(written));
    Put("shown_fps", double(shown) / seconds);
    Put("shown_fraction", double(shown) / (fps * seconds));
    Put("mean_pattern_bytes", double(std::accumulate(pictures.begin(), pictures.end(), qsizetype(0),
                                                     [](qsizetype sum, const QByteArray& p) { return sum + p.size(); })) /
                                  double(pictures.size()));
    Put("connections", double(writes.Clients()));
    Put("jumps", double(jumps));
    return 0;
}
