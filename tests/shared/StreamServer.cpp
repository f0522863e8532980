/*
 * Plays the server side of a camera stream for tests: a script talks to each accepted connection,
 * and builders make the bytes it sends. The script runs on the LoopbackServer's thread, and its
 * waits go through that server, so a stop ends them early. Received bytes that a head did not use
 * stay in FPending for the next read. Request heads are kept under a lock, so that a test can ask
 * for them while the script runs.
 */
#include "tests/shared/StreamServer.h"

#include "platform/core/HostPort.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <algorithm>

namespace {

std::chrono::milliseconds MsLeft(std::chrono::steady_clock::time_point deadline)
{
    // Rounded up, so that 0.4 ms left waits 1 ms instead of giving up early. Never below zero,
    // because a negative time would make WaitFor wait for ever.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(std::chrono::milliseconds(0), left);
}

} // namespace

// ---- ServerConnection ----

ServerConnection::ServerConnection(StreamServer& server, SocketHandle& socket, int index)
    : FServer(server), FSocket(socket), FIndex(index)
{
    // Sends give way to the stop: a full send buffer waits in Poll, not in the send.
    NativeSocket::SetNonBlocking(FSocket, true);
}

// False for a time-out, a nudge and a stop alike; callers that need to know which must ask
// further.
bool ServerConnection::Poll(Direction what, std::chrono::milliseconds timeout)
{
    return FServer.FServer.WaitFor(FSocket, what, timeout) == LoopbackServer::Wait::Ready;
}

// False means that the peer closed or the socket failed. A read that would block or was
// interrupted returns true with nothing appended, so callers poll again.
bool ServerConnection::ReceiveInto(QByteArray& into)
{
    char buffer[4096];
    const long n = NativeSocket::Receive(FSocket, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, n);
    if (n >= 0)
        return n > 0;
    const int error = NativeSocket::LastError();
    return NativeSocket::IsWouldBlock(error) || NativeSocket::IsInterrupted(error); // nothing yet
}

// Returns the request head with its blank line, or nothing at a time-out, nudge, stop or close;
// what had come by then stays in FPending.
QByteArray ServerConnection::ReadHead(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        qsizetype end = -1;
        int endLength = 0;
        for (const QByteArray& mark : {QByteArray("\r\n\r\n"), QByteArray("\n\n")}) {
            const qsizetype at = FPending.indexOf(mark);
            // Both line-end styles are searched and the earlier one wins, so a blank line of the
            // other style further on does not stretch the head.
            if (at >= 0 && (end < 0 || at < end)) {
                end = at;
                endLength = int(mark.size());
            }
        }
        if (end >= 0) {
            QByteArray head = FPending.left(end + endLength);
            FPending.remove(0, end + endLength);
            const std::lock_guard lock(FServer.FMutex);
            FServer.FRequests.append(head);
            return head;
        }
        if (!Poll(Direction::Input, MsLeft(deadline)) || !ReceiveInto(FPending))
            return QByteArray();
    }
}

QByteArray ServerConnection::ReadFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // Bytes left over from ReadHead come first, since they arrived first.
    QByteArray got = std::exchange(FPending, QByteArray());
    while (Poll(Direction::Input, MsLeft(deadline)) && ReceiveInto(got)) {
    }
    return got;
}

bool ServerConnection::Send(const QByteArray& bytes, int piece)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (FServer.Stopping())
            return false;
        // A positive piece caps each single send, so the peer may see the bytes arrive in
        // portions; otherwise all the rest is offered at once.
        const qsizetype size = piece > 0 ? std::min<qsizetype>(piece, bytes.size() - at) : bytes.size() - at;
        const long n = NativeSocket::Send(FSocket, bytes.constData() + at, size_t(size));
        if (n > 0) {
            // The system may take fewer bytes than offered; the next round goes on from there.
            at += n;
            continue;
        }
        if (n < 0 && NativeSocket::IsWouldBlock(NativeSocket::LastError())) {
            // A full send buffer waits here for the peer to read; a nudge or stop ends the wait
            // and the send fails with part of the bytes gone out.
            if (!Poll(Direction::Output, 10s))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool ServerConnection::Wait(std::chrono::milliseconds duration)
{
    return FServer.FServer.Sleep(duration);
}

// Looks every 5 ms. The condition is tested before the stop and the deadline, so one that already
// holds succeeds even with a zero timeout.
bool ServerConnection::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (FServer.Stopping() || std::chrono::steady_clock::now() >= deadline)
            return false;
        Wait(5ms);
    }
    return true;
}

