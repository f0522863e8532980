/*
 * Measures how old a camera picture is when it is shown or decoded. A local camera sends frames
 * that carry their number in a JPEG comment, and the time of each write goes into a shared, locked
 * table. Measure reads the number back out of the shown frame, while MeasureFfplay matches by the
 * byte position ffplay prints; both subtract the noted write time from the present. Samples begin
 * after the warm-up, and a frame with no noted write adds none. In both functions the camera is
 * declared before its reader, so it is destroyed after it.
 */
#include "tests/shared/PictureAge.h"

#include "camera/CameraPicture.h"
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "tools/simcar/CameraServer.h"
#include "tools/simcar/FrameSource.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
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

// Bounds the tables of Writes. At 30 frames a second 4096 entries reach back about 136 seconds,
// well beyond the default run of 23.
constexpr std::size_t KeptWrites = 4096;
constexpr char Tag[] = "DRVKFRAME"; // starts the comment that names the frame
// A segment's 16-bit length counts its own two bytes, so 65535 - 2 is the most one comment can
// hold.
constexpr int MaxCommentBytes = 65533;
constexpr int DistinctPictures = 30;

// The pattern's JPEG with comment segments after its start marker: the first names the frame,
// the rest pad it to the size asked for. Decoders pass comments over.
QByteArray NamedFrame(const QByteArray& jpeg, std::uint64_t number, int bytes)
{
    // The 4 is the marker and length of one segment. With bytes 1000, a JPEG of 600 and the name
    // DRVKFRAME7 (10), the padding is 386, the content 396, and the result 600 + 4 + 396 = 1000.
    // Each further segment adds 4 bytes beyond the size asked for, and a JPEG already too large
    // gets its name but no padding.
    const QByteArray name = QByteArray(Tag) + QByteArray::number(qulonglong(number));
    QByteArray content = name;
    content.append(std::max<qsizetype>(0, bytes - jpeg.size() - name.size() - 4), ' ');
    QByteArray comments;
    for (qsizetype at = 0; at < content.size(); at += MaxCommentBytes) {
        const QByteArray payload = content.mid(at, MaxCommentBytes);
        // The length goes out high byte first and includes its own two bytes but not the marker.
        const int length = int(payload.size()) + 2;
        comments += char(0xFF);
        comments += char(0xFE);
        comments += char(length >> 8);
        comments += char(length & 0xFF);
        comments += payload;
    }
    // The first two bytes are the start marker, which has to stay in front; the comments go
    // between it and the rest of the picture.
    return jpeg.left(2) + comments + jpeg.mid(2);
}

// Reads back the number that NamedFrame wrote; nothing when the tag is missing, no digit follows
// it or the number overflows.
std::optional<std::uint64_t> FrameNumber(const QByteArray& jpeg)
{
    const qsizetype at = jpeg.indexOf(Tag);
    // The tag sits at offset 6: two bytes of start marker, two of comment marker, two of length.
    // The limit keeps a chance match deep in the picture data from counting as a name.
    if (at < 0 || at > 16)
        return std::nullopt;
    qsizetype end = at + qsizetype(sizeof(Tag) - 1);
    const qsizetype from = end;
    // The digits end at the first padding space or, without padding, at the 0xFF of the next
    // segment.
    while (end < jpeg.size() && jpeg[end] >= '0' && jpeg[end] <= '9')
        ++end;
    bool ok = false;
    const auto number = jpeg.mid(from, end - from).toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(number) : std::nullopt;
}

