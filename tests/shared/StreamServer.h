#pragma once
// Test fixtures for a stream over HTTP: a scripted loopback server, Motion-JPEG and chunked body
// builders. Nothing of the camera's: a worker's reports are recorded by ReportLog.h.
#include "tests/shared/Loopback.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

class StreamServer;

// One accepted connection, handed to the server's script on the server's thread. Every wait is
// bounded and ends early when the server stops.
class ServerConnection {
public:
    int Index() const { return FIndex; }
    // Reads a request head (up to the first empty line, CR LF or LF alone); empty when none
    // comes within the time or the peer closes.
    QByteArray ReadHead(std::chrono::milliseconds timeout = 5s);
    // Whatever arrives within the time (for checking that nothing more was sent).
    QByteArray ReadFor(std::chrono::milliseconds duration);
    // Sends everything, in pieces of at most piece bytes when piece > 0. False when the peer
    // has gone or the server stops.
    bool Send(const QByteArray& bytes, int piece = 0);
    // Waits; false when the server stops first.
    bool Wait(std::chrono::milliseconds duration);
    // Waits until pred() holds; false at the time limit or when the server stops.
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    // Waits until the peer closes the connection; false at the time limit.
    bool WaitForPeerClose(std::chrono::milliseconds timeout);

private:
    friend class StreamServer;
    ServerConnection(StreamServer& server, SocketHandle& socket, int index);
    bool Poll(Direction what, std::chrono::milliseconds timeout);
    // One receive, appended to into (nothing when nothing was there after all); false at the
    // peer's end or on a failure.
    bool ReceiveInto(QByteArray& into);

    StreamServer& FServer;
    SocketHandle& FSocket;
    int FIndex;
    QByteArray FPending; // read past the last head
};

// Listens on 127.0.0.1 (port 0: a free port) and runs the script for each connection in turn,
// closing the connection when the script returns. Throws std::runtime_error when the port
// cannot be had.
class StreamServer {
public:
    using Script = std::function<void(ServerConnection&)>;
    explicit StreamServer(Script script, std::uint16_t port = 0);
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    std::uint16_t Port() const { return FServer.Port(); }
    QString Url(const QString& target = QStringLiteral("/")) const;
    int Connections() const { return FServer.Connections(); }
    // Steady-clock times of the accepts.
    std::vector<std::chrono::steady_clock::time_point> AcceptTimes() const { return FServer.AcceptTimes(); }
    // Every request head read by the scripts, in order.
    QList<QByteArray> Requests() const;
    bool Stopping() const { return FServer.Stopping(); }

private:
    friend class ServerConnection;

    Script FScript;
    mutable std::mutex FMutex;
    QList<QByteArray> FRequests;
    LoopbackServer FServer; // last: its thread ends before the members above go
};

// A JPEG of the given size whose left half (w div 2 columns) is one colour and the rest another.
QByteArray MakeJpeg(int width, int height, QColor left, QColor right);

// The response head of a camera stream; chunked adds "Transfer-Encoding: chunked".
QByteArray StreamHead(bool chunked = false);

// One multipart part: boundary line, Content-Type, Content-Length, empty line, data, CR LF.
QByteArray Part(const QByteArray& data, const QByteArray& eol = "\r\n");

// One multipart part without a Content-Length line: boundary line, Content-Type, empty line,
// data, CR LF.
QByteArray UnsizedPart(const QByteArray& data, const QByteArray& boundaryLine = "--frame");

// A small JPEG with an Exif segment right after its start marker that holds a thumbnail, itself
// a whole JPEG with start and end markers: the image does not end at the first end marker.
QByteArray JpegWithThumbnail();

// The body in chunked transfer coding, cut at the given offsets (each chunk ends before the
// next offset), followed by the last chunk and an empty trailer.
QByteArray Chunked(const QByteArray& body, const std::vector<int>& cuts);
