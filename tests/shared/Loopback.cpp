/*
 * Gives tests both ends of loopback TCP connections: reads and sends, ports that are only held or
 * leave connects unanswered, a client, and a server on its own thread. Reads made of several
 * receives turn their timeout into one deadline and pass MsLeft of it to each wait, so slow data
 * cannot stretch the total. LoopbackServer accepts in Run and calls the handler there, one
 * connection at a time. FStop and FNudge wake its waits from other threads, and FMutex guards the
 * accept times.
 */
#include "tests/shared/Loopback.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineIn(std::chrono::milliseconds timeout)
{
    // A negative timeout means no deadline; Run waits this way for connections.
    return timeout.count() < 0 ? Clock::time_point::max() : Clock::now() + timeout;
}

std::chrono::milliseconds MsLeft(Clock::time_point deadline)
{
    // Rounded up, so 0.3 ms left becomes 1 ms rather than 0 and a wait does not give up early. The
    // floor of 0 matters as well: DeadlineIn would take a negative rest as endless.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(std::chrono::milliseconds(0), left);
}

// One receive: what came, 0 at the peer's end, -1 on a failure (an interrupted call is tried
// again).
long ReceiveOnce(const SocketHandle& s, char* buffer, std::size_t size)
{
    long n;
    do {
        n = NativeSocket::Receive(s, buffer, size);
    } while (n < 0 && NativeSocket::IsInterrupted(NativeSocket::LastError()));
    return n;
}

} // namespace

// ---- reads and sends ----

bool WaitReady(const SocketHandle& s, Direction what, std::chrono::milliseconds timeout)
{
    // A failed wait gives false just as a time-out does. For a socket that is still connecting,
    // readiness for output means the attempt has finished.
    return NativeSocket::Wait(s, what, DeadlineIn(timeout)) == NativeSocket::WaitResult::Ready;
}

ReadResult ReadSome(const SocketHandle& s, QByteArray& into, std::chrono::milliseconds timeout)
{
    if (!WaitReady(s, Direction::Input, timeout))
        return ReadResult::TimedOut;
    char buffer[16384];
    const long n = ReceiveOnce(s, buffer, sizeof buffer);
    // A failed receive counts as Closed too, so callers cannot tell it from the peer's orderly
    // end.
    if (n <= 0)
        return ReadResult::Closed;
    into.append(buffer, n);
    return ReadResult::Data;
}

