/*
 * Accepts camera clients on one thread and gives each admitted one a thread of its own, which
 * reads a single request, answers it with an error or an endless multipart stream of JPEG frames,
 * and closes the connection. Start sets the shared FrameHub and the accepting thread going. All
 * clients take their frames from that hub, so the JPEG of a frame is made once however many are
 * watching. The stop signal must be raised before Join or destruction, because Run leaves its loop
 * only when Accept returns a negative descriptor.
 */
#include "tools/simcar/CameraServer.h"

#include "platform/console/Console.h"
#include "tools/simcar/ChunkedEncoder.h"
#include "tools/simcar/HttpHead.h"

#include <unistd.h>

namespace simcar {
namespace {

// A client that takes nothing for this long is given up.
constexpr auto SendTimeout = std::chrono::seconds(30);
// Bounds each wait for a frame, so that Stream gets back to the stop signal and its fault
// deadlines even when no frame comes.
constexpr auto FramePoll = std::chrono::milliseconds(100);

QByteArray StreamHead(bool chunked)
{
    // The head gives no total length: a plain body ends when the connection closes, a chunked one
    // with its zero-size chunk.
    QByteArray head = QByteArray("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=") + StreamBoundary +
                      "\r\nCache-Control: no-cache, no-store\r\nPragma: no-cache\r\nConnection: close\r\n";
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    return head + "\r\n";
}

// The wall clock's seconds with microseconds, as streamers stamp their parts.
QByteArray StampNow()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    constexpr std::int64_t MicrosPerSecond = 1000000;
    // The padding keeps the fraction's place value: 42 microseconds become ".000042", where a bare
    // number would read as ".42".
    return QByteArray::number(micros / MicrosPerSecond) + '.' +
           QByteArray::number(micros % MicrosPerSecond).rightJustified(6, '0');
}

QByteArray Part(const QByteArray& jpeg, bool withLength, bool stamped)
{
    const QByteArray length =
        withLength ? "Content-Length: " + QByteArray::number(jpeg.size()) + "\r\n" : QByteArray();
    const QByteArray stamp = stamped ? "X-Timestamp: " + StampNow() + "\r\n" : QByteArray();
    // Stream works out the JPEG's position from this layout, so whatever follows the image must
    // stay exactly the two bytes it subtracts.
    return QByteArray("--") + StreamBoundary + "\r\nContent-Type: image/jpeg\r\n" + length + stamp + "\r\n" + jpeg +
           "\r\n";
}

// Hands the body to the socket, plain or chunked.
class BodyWriter {
public:
    BodyWriter(int fd, bool chunked, const StopSignal& stop) : FFd(fd), FStop(stop)
    {
        if (chunked)
            FChunks.emplace();
    }

    bool Write(const QByteArray& body)
    {
        const QByteArray wire = FChunks ? FChunks->Encode(body) : body;
        // The encoder may hold back a short body and return nothing; that counts as success, and
        // the bytes go out with a later write or Finish.
        return wire.isEmpty() || SendAll(FFd, wire, FStop, SendTimeout);
    }

    // Ends a chunked body properly; nothing to do for a plain one.
    bool Finish() { return !FChunks || SendAll(FFd, FChunks->Finish(), FStop, SendTimeout); }

private:
    int FFd;
    const StopSignal& FStop;
    std::optional<ChunkedEncoder> FChunks;
};

} // namespace

// Members are initialised in the order of their declaration, so FSettings already holds the moved
// settings when FFrames reads Fps from it. Fps must be above zero, as the hub divides by it.
CameraServer::CameraServer(const QString& address, std::uint16_t port, CameraSettings settings, const StopSignal& stop,
                           FrameMaker maker)
    : FSettings(std::move(settings)), FListener(address, port), FStop(stop), FFrames(std::move(maker), FSettings.Fps)
{
    if (FSettings.DigestUser)
        FGuard = std::make_unique<DigestGuard>(*FSettings.DigestUser, FSettings.DigestPassword);
}

CameraServer::~CameraServer()
{
    Join();
}

