/*
 * Plays a scripted HTTP peer on loopback, and supplies builders for the multipart JPEG stream such
 * a peer sends and a log that turns callbacks into text events. One thread accepts connections and
 * hands them, one after another, to the script, which reads and writes through a ServerConnection;
 * the socket closes when the script returns. Stopping rests on a flag plus a wake pipe that the
 * waits in ServerConnection also poll, so the destructor can end a script blocked in one. Request
 * heads and accept times are read from other threads, hence the mutex around them.
 */
#include "tests/support/StreamServer.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Rounds up, so 0.4 ms left gives 1 and callers don't spin on zero timeouts just before the
// deadline. Clamps at 0 because poll() takes a negative timeout as "wait forever".
int MsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<long long>(0, left.count()));
}

} // namespace

// ---- ServerConnection ----

bool ServerConnection::Poll(short events, std::chrono::milliseconds timeout)
{
    // The wake pipe sits beside the socket, so a stop ends the wait early. A wake alone leaves
    // fds[0].revents at 0 and yields false. Hang-ups and errors set revents even though not asked
    // for, so true means "try the call", not "data is there".
    pollfd fds[2] = {{FFd, events, 0}, {FServer.FWake[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, int(timeout.count()));
    return ready > 0 && fds[0].revents != 0 && !FServer.FStop;
}

// Returns one request head with its blank line and records it for Requests(). Returns an empty
// array on timeout, stop, close or error; bytes read until then stay in FPending.
QByteArray ServerConnection::ReadHead(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        qsizetype end = -1;
        int endLength = 0;
        for (const QByteArray& mark : {QByteArray("\r\n\r\n"), QByteArray("\n\n")}) {
            const qsizetype at = FPending.indexOf(mark);
            // The earlier blank line wins, whichever style it has: in "A\n\nB\r\n\r\n" the marks
            // are at 4 and 1, so the head is "A\n\n" and the rest stays pending for the next read.
            if (at >= 0 && (end < 0 || at < end)) {
                end = at;
                endLength = int(mark.size());
            }
        }
        if (end >= 0) {
            QByteArray head = FPending.left(end + endLength);
            FPending.remove(0, end + endLength);
            std::lock_guard lock(FServer.FMutex);
            FServer.FRequests.append(head);
            return head;
        }
        if (!Poll(POLLIN, std::chrono::milliseconds(MsLeft(deadline))))
            return QByteArray();
        char buffer[4096];
        const auto n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return QByteArray();
        FPending.append(buffer, n);
    }
}

QByteArray ServerConnection::ReadFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // Bytes that ReadHead received past the head come first, or the start of a body would be lost.
    QByteArray got = std::exchange(FPending, QByteArray());
    while (Poll(POLLIN, std::chrono::milliseconds(MsLeft(deadline)))) {
        char buffer[4096];
        const auto n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

// A positive piece caps the bytes given to one send() call; 0 offers all that is left. True means
// the kernel took everything, not that the peer has read it.
bool ServerConnection::Send(const QByteArray& bytes, int piece)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (FServer.FStop)
            return false;
        const qsizetype size = piece > 0 ? std::min<qsizetype>(piece, bytes.size() - at) : bytes.size() - at;
        // MSG_DONTWAIT moves the waiting into Poll, where a stop can interrupt it; MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would end the
        // process.
        const auto n = ::send(FFd, bytes.constData() + at, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!Poll(POLLOUT, 10s))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool ServerConnection::Wait(std::chrono::milliseconds duration)
{
    // Watches only the wake pipe, so incoming data doesn't shorten the pause.
    pollfd wake{FServer.FWake[0], POLLIN, 0};
    ::poll(&wake, 1, int(duration.count()));
    return !FServer.FStop;
}

bool ServerConnection::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate is tested before stop and deadline, so a condition that already holds succeeds
    // even with a zero timeout.
    while (!pred()) {
        if (FServer.FStop || std::chrono::steady_clock::now() >= deadline)
            return false;
        Wait(5ms);
    }
    return true;
}

bool ServerConnection::WaitForPeerClose(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Poll(POLLIN, std::chrono::milliseconds(MsLeft(deadline)))) {
        char buffer[4096];
        // Data still arriving is thrown away to get to the end of the stream. A reset counts as a
        // close too.
        const auto n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

// ---- StreamServer ----

StreamServer::StreamServer(Script script, std::uint16_t port) : FScript(std::move(script))
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListen, 16) != 0) {
        ::close(FListen);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &length);
    // Read back from the socket because port 0 lets the system choose one.
    FPort = ntohs(addr.sin_port);
    if (::pipe2(FWake, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // Started last: Run uses the listening socket and the pipe at once.
    FThread = std::thread([this] { Run(); });
}

StreamServer::~StreamServer()
{
    // The flag goes up before the byte is written, so a thread woken by the pipe sees it. Nothing
    // reads that byte, which keeps the pipe readable and makes later waits return at once too. The
    // join still lasts until the script returns.
    FStop = true;
    const char byte = 0;
    (void)!::write(FWake[1], &byte, 1);
    FThread.join();
    ::close(FListen);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

QString StreamServer::Url(const QString& target) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(target);
}

std::vector<std::chrono::steady_clock::time_point> StreamServer::AcceptTimes() const
{
    std::lock_guard lock(FMutex);
    return FAcceptTimes;
}

QList<QByteArray> StreamServer::Requests() const
{
    std::lock_guard lock(FMutex);
    return FRequests;
}

void StreamServer::Run()
{
    for (int index = 0; !FStop; ++index) {
        pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || FStop)
            break;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(FMutex);
            FAcceptTimes.push_back(std::chrono::steady_clock::now());
        }
        ++FConnections;
        // Served to its end before the next accept; further clients wait in the listen backlog
        // meanwhile.
        ServerConnection connection(*this, fd, index);
        if (FScript)
            FScript(connection);
        ::close(fd);
    }
}