QByteArray ReadExactly(const SocketHandle& s, std::size_t size, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    QByteArray bytes;
    char buffer[4096];
    while (std::size_t(bytes.size()) < size && WaitReady(s, Direction::Input, MsLeft(deadline))) {
        // Asks for no more than is still missing, so later bytes stay in the socket for the next
        // read: for a size of 5000, at most 4096 and then, if all of those came, at most 904. A
        // result shorter than size means the time ran out, the peer ended or a receive failed.
        const long n = ReceiveOnce(s, buffer, std::min(sizeof buffer, size - std::size_t(bytes.size())));
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

bool ReadToEnd(const SocketHandle& s, QByteArray& into, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Bytes that came before a time-out stay in the caller's buffer even though the result is
        // false.
        switch (ReadSome(s, into, MsLeft(deadline))) {
        case ReadResult::Closed:
            return true;
        case ReadResult::TimedOut:
            return false;
        case ReadResult::Data:
            break;
        }
    }
}

bool SendAll(const SocketHandle& s, const QByteArray& bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        // One send may take only part of the bytes, so the loop goes on from what was accepted. On
        // false, some of them may already have gone out.
        const long n = NativeSocket::Send(s, bytes.constData() + at, std::size_t(bytes.size() - at));
        if (n < 0 && NativeSocket::IsInterrupted(NativeSocket::LastError()))
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// ---- LoopbackPort, StartConnect, LoopbackClient ----

LoopbackPort::LoopbackPort(int receiveBuffer) : LoopbackPort(receiveBuffer, false) {}

LoopbackPort LoopbackPort::ForServers()
{
    return LoopbackPort(0, true);
}

LoopbackPort::LoopbackPort(int receiveBuffer, bool shared)
{
    // Port 0 lets the system pick a free port, which is read back after the bind. Until Listen is
    // called the port is only held, and connects to it are refused.
    const NativeSocket::Address address = NativeSocket::Address::LoopbackIPv4(0);
    FSocket = NativeSocket::OpenStream(address);
    // Linux lets sockets that all ask for address reuse share a port as long as at most one of
    // them listens; the kit's servers ask for it.
    if (shared)
        NativeSocket::SetOption(FSocket, NativeSocket::Option::ReuseAddress, 1);
    // Set before the socket listens, because accepted connections inherit the size and it bounds
    // the window offered in the handshake.
    if (receiveBuffer > 0)
        NativeSocket::SetOption(FSocket, NativeSocket::Option::ReceiveBuffer, receiveBuffer);
    if (NativeSocket::Bind(FSocket, address))
        FPort = NativeSocket::LocalPort(FSocket);
}

bool LoopbackPort::Listen(int backlog)
{
    return NativeSocket::Listen(FSocket, backlog);
}

SocketHandle LoopbackPort::Accept(std::chrono::milliseconds timeout)
{
    if (!WaitReady(FSocket, Direction::Input, timeout))
        return SocketHandle();
    return NativeSocket::Accept(FSocket);
}

SocketHandle StartConnect(std::uint16_t port)
{
    const NativeSocket::Address address = NativeSocket::Address::LoopbackIPv4(port);
    SocketHandle socket = NativeSocket::OpenStream(address);
    // Must come before Connect, which then returns with the handshake still under way. Its result
    // is therefore ignored, and the caller learns the outcome by waiting for output.
    NativeSocket::SetNonBlocking(socket, true);
    (void)NativeSocket::Connect(socket, address);
    return socket;
}

SilentPort::SilentPort()
{
    using namespace std::chrono_literals;
    // On Linux a backlog of 0 still leaves room for one finished connection. The first connect
    // takes that room, so the second should get no answer; 500 ms without one marks the port as
    // silent. FQueued keeps both sockets open so that the room stays taken.
    if (!FPort.Listen(0))
        return;
    FQueued.push_back(StartConnect(FPort.Port()));
    if (!WaitReady(FQueued.back(), Direction::Output, 5s))
        return;
    FQueued.push_back(StartConnect(FPort.Port()));
    FSilent = !WaitReady(FQueued.back(), Direction::Output, 500ms);
}

bool SilentPort::Answer()
{
    using namespace std::chrono_literals;
    // The waiting connect would take the room at its next handshake before the one being tried.
    if (FQueued.size() > 1)
        FQueued.back().Close();
    // Accepting the first connection frees its room in the queue, so a connect that is being
    // retried can complete.
    return FPort.Accept(5s).IsOpen();
}

LoopbackClient::LoopbackClient(std::uint16_t port)
{
    const NativeSocket::Address address = NativeSocket::Address::LoopbackIPv4(port);
    FSocket = NativeSocket::OpenStream(address);
    // A closed socket is how the caller sees that the connect failed.
    if (!NativeSocket::Connect(FSocket, address))
        FSocket.Close();
}

bool LoopbackClient::ReadUntil(const QByteArray& marker, QByteArray& upTo, QByteArray& rest,
                               std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Starts with what the previous call read beyond its marker. With a newline as marker,
    // receiving "OK", a newline and "ab" puts "OK" and the newline in upTo and "ab" in rest, where
    // the next call finds it.
    QByteArray buffer = std::exchange(rest, QByteArray());
    qsizetype at;
    while ((at = buffer.indexOf(marker)) < 0) {
        if (ReadSome(buffer, MsLeft(deadline)) != ReadResult::Data) {
            // Hands back everything read so far, so a later call can go on; upTo is left as it
            // was.
            rest = buffer;
            return false;
        }
    }
    upTo = buffer.left(at + marker.size());
    rest = buffer.mid(at + marker.size());
    return true;
}

// ---- LoopbackServer ----

LoopbackServer::LoopbackServer(Handler handler, std::uint16_t port, int backlog) : FHandler(std::move(handler))
{
    const NativeSocket::Address address = NativeSocket::Address::LoopbackIPv4(port);
    FListen = NativeSocket::OpenStream(address);
    NativeSocket::SetOption(FListen, NativeSocket::Option::ReuseAddress, 1);
    if (!NativeSocket::SetNonBlocking(FListen, true) || !NativeSocket::Bind(FListen, address) ||
        !NativeSocket::Listen(FListen, backlog))
        throw std::runtime_error("cannot listen on 127.0.0.1");
    FPort = NativeSocket::LocalPort(FListen);
    // Started last: the port is known and listening by then, so clients can connect once the
    // constructor returns, and a throw above leaves no thread to join.
    FThread = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer()
{
    // Never drained: once raised, every later wait of the server sees the stop at once.
    FStop.Raise();
    // Waits for a running handler to return, so handlers should wait through WaitFor or Sleep,
    // which watch FStop.
    FThread.join();
}

std::vector<std::chrono::steady_clock::time_point> LoopbackServer::AcceptTimes() const
{
    const std::lock_guard lock(FMutex);
    return FAcceptTimes;
}

LoopbackServer::Wait LoopbackServer::WaitFor(const SocketHandle& s, Direction what, std::chrono::milliseconds timeout)
{
    switch (NativeSocket::Wait(s, what, DeadlineIn(timeout), {&FStop, &FNudge})) {
    case NativeSocket::WaitResult::Ready:
        return Wait::Ready;
    case NativeSocket::WaitResult::Woken:
        // Stop is looked at before the nudge, so it wins when both are raised. Only the nudge is
        // drained, or each later wait would return at once.
        if (FStop.Raised())
            return Wait::Stopped;
        FNudge.Drain();
        return Wait::Nudged;
    case NativeSocket::WaitResult::TimedOut:
    case NativeSocket::WaitResult::Failed:
        break;
    }
    return FStop.Raised() ? Wait::Stopped : Wait::TimedOut;
}

bool LoopbackServer::Sleep(std::chrono::milliseconds duration)
{
    // Watches only FStop, so a nudge does not shorten the sleep.
    return FStop.SleepUntil(Clock::now() + duration);
}

void LoopbackServer::Nudge()
{
    FNudge.Raise();
}

void LoopbackServer::Run()
{
    // The listening socket does not block: a nudge with no connection to act on, or a peer
    // gone before its accept, finds nothing to take and the loop waits again.
    int index = 0;
    while (WaitFor(FListen, Direction::Input, std::chrono::milliseconds(-1)) != Wait::Stopped) {
        SocketHandle connection = NativeSocket::Accept(FListen);
        if (!connection.IsOpen())
            continue;
        // Accepted sockets are blocking, whatever the listening one is.
        NativeSocket::SetNonBlocking(connection, false);
        {
            const std::lock_guard lock(FMutex);
            FAcceptTimes.push_back(Clock::now());
        }
        // Counted before the handler runs: during the first connection FConnections is already 1
        // while the handler gets index 0.
        ++FConnections;
        if (FHandler)
            FHandler(connection, index);
        ++index;
    }
}