void CameraServer::Start()
{
    FFrames.Start();
    FThread = std::thread([this] { Run(); });
}

void CameraServer::Join()
{
    if (FThread.joinable())
        FThread.join();
    // Run has normally stopped the hub already; stopping again is harmless, and it covers a server
    // that was never started.
    FFrames.Stop();
}

void CameraServer::ReapFinished()
{
    for (auto it = FClients.begin(); it != FClients.end();) {
        if ((*it)->Done) {
            (*it)->Thread.join();
            it = FClients.erase(it);
        } else {
            ++it;
        }
    }
}

void CameraServer::Run()
{
    int nextId = 0;
    for (;;) {
        const int fd = FListener.Accept(FStop);
        if (fd < 0)
            break;
        // Finished clients are reaped here, before the count, so that they take up no place under
        // MaxClients. Until another connection arrives, their ended threads stay in the list.
        ReapFinished();
        const int id = ++nextId;
        if (int(FClients.size()) >= FSettings.MaxClients) {
            PrintLine(QStringLiteral("camera: client %1 turned away, %2 clients already").arg(id).arg(FClients.size()));
            SendAll(fd, TextAnswer("503 Service Unavailable", {}, "Too many clients\n"), FStop, SendTimeout);
            CloseGracefully(fd, FStop);
            continue;
        }
        auto client = std::make_unique<Client>();
        // The list owns the Client through a pointer, so its address holds until ReapFinished or
        // Run erases it, and both join the thread first.
        Client* slot = client.get();
        FClients.push_back(std::move(client));
        // Done is set as the thread's last act, which keeps the join in ReapFinished short. Even a
        // client that ends at once has its Thread assigned by then, since this same thread does
        // the reaping.
        slot->Thread = std::thread([this, fd, id, slot] {
            Serve(fd, id);
            slot->Done = true;
        });
    }
    // The stop signal wakes every client's waits and sends.
    FFrames.Stop();
    for (const auto& client : FClients)
        client->Thread.join();
    FClients.clear();
}

void CameraServer::Serve(int fd, int id)
{
    PrintLine(QStringLiteral("camera: client %1 connected").arg(id));
    const auto head = ReadRequestHead(fd, FStop);
    const auto request = head ? ParseRequestHead(*head) : std::nullopt;
    if (!request) {
        // Without a head there is no request to answer; the 400 is for a head that arrived but
        // does not parse.
        if (head)
            SendAll(fd, TextAnswer("400 Bad Request", {}, "Bad request\n"), FStop, SendTimeout);
        PrintLine(QStringLiteral("camera: client %1 sent no valid request").arg(id));
        CloseGracefully(fd, FStop);
        return;
    }
    if (FSettings.ErrorPage) {
        PrintLine(QStringLiteral("camera: client %1 answered with an error page").arg(id));
        SendAll(fd, TextAnswer("503 Service Unavailable", {}, "The camera is not ready\n"), FStop, SendTimeout);
        CloseGracefully(fd, FStop);
        return;
    }
    if (request->Method != "GET") {
        SendAll(fd, TextAnswer("405 Method Not Allowed", "Allow: GET\r\n", "Only GET\n"), FStop, SendTimeout);
        CloseGracefully(fd, FStop);
        return;
    }
    if (FGuard) {
        // The challenge goes right after the status line: the car's client looks for it there.
        const QByteArray authorization = request->Header("Authorization");
        // A refused client has to come back on a new connection, as this one closes after the 401.
        // That works because all connections share one guard, which remembers nonces issued on
        // earlier ones.
        if (authorization.isEmpty() || !FGuard->Check(authorization, request->Method, request->Target)) {
            PrintLine(authorization.isEmpty() ? QStringLiteral("auth: challenge") : QStringLiteral("auth: rejected"));
            SendAll(fd,
                    TextAnswer("401 Unauthorized", "WWW-Authenticate: " + FGuard->Challenge() + "\r\n",
                               "Authentication required\n"),
                    FStop, SendTimeout);
            CloseGracefully(fd, FStop);
            return;
        }
        PrintLine(QStringLiteral("auth: ok"));
    }
    const int parts = Stream(fd, id);
    PrintLine(QStringLiteral("camera: client %1 closed after %2 frames").arg(id).arg(parts));
    CloseGracefully(fd, FStop);
}