// Notes when each frame was written, under its number and under its position in the client's
// stream. Each method takes the lock, so notes and look-ups may come from different threads; the
// results are copies that stay valid after it is released.
class Writes {
public:
    void Written(int client, std::uint64_t frame, std::uint64_t jpegAt)
    {
        const std::lock_guard lock(FMutex);
        const auto now = Clock::now();
        // With several clients the latest write of a frame replaces the earlier one, so At suits a
        // run with one client.
        FAt[frame] = now;
        // The map is ordered by key, so the first entry is the lowest frame number, the oldest as
        // long as numbers rise.
        while (FAt.size() > KeptWrites)
            FAt.erase(FAt.begin());
        auto& positions = FAtPosition[client];
        positions[jpegAt] = now;
        while (positions.size() > KeptWrites)
            positions.erase(positions.begin());
        FClients.insert(client);
        // Counts one for each write to each client and is not cut back with the tables, so
        // differences between two counts stay right.
        ++FCount;
    }
    std::optional<Clock::time_point> At(std::uint64_t frame)
    {
        const std::lock_guard lock(FMutex);
        const auto it = FAt.find(frame);
        return it == FAt.end() ? std::nullopt : std::optional<Clock::time_point>(it->second);
    }
    // The write of the JPEG that starts at this position in the body of the client's stream.
    std::optional<Clock::time_point> AtPosition(int client, std::uint64_t jpegAt)
    {
        const std::lock_guard lock(FMutex);
        const auto positions = FAtPosition.find(client);
        if (positions == FAtPosition.end())
            return std::nullopt;
        const auto it = positions->second.find(jpegAt);
        return it == positions->second.end() ? std::nullopt : std::optional<Clock::time_point>(it->second);
    }
    std::optional<int> FirstClient()
    {
        const std::lock_guard lock(FMutex);
        // The set is ordered, so this is the lowest client number, not necessarily the first that
        // was noted.
        return FClients.empty() ? std::nullopt : std::optional<int>(*FClients.begin());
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
    std::map<int, std::map<std::uint64_t, Clock::time_point>> FAtPosition;
    std::set<int> FClients;
    long FCount = 0;
};

// The simulated car's camera on 127.0.0.1, its frames named and padded, its writes noted.
class Camera {
public:
    Camera(const Settings& settings, simcar::StopSignal& stop) : FStop(stop)
    {
        simcar::CameraSettings camera;
        camera.Fps = settings.Fps;
        camera.Stamps = settings.Stamps;
        camera.Chunked = settings.Chunked;
        // The callback keeps this object's address, so the Camera must stay where it is until the
        // server has been joined.
        camera.PartWritten = [this](int client, std::uint64_t frame, std::uint64_t jpegAt) {
            Noted.Written(client, frame, jpegAt);
        };
        Size = camera.Size;
        // Drawn and coded ahead, so that the camera keeps its frame rate on a busy machine.
        const simcar::FrameMaker pattern = simcar::PatternFrames(Size);
        for (int i = 1; i <= DistinctPictures; ++i)
            FPictures.push_back(pattern(std::uint64_t(i)));
        FServer = std::make_unique<simcar::CameraServer>(
            QStringLiteral("127.0.0.1"), 0, camera, stop, [this, bytes = settings.FrameBytes](std::uint64_t n) {
                // The pictures repeat every 30 frames (frame 31 reuses the picture of frame 1),
                // but the number in the name does not, so a frame is told apart by its name.
                return NamedFrame(FPictures[n % FPictures.size()], n, bytes);
            });
        FServer->Start();
    }
    ~Camera()
    {
        // The stop has to come before the join, which waits for the server. Both happen before the
        // members go, so no callback meets a destroyed Noted.
        FStop.Raise();
        FServer->Join();
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(FServer->Port()); }
    // The mean of the coded pictures before NamedFrame adds name and padding, so it can be well
    // below Settings::FrameBytes. The constructor fills the list, so the division is never by
    // zero.
    double MeanFrameBytes() const
    {
        return double(std::accumulate(FPictures.begin(), FPictures.end(), qsizetype(0),
                                      [](qsizetype sum, const QByteArray& p) { return sum + p.size(); })) /
               double(FPictures.size());
    }

    Writes Noted;
    QSize Size;

private:
    simcar::StopSignal& FStop;
    std::vector<QByteArray> FPictures;
    std::unique_ptr<simcar::CameraServer> FServer;
};

// The position of the frame in a line that ffplay's showinfo filter writes for each frame it
// decodes ("... n:  12 pts: ... pos: 871234 fmt: ...").
std::optional<std::uint64_t> ShowinfoPosition(const QByteArray& line)
{
    // Only the filter's lines for single frames hold a frame count; its other lines are passed
    // over.
    if (!line.contains("Parsed_showinfo") || !line.contains(" n:"))
        return std::nullopt;
    const qsizetype at = line.indexOf(" pos:");
    if (at < 0)
        return std::nullopt;
    // Skips the five characters of the label, then any spaces: "pos: 871234" gives 871234. A
    // position without digits, such as -1, gives nothing.
    qsizetype from = at + 5;
    while (from < line.size() && line[from] == ' ')
        ++from;
    qsizetype end = from;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
        ++end;
    bool ok = false;
    const auto position = line.mid(from, end - from).toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(position) : std::nullopt;
}

void Trace(const Settings& settings, Clock::time_point started, Clock::time_point now, double ageMs)
{
    if (settings.Trace)
        std::fprintf(stderr, "trace %.3f %.1f\n", std::chrono::duration<double>(now - started).count(), ageMs);
}

} // namespace

