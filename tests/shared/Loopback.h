#pragma once
// The loopback side of every test that needs a peer: sockets owned through the OS layer's
// handle, bounded reads, a port that refuses or never accepts, a blocking client, and a server
// that accepts on its own thread and stops promptly. Everything binds or connects to 127.0.0.1
// only.
#include "platform/core/NativeSocket.h"
#include "platform/core/WakeSignal.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A socket, closed when it goes out of scope (NativeSocket::CloseAbortively closes it with a
// reset instead of an orderly end).
using NativeSocket::SocketHandle;
using Direction = NativeSocket::Direction;

// True when the socket is ready for input or output within the time.
bool WaitReady(const SocketHandle& s, Direction what, std::chrono::milliseconds timeout);

enum class ReadResult { Data, TimedOut, Closed };

// Appends what one read brings within the time.
ReadResult ReadSome(const SocketHandle& s, QByteArray& into, std::chrono::milliseconds timeout);
// Reads until size bytes have come, the peer closes or the time is up; returns what came.
QByteArray ReadExactly(const SocketHandle& s, std::size_t size, std::chrono::milliseconds timeout);
// Appends everything until the peer closes; false when it did not close within the time.
bool ReadToEnd(const SocketHandle& s, QByteArray& into, std::chrono::milliseconds timeout);
// Sends all bytes (no SIGPIPE); false when the peer has gone.
bool SendAll(const SocketHandle& s, const QByteArray& bytes);

// A TCP socket bound to a free port of 127.0.0.1. As long as it does not listen, connects to
// its port are refused, and no other program can take the port while it lives.
class LoopbackPort {
public:
    // receiveBuffer > 0 sets a small receive window before listening, so that accepted
    // connections inherit it.
    explicit LoopbackPort(int receiveBuffer = 0);
    // A port kept for the kit's servers that come and go on it (a camera that dies and comes
    // back): they listen on it beside this socket; while none does, connects are refused, and no
    // other socket takes the port meanwhile.
    static LoopbackPort ForServers();
    std::uint16_t Port() const { return FPort; }
    const SocketHandle& Socket() const { return FSocket; }
    bool Listen(int backlog);
    // The next connection, or a closed handle when none comes within the time.
    SocketHandle Accept(std::chrono::milliseconds timeout);

private:
    LoopbackPort(int receiveBuffer, bool shared);

    SocketHandle FSocket;
    std::uint16_t FPort = 0;
};

// Starts a connect to a loopback port without waiting for it (a non-blocking socket).
SocketHandle StartConnect(std::uint16_t port);

// A port of 127.0.0.1 where a connect hangs, as at a car that does not answer: a listener with
// backlog 0 holds one connection that nobody accepts, and the system drops the handshakes of
// further ones. Silent() is false where the system completes connections beyond a full queue.
class SilentPort {
public:
    SilentPort();
    std::uint16_t Port() const { return FPort.Port(); }
    bool Silent() const { return FSilent; }
    // From now on the next handshake is answered, as by a car that answers late: the queue's
    // connection is taken off it and the other waiting one given up. False when the queue's
    // connection was not there to take.
    bool Answer();

private:
    LoopbackPort FPort;
    std::vector<SocketHandle> FQueued;
    bool FSilent = false;
};

// A blocking TCP client of 127.0.0.1 whose reads are bounded in time.
class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port);
    bool IsOpen() const { return FSocket.IsOpen(); }
    const SocketHandle& Socket() const { return FSocket; }
    void Close() { FSocket.Close(); }
    bool Send(const QByteArray& bytes) { return SendAll(FSocket, bytes); }
    ReadResult ReadSome(QByteArray& into, std::chrono::milliseconds timeout) { return ::ReadSome(FSocket, into, timeout); }
    // Reads until the bytes after rest hold the marker: upTo gets everything up to and with the
    // marker, rest what came after it. False at the time limit or when the peer closes first.
    bool ReadUntil(const QByteArray& marker, QByteArray& upTo, QByteArray& rest, std::chrono::milliseconds timeout);
    bool ReadToEnd(QByteArray& into, std::chrono::milliseconds timeout) { return ::ReadToEnd(FSocket, into, timeout); }

private:
    SocketHandle FSocket;
};

// Listens on 127.0.0.1 (port 0: a free one) and hands each accepted connection in turn to the
// handler, on the server's own thread; the connection is closed when the handler returns. The
// destructor stops the server: a wake signal ends every wait of the accept loop and of the
// handler at once, so a stop never waits for a time-out.
class LoopbackServer {
public:
    using Handler = std::function<void(SocketHandle& connection, int index)>;
    // Throws std::runtime_error when the port cannot be had.
    explicit LoopbackServer(Handler handler, std::uint16_t port = 0, int backlog = 16);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return FPort; }
    int Connections() const { return FConnections; }
    std::vector<std::chrono::steady_clock::time_point> AcceptTimes() const;
    bool Stopping() const { return FStop.Raised(); }

    // For the handler, on the server's thread: waits until the socket is ready for input or
    // output (Ready), the time is up (TimedOut), Nudge was called (Nudged, once for the nudges
    // since the last wait) or the server stops (Stopped, from then on every time). A negative
    // time waits for ever.
    enum class Wait { Ready, TimedOut, Nudged, Stopped };
    Wait WaitFor(const SocketHandle& s, Direction what, std::chrono::milliseconds timeout);
    // Waits for nothing but the stop; false when the server stops first.
    bool Sleep(std::chrono::milliseconds duration);
    // From any thread: ends the handler's current wait with Nudged.
    void Nudge();

private:
    void Run();

    Handler FHandler;
    SocketHandle FListen;
    WakeSignal FStop;  // raised for good
    WakeSignal FNudge; // drained by each wait it ends
    std::uint16_t FPort = 0;
    std::atomic<int> FConnections{0};
    mutable std::mutex FMutex;
    std::vector<std::chrono::steady_clock::time_point> FAcceptTimes;
    std::thread FThread;
};