int CameraServer::Stream(int fd, int id)
{
    if (!SendAll(fd, StreamHead(FSettings.Chunked), FStop, SendTimeout))
        return 0;
    PrintLine(QStringLiteral("camera: client %1 streaming").arg(id));
    FFrames.AddViewer();
    // Takes the viewer off again on every way out of the function; a missed removal would keep the
    // hub making frames for nobody.
    struct ViewerGuard {
        FrameHub& Hub;
        ~ViewerGuard() { Hub.RemoveViewer(); }
    } viewer{FFrames};

    BodyWriter body(fd, FSettings.Chunked, FStop);
    const auto started = std::chrono::steady_clock::now();
    const auto stallAt = started + std::chrono::milliseconds(std::int64_t(FSettings.StallAfter * 1000));
    // Counts from the server's construction, while stallAt counts from this stream's start. With
    // GoSilentAfter at 10, a client that starts streaming at 4 seconds falls silent 6 seconds
    // later, and one that starts at 12 is unaffected.
    const auto silentAt = FCreated + std::chrono::milliseconds(std::int64_t(FSettings.GoSilentAfter * 1000));
    const bool goesSilent = FSettings.GoSilentAfter > 0 && started < silentAt;
    // Starting from the latest number makes a new client wait for the next frame instead of
    // getting one that may date from before an idle spell.
    std::uint64_t last = FFrames.Latest();
    int parts = 0;
    std::uint64_t bodyBytes = 0;
    while (!FStop.Raised()) {
        const auto now = std::chrono::steady_clock::now();
        if (FSettings.StallAfter > 0 && now >= stallAt) {
            PrintLine(QStringLiteral("camera: client %1 stalled after %2 frames").arg(id).arg(parts));
            HoldSilent(fd);
            return parts;
        }
        if (goesSilent && now >= silentAt) {
            PrintLine(QStringLiteral("camera: client %1 went silent after %2 frames, still open").arg(id).arg(parts));
            HoldSilent(fd);
            return parts;
        }
        // Returns the newest frame, not the next in line: if sending frame 5 lasts until frame 9
        // is out, 6 to 8 are skipped for this client.
        const auto frame = FFrames.WaitNewer(last, FramePoll);
        if (!frame)
            continue;
        last = frame->Number;
        ++parts;
        QByteArray jpeg = *frame->Jpeg;
        // With BadFrameEvery at 3, parts 3, 6 and 9 are cut. Truncating detaches this copy, so
        // other clients still get the whole image, and Part, called afterwards, states the
        // shortened length.
        if (FSettings.BadFrameEvery > 0 && parts % FSettings.BadFrameEvery == 0)
            jpeg.truncate(jpeg.size() / 2);
        // One write per frame that returns once all of it is in the send buffer (the system's
        // own size), then the newest frame: what common streamers do, and why a narrow link
        // fills that buffer with old frames.
        const QByteArray part = Part(jpeg, !FSettings.NoLength, FSettings.Stamps);
        if (!body.Write(part))
            return parts - 1;
        // The part ends with the JPEG and a line break.
        const std::uint64_t jpegAt = bodyBytes + std::uint64_t(part.size() - jpeg.size() - 2);
        bodyBytes += std::uint64_t(part.size());
        if (FSettings.PartWritten)
            FSettings.PartWritten(id, frame->Number, jpegAt);
        if (FSettings.CloseAfter > 0 && parts >= FSettings.CloseAfter) {
            body.Finish();
            return parts;
        }
    }
    return parts;
}

void CameraServer::HoldSilent(int fd)
{
    // The one-second limit bounds a single wait, after which the loop looks at the stop signal
    // again.
    while (!FStop.Raised() && !WaitForPeerClose(fd, FStop, std::chrono::seconds(1))) {
    }
}

} // namespace simcar