Result Measure(const Settings& settings)
{
    simcar::StopSignal stop;
    Camera camera(settings, stop);
    Writes& writes = camera.Noted;
    const QSize size = camera.Size;

    Result result;
    const auto picture = std::make_shared<CameraPicture>();
    const QSizeF box(size);
    picture->SetBox(box);
    const auto started = Clock::now();
    const auto measureFrom = started + settings.Warmup;
    // Stays -1 until the first frame shown after the warm-up; if none is, Written covers every
    // write since the start.
    long writtenAtStart = -1;
    const auto decoder = TMJPEGDecoder::Create();
    decoder->DropLateFrames = true;
    decoder->FixedReceiveBuffer = settings.ReceiveBuffer;
    decoder->JumpToLive = settings.JumpToLive;
    // Holds its own share of the picture, so the picture lives as long as the callback does.
    decoder->OnPrepareFrame = [picture](pMStream frame) { picture->Prepare(*frame); };
    decoder->OnFrame = [&](QObject*, pMStream frame) {
        // Frames are shown during the warm-up too, so that the client is in its steady state when
        // the samples begin. One that Show refuses gives no sample.
        if (frame->isEmpty() || !picture->Show(*frame, box))
            return;
        // Taken after Show, so that the age includes the time showing took.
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
        Trace(settings, started, now, result.AgesMs.back());
    };
    decoder->OnError = [&result](QObject*, const QString& text) { result.Errors.append(text); };
    decoder->Connect(camera.Url(), QString(), QString());

    QEventLoop loop;
    QTimer::singleShot(settings.Warmup + settings.Measured, &loop, [&] {
        // The callbacks go first, so that nothing reported while disconnecting reaches the result.
        decoder->OnFrame = nullptr;
        decoder->OnError = nullptr;
        // The jumps are read before Disconnect, while the decoder may still have its worker.
        if (const auto& worker = decoder->Thread())
            result.Jumps = worker->Jumps();
        decoder->Disconnect();
        loop.quit();
    });
    loop.exec();
    result.Written = writes.Count() - std::max(0L, writtenAtStart);
    result.Connections = writes.Clients();
    result.MeanFrameBytes = camera.MeanFrameBytes();
    return result;
}

Result MeasureFfplay(const Settings& settings, const QString& ffplay)
{
    simcar::StopSignal stop;
    Camera camera(settings, stop);
    Result result;
    const auto started = Clock::now();
    const auto measureFrom = started + settings.Warmup;
    long writtenAtStart = -1;

    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A window of its own that nobody sees: ffplay decodes and paints as it would on a screen.
    environment.insert(QStringLiteral("SDL_VIDEODRIVER"), QStringLiteral("dummy"));
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    player.setProcessEnvironment(environment);
    player.setStandardOutputFile(QProcess::nullDevice());
    QByteArray pending;
    QObject::connect(&player, &QProcess::readyReadStandardError, [&] {
        // Each line timed as it comes: showinfo writes it once the frame is decoded.
        const auto now = Clock::now();
        pending += player.readAllStandardError();
        qsizetype end;
        // Takes off whole lines only; a line cut by the read stays in pending until its rest
        // arrives.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            const auto position = ShowinfoPosition(line);
            const auto client = camera.Noted.FirstClient();
            if (!position || !client || now < measureFrom)
                continue;
            if (writtenAtStart < 0)
                writtenAtStart = camera.Noted.Count();
            if (const auto at = camera.Noted.AtPosition(*client, *position)) {
                result.AgesMs.push_back(std::chrono::duration<double, std::milli>(now - *at).count());
                Trace(settings, started, now, result.AgesMs.back());
            }
        }
    });
    // The info level lets showinfo's lines through and nostats keeps the progress display out of
    // them. The small probe and zero analysis time keep ffplay from collecting input before it
    // starts to decode.
    player.start(ffplay, {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-loglevel"),
                          QStringLiteral("info"), QStringLiteral("-fflags"), QStringLiteral("nobuffer"),
                          QStringLiteral("-flags"), QStringLiteral("low_delay"), QStringLiteral("-probesize"),
                          QStringLiteral("32"), QStringLiteral("-analyzeduration"), QStringLiteral("0"),
                          QStringLiteral("-an"), QStringLiteral("-sn"), QStringLiteral("-vf"),
                          QStringLiteral("showinfo"), camera.Url()});
    if (!player.waitForStarted()) {
        result.Errors.append(QStringLiteral("%1 did not start: %2").arg(ffplay, player.errorString()));
        return result;
    }
    QEventLoop loop;
    // The loop ends at the player's exit or at the time limit, whichever comes first; the state
    // afterwards tells which it was.
    QObject::connect(&player, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(settings.Warmup + settings.Measured, &loop, &QEventLoop::quit);
    loop.exec();
    if (player.state() == QProcess::NotRunning) {
        result.Errors.append(QStringLiteral("%1 ended early: %2").arg(ffplay, QString::fromLocal8Bit(pending).trimmed()));
    } else {
        // Disconnected first, so that output arriving during the kill adds no more samples.
        player.disconnect();
        player.kill();
        player.waitForFinished();
    }
    result.Written = camera.Noted.Count() - std::max(0L, writtenAtStart);
    result.Connections = camera.Noted.Clients();
    result.MeanFrameBytes = camera.MeanFrameBytes();
    return result;
}

} // namespace pictureage