// ---- Builders ----

QByteArray MakeJpeg(int width, int height, QColor left, QColor right)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(right);
    QPainter painter(&image);
    // With an odd width the right side gets the extra column: width 5 gives 2 left and 3 right.
    // JPEG is lossy, so compare decoded colours with a tolerance.
    painter.fillRect(0, 0, width / 2, height, left);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// The boundary must match the "--frame" that Part writes. No length is given, so an unchunked body
// ends only when the connection closes.
QByteArray StreamHead(bool chunked)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n";
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    return head + "\r\n";
}

// Content-Length covers data alone, not the line end after it.
QByteArray Part(const QByteArray& data, const QByteArray& eol)
{
    return "--frame" + eol + "Content-Type: image/jpeg" + eol + "Content-Length: " + QByteArray::number(data.size()) +
           eol + eol + data + eol;
}

// Cuts are offsets into body, not chunk sizes. For 20 bytes and cuts {4, 4, 30}, the repeated 4
// and the 30 past the end are skipped, leaving chunks of 4 and 16 bytes, headed "4" and "10" in
// hex.
QByteArray Chunked(const QByteArray& body, const std::vector<int>& cuts)
{
    QByteArray out;
    qsizetype from = 0;
    std::vector<int> ends(cuts);
    ends.push_back(int(body.size()));
    for (const int end : ends) {
        // An empty chunk must not be written, as size 0 marks the end of the body.
        if (end <= from || end > body.size())
            continue;
        out += QByteArray::number(qlonglong(end - from), 16) + "\r\n" + body.mid(from, end - from) + "\r\n";
        from = end;
    }
    return out + "0\r\n\r\n";
}

// ---- ReportLog ----

void ReportLog::Add(const QString& event)
{
    // Stored before the callback, so OnEvent finds the event already in the list.
    Events.append(event);
    if (OnEvent)
        OnEvent(event);
}

TStreamProc ReportLog::FrameProc()
{
    // Captures this, so the log must outlive the callback. An empty stream is logged as "frame:0"
    // but not kept, so Frames can be shorter than the list of frame events.
    return [this](pMStream Stream) {
        if (!Stream->isEmpty())
            Frames.append(*Stream);
        Add(QStringLiteral("frame:%1").arg(Stream->size()));
    };
}

TStateProc ReportLog::StateProc()
{
    return [this](int State) { Add(QStringLiteral("state:%1").arg(State)); };
}

TMessageProc ReportLog::MessageProc()
{
    return [this](bool Error, const QString& Msg) { Add((Error ? QStringLiteral("error:") : QStringLiteral("message:")) + Msg); };
}

QStringList ReportLog::From(const QString& from) const
{
    // Starts at the first match. An empty argument gives the whole log, an event that never came
    // an empty list.
    const qsizetype at = from.isEmpty() ? 0 : Events.indexOf(from);
    return at < 0 ? QStringList() : Events.mid(at);
}
