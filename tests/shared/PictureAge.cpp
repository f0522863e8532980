#include "tests/shared/PictureAge.h"

#include "camera/CameraPicture.h"
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "tools/simcar/CameraServer.h"
#include "tools/simcar/FrameSource.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>

namespace pictureage {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t KeptWrites = 4096;
constexpr char Tag[] = "DRVKFRAME"; // starts the comment that names the frame
constexpr int MaxCommentBytes = 65533;
constexpr int DistinctPictures = 30;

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

} // namespace

Result Measure(const Settings& settings)
{
    Writes writes;
    simcar::StopSignal stop;
    simcar::CameraSettings camera;
    camera.Fps = settings.Fps;
    camera.Stamps = settings.Stamps;
    camera.PartWritten = [&writes](int client, std::uint64_t frame) { writes.Written(client, frame); };
    const QSize size = camera.Size;
    // Drawn and coded ahead, so that the camera keeps its frame rate on a busy machine.
    std::vector<QByteArray> pictures;
    const simcar::FrameMaker pattern = simcar::PatternFrames(size);
    for (int i = 1; i <= DistinctPictures; ++i)
        pictures.push_back(pattern(std::uint64_t(i)));
    simcar::CameraServer server(QStringLiteral("127.0.0.1"), 0, camera, stop,
                                [&pictures, bytes = settings.FrameBytes](std::uint64_t n) {
                                    return NamedFrame(pictures[n % pictures.size()], n, bytes);
                                });
    server.Start();

    Result result;
    const auto picture = std::make_shared<CameraPicture>();
    const QSizeF box(size);
    picture->SetBox(box);
    const auto started = Clock::now();
    const auto measureFrom = started + settings.Warmup;
    long writtenAtStart = -1;
    const auto decoder = TMJPEGDecoder::Create();
    decoder->DropLateFrames = true;
    decoder->FixedReceiveBuffer = settings.ReceiveBuffer;
    decoder->JumpToLive = settings.JumpToLive;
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
        result.AgesMs.push_back(std::chrono::duration<double, std::milli>(now - *at).count());
        if (settings.Trace)
            std::fprintf(stderr, "trace %.3f %.1f\n", std::chrono::duration<double>(now - started).count(),
                         result.AgesMs.back());
    };
    decoder->OnError = [&result](QObject*, const QString& text) { result.Errors.append(text); };
    decoder->Connect(QStringLiteral("http://127.0.0.1:%1/").arg(server.Port()), QString(), QString());

    QEventLoop loop;
    QTimer::singleShot(settings.Warmup + settings.Measured, &loop, [&] {
        decoder->OnFrame = nullptr;
        decoder->OnError = nullptr;
        if (const auto& worker = decoder->Thread())
            result.Jumps = worker->Jumps();
        decoder->Disconnect();
        loop.quit();
    });
    loop.exec();
    result.Written = writes.Count() - std::max(0L, writtenAtStart);
    stop.Raise();
    server.Join();
    result.Connections = writes.Clients();
    result.MeanFrameBytes = double(std::accumulate(pictures.begin(), pictures.end(), qsizetype(0),
                                                   [](qsizetype sum, const QByteArray& p) { return sum + p.size(); })) /
                            double(pictures.size());
    return result;
}

} // namespace pictureage