// Input is read and thrown away, since a close shows only after the bytes before it. A failed
// socket counts as closed too.
bool ServerConnection::WaitForPeerClose(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QByteArray dropped;
    while (Poll(Direction::Input, MsLeft(deadline))) {
        if (!ReceiveInto(dropped))
            return true;
        dropped.clear();
    }
    return false;
}

// ---- StreamServer ----

StreamServer::StreamServer(Script script, std::uint16_t port)
    : FScript(std::move(script)), FServer(
                                      [this](SocketHandle& socket, int index) {
                                          // Without a script the handler returns at once, and the
                                          // server closes the connection.
                                          ServerConnection connection(*this, socket, index);
                                          if (FScript)
                                              FScript(connection);
                                      },
                                      port)
{
}

QString StreamServer::Url(const QString& target) const
{
    return QStringLiteral("http://") + JoinHostPort(QStringLiteral("127.0.0.1"), QString::number(Port())) + target;
}

QList<QByteArray> StreamServer::Requests() const
{
    const std::lock_guard lock(FMutex);
    return FRequests;
}

// ---- Builders ----

QByteArray MakeJpeg(int width, int height, QColor left, QColor right)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The whole image gets the right colour, then the left half is painted over; with an odd width
    // the extra column stays on the right.
    image.fill(right);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, left);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

QByteArray StreamHead(bool chunked)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n";
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    return head + "\r\n";
}

// The length covers the data alone, not the line end after it.
QByteArray Part(const QByteArray& data, const QByteArray& eol)
{
    return "--frame" + eol + "Content-Type: image/jpeg" + eol + "Content-Length: " + QByteArray::number(data.size()) +
           eol + eol + data + eol;
}

// Gives no length, so a reader has to find the picture's end by itself. The boundary line is
// passed whole, dashes included.
QByteArray UnsizedPart(const QByteArray& data, const QByteArray& boundaryLine)
{
    return boundaryLine + "\r\nContent-Type: image/jpeg\r\n\r\n" + data + "\r\n";
}

// The thumbnail is a full JPEG with start and end markers of its own inside an Exif segment, so a
// reader that takes the first end marker for the picture's end would cut it short.
QByteArray JpegWithThumbnail()
{
    const QByteArray main = MakeJpeg(32, 16, Qt::red, Qt::blue);
    const QByteArray thumbnail = MakeJpeg(8, 8, Qt::green, Qt::green);
    // The size is given because the text holds zero bytes, at which it would otherwise end.
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + thumbnail;
    const qsizetype length = app1.size() + 2;
    const QByteArray segment = QByteArray("\xff\xe1") + char(length >> 8) + char(length & 0xff) + app1;
    return main.left(2) + segment + main.mid(2);
}

// Cuts are rising offsets into the body, whose end is added as the last. A body of 20 bytes cut at
// 4 gives chunks of 4 and 16, the second headed "10" in hexadecimal.
QByteArray Chunked(const QByteArray& body, const std::vector<int>& cuts)
{
    QByteArray out;
    qsizetype from = 0;
    std::vector<int> ends(cuts);
    ends.push_back(int(body.size()));
    for (const int end : ends) {
        // Skips cuts that do not advance or lie past the end; an empty chunk would mark the end of
        // the body too early.
        if (end <= from || end > body.size())
            continue;
        out += QByteArray::number(qlonglong(end - from), 16) + "\r\n" + body.mid(from, end - from) + "\r\n";
        from = end;
    }
    return out + "0\r\n\r\n";
}
