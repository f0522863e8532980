/*
 * Collects the head of an HTTP request from a socket, splits it into request line and headers, and
 * builds plain-text answers. ReadRequestHead gathers bytes until HeadLength finds the empty line
 * and returns just the bytes up to its end; ParseRequestHead works on such a block and touches no
 * socket. Both give nullopt on failure without a reason, so the result does not tell a timeout
 * from a closed peer.
 */
#include "tools/simcar/HttpHead.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace simcar {
namespace {

constexpr qsizetype MaxHeadSize = 16 * 1024;
constexpr auto HeadTimeout = std::chrono::seconds(10);

// The length of the head within the bytes read so far, or 0 while its end is missing.
qsizetype HeadLength(const QByteArray& bytes)
{
    const qsizetype crlf = bytes.indexOf("\r\n\r\n");
    const qsizetype lf = bytes.indexOf("\n\n");
    // The end counts the terminator itself: "GET / HTTP/1.1" followed by CR LF CR LF has its match
    // at 14 and ends at 18.
    const qsizetype crlfEnd = crlf < 0 ? 0 : crlf + 4;
    const qsizetype lfEnd = lf < 0 ? 0 : lf + 2;
    if (crlfEnd == 0 || lfEnd == 0)
        return crlfEnd + lfEnd;
    return std::min(crlfEnd, lfEnd);
}

} // namespace

QByteArray HttpRequest::Header(const QByteArray& name) const
{
    for (const auto& [key, value] : Headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

std::optional<QByteArray> ReadRequestHead(int fd, const StopSignal& stop)
{
    // One deadline for the whole head, so a peer that sends a byte at a time cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + HeadTimeout;
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || WaitFor(fd, POLLIN, left, stop) != WaitResult::Ready)
            return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            return std::nullopt;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return std::nullopt;
        }
        bytes.append(buffer, n);
        if (const qsizetype length = HeadLength(bytes))
            return bytes.left(length);
        // Tested after the append, so the buffer holds at most 16384 + 4096 = 20480 bytes.
        if (bytes.size() > MaxHeadSize)
            return std::nullopt;
    }
}

std::optional<HttpRequest> ParseRequestHead(const QByteArray& head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    if (lines.isEmpty())
        return std::nullopt;
    // Empty parts are kept, so a doubled space makes four parts and the line is refused.
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || !parts[2].startsWith("HTTP/"))
        return std::nullopt;
    HttpRequest request{parts[0], parts[1], parts[2], {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            break;
        const qsizetype colon = lines[i].indexOf(':');
        // Refuses both a line without a colon (-1) and one with an empty name (0).
        if (colon <= 0)
            return std::nullopt;
        request.Headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    return request;
}

QByteArray TextAnswer(const QByteArray& status, const QByteArray& extraHeaders, const QByteArray& body)
{
    return "HTTP/1.1 " + status + "\r\n" + extraHeaders + "Content-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace simcar
