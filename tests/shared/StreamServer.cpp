#include "tests/shared/StreamServer.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

int MsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<long long>(0, left.count()));
}

} // namespace

// ---- ServerConnection ----

bool ServerConnection::Poll(short events, std::chrono::milliseconds timeout)
{
    return FServer.FServer.WaitFor(FFd.Get(), events, timeout) == LoopbackServer::Wait::Ready;
}

QByteArray ServerConnection::ReadHead(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        qsizetype end = -1;
        int endLength = 0;
        for (const QByteArray& mark : {QByteArray("\r\n\r\n"), QByteArray("\n\n")}) {
            const qsizetype at = FPending.indexOf(mark);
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
        if (!Poll(POLLIN, std::chrono::milliseconds(MsLeft(deadline))))
            return QByteArray();
        char buffer[4096];
        const auto n = ::recv(FFd.Get(), buffer, sizeof buffer, 0);
        if (n <= 0)
            return QByteArray();
        FPending.append(buffer, n);
    }
}

QByteArray ServerConnection::ReadFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    QByteArray got = std::exchange(FPending, QByteArray());
    while (Poll(POLLIN, std::chrono::milliseconds(MsLeft(deadline)))) {
        char buffer[4096];
        const auto n = ::recv(FFd.Get(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

bool ServerConnection::Send(const QByteArray& bytes, int piece)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (FServer.Stopping())
            return false;
        const qsizetype size = piece > 0 ? std::min<qsizetype>(piece, bytes.size() - at) : bytes.size() - at;
        const auto n = ::send(FFd.Get(), bytes.constData() + at, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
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
    return FServer.FServer.Sleep(duration);
}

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

bool ServerConnection::WaitForPeerClose(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Poll(POLLIN, std::chrono::milliseconds(MsLeft(deadline)))) {
        char buffer[4096];
        const auto n = ::recv(FFd.Get(), buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

// ---- StreamServer ----

StreamServer::StreamServer(Script script, std::uint16_t port)
    : FScript(std::move(script)), FServer(
                                      [this](Fd& fd, int index) {
                                          ServerConnection connection(*this, fd, index);
                                          if (FScript)
                                              FScript(connection);
                                      },
                                      port)
{
}

QString StreamServer::Url(const QString& target) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(target);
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

QByteArray Part(const QByteArray& data, const QByteArray& eol)
{
    return "--frame" + eol + "Content-Type: image/jpeg" + eol + "Content-Length: " + QByteArray::number(data.size()) +
           eol + eol + data + eol;
}

QByteArray UnsizedPart(const QByteArray& data, const QByteArray& boundaryLine)
{
    return boundaryLine + "\r\nContent-Type: image/jpeg\r\n\r\n" + data + "\r\n";
}

QByteArray JpegWithThumbnail()
{
    const QByteArray main = MakeJpeg(32, 16, Qt::red, Qt::blue);
    const QByteArray thumbnail = MakeJpeg(8, 8, Qt::green, Qt::green);
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + thumbnail;
    const qsizetype length = app1.size() + 2;
    const QByteArray segment = QByteArray("\xff\xe1") + char(length >> 8) + char(length & 0xff) + app1;
    return main.left(2) + segment + main.mid(2);
}

QByteArray Chunked(const QByteArray& body, const std::vector<int>& cuts)
{
    QByteArray out;
    qsizetype from = 0;
    std::vector<int> ends(cuts);
    ends.push_back(int(body.size()));
    for (const int end : ends) {
        if (end <= from || end > body.size())
            continue;
        out += QByteArray::number(qlonglong(end - from), 16) + "\r\n" + body.mid(from, end - from) + "\r\n";
        from = end;
    }
    return out + "0\r\n\r\n";
}
