#pragma once
// The loopback side of every test that needs a peer: owned descriptors, bounded reads, a port
// that refuses or never accepts, a blocking client, and a server that accepts on its own thread
// and stops promptly. Everything binds or connects to 127.0.0.1 only.
#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A descriptor, closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : FFd(fd) {}
    ~Fd() { Close(); }
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return FFd; }
    bool IsOpen() const { return FFd >= 0; }
    // Closes now; with reset, the peer gets a reset instead of an orderly end.
    void Close(bool reset = false);

private:
    int FFd;
};

// True when fd is ready for the events (POLLIN, POLLOUT) within the time.
bool WaitReady(int fd, short events, std::chrono::milliseconds timeout);

enum class ReadResult { Data, TimedOut, Closed };

// Appends what one read brings within the time.
ReadResult ReadSome(int fd, QByteArray& into, std::chrono::milliseconds timeout);
// Reads until size bytes have come, the peer closes or the time is up; returns what came.
QByteArray ReadExactly(int fd, std::size_t size, std::chrono::milliseconds timeout);
// Appends everything until the peer closes; false when it did not close within the time.
bool ReadToEnd(int fd, QByteArray& into, std::chrono::milliseconds timeout);
// Sends all bytes (no SIGPIPE); false when the peer has gone.
bool SendAll(int fd, const QByteArray& bytes);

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
    int Socket() const { return FSocket.Get(); }
    bool Listen(int backlog);
    // The next connection, or a closed Fd when none comes within the time.
    Fd Accept(std::chrono::milliseconds timeout);

private:
    LoopbackPort(int receiveBuffer, bool shared);

    Fd FSocket;
    std::uint16_t FPort = 0;
};

// Starts a connect to a loopback port without waiting for it (a non-blocking socket).
Fd StartConnect(std::uint16_t port);

// A port of 127.0.0.1 where a connect hangs, as at a car that does not answer: a listener with
// backlog 0 holds one connection that nobody accepts, and the system drops the handshakes of
// further ones. Silent() is false where the system completes connections beyond a full queue.
class SilentPort {
public:
    SilentPort();
    std::uint16_t Port() const { return FPort.Port(); }
    bool Silent() const { return FSilent; }

private:
    LoopbackPort FPort;
    std::vector<Fd> FQueued;
    bool FSilent = false;
};

// A blocking TCP client of 127.0.0.1 whose reads are bounded in time.
class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port);
    bool IsOpen() const { return FFd.IsOpen(); }
    int Socket() const { return FFd.Get(); }
    void Close() { FFd.Close(); }
    bool Send(const QByteArray& bytes) { return SendAll(FFd.Get(), bytes); }
    ReadResult ReadSome(QByteArray& into, std::chrono::milliseconds timeout) { return ::ReadSome(FFd.Get(), into, timeout); }
    // Reads until the bytes after rest hold the marker: upTo gets everything up to and with the
    // marker, rest what came after it. False at the time limit or when the peer closes first.
    bool ReadUntil(const QByteArray& marker, QByteArray& upTo, QByteArray& rest, std::chrono::milliseconds timeout);
    bool ReadToEnd(QByteArray& into, std::chrono::milliseconds timeout) { return ::ReadToEnd(FFd.Get(), into, timeout); }

private:
    Fd FFd;
};

// Listens on 127.0.0.1 (port 0: a free one) and hands each accepted connection in turn to the
// handler, on the server's own thread; the connection is closed when the handler returns. The
// destructor stops the server: a wake pipe ends every wait of the accept loop and of the
// handler at once, so a stop never waits for a time-out.
class LoopbackServer {
public:
    using Handler = std::function<void(Fd& connection, int index)>;
    // Throws std::runtime_error when the port cannot be had.
    explicit LoopbackServer(Handler handler, std::uint16_t port = 0, int backlog = 16);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return FPort; }
    int Connections() const { return FConnections; }
    std::vector<std::chrono::steady_clock::time_point> AcceptTimes() const;
    bool Stopping() const { return FStop; }

    // For the handler, on the server's thread: waits until fd is ready for the events (Ready),
    // the time is up (TimedOut), Nudge was called (Nudged, once per nudge) or the server stops
    // (Stopped, from then on every time).
    enum class Wait { Ready, TimedOut, Nudged, Stopped };
    Wait WaitFor(int fd, short events, std::chrono::milliseconds timeout);
    // Waits for nothing but the stop; false when the server stops first.
    bool Sleep(std::chrono::milliseconds duration);
    // From any thread: ends the handler's current wait with Nudged.
    void Nudge();

private:
    void Run();

    Handler FHandler;
    Fd FListen;
    Fd FStopPipe[2];
    Fd FNudgePipe[2];
    std::uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    mutable std::mutex FMutex;
    std::vector<std::chrono::steady_clock::time_point> FAcceptTimes;
    std::thread FThread;
};
