#include "tests/shared/Loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in LoopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t BoundPort(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::max<long long>(0, left.count()));
}

void MakePipe(Fd (&ends)[2])
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    ends[0] = Fd(fds[0]);
    ends[1] = Fd(fds[1]);
}

} // namespace

// ---- Fd and reads ----

Fd::Fd(Fd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        Close();
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

void Fd::Close(bool reset)
{
    if (FFd < 0)
        return;
    if (reset) {
        const linger hard{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(std::exchange(FFd, -1));
}

bool WaitReady(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, int(timeout.count())) == 1;
}

ReadResult ReadSome(int fd, QByteArray& into, std::chrono::milliseconds timeout)
{
    if (!WaitReady(fd, POLLIN, timeout))
        return ReadResult::TimedOut;
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return ReadResult::Closed;
    into.append(buffer, n);
    return ReadResult::Data;
}

QByteArray ReadExactly(int fd, std::size_t size, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    QByteArray bytes;
    char buffer[4096];
    while (std::size_t(bytes.size()) < size && WaitReady(fd, POLLIN, std::chrono::milliseconds(MsLeft(deadline)))) {
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - std::size_t(bytes.size())), 0);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

bool ReadToEnd(int fd, QByteArray& into, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        switch (ReadSome(fd, into, std::chrono::milliseconds(MsLeft(deadline)))) {
        case ReadResult::Closed:
            return true;
        case ReadResult::TimedOut:
            return false;
        case ReadResult::Data:
            break;
        }
    }
}

bool SendAll(int fd, const QByteArray& bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + at, std::size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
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

LoopbackPort::LoopbackPort(int receiveBuffer, bool shared) : FSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // Linux lets sockets that all ask for address reuse share a port as long as at most one of
    // them listens; the kit's servers ask for it.
    const int one = 1;
    if (shared)
        ::setsockopt(FSocket.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0)
        ::setsockopt(FSocket.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in address = LoopbackAddress(0);
    if (::bind(FSocket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        FPort = BoundPort(FSocket.Get());
}

bool LoopbackPort::Listen(int backlog)
{
    return ::listen(FSocket.Get(), backlog) == 0;
}

Fd LoopbackPort::Accept(std::chrono::milliseconds timeout)
{
    if (!WaitReady(FSocket.Get(), POLLIN, timeout))
        return Fd();
    return Fd(::accept4(FSocket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

Fd StartConnect(std::uint16_t port)
{
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const sockaddr_in address = LoopbackAddress(port);
    (void)::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return socket;
}

SilentPort::SilentPort()
{
    using namespace std::chrono_literals;
    if (!FPort.Listen(0))
        return;
    FQueued.push_back(StartConnect(FPort.Port()));
    if (!WaitReady(FQueued.back().Get(), POLLOUT, 5s))
        return;
    FQueued.push_back(StartConnect(FPort.Port()));
    FSilent = !WaitReady(FQueued.back().Get(), POLLOUT, 500ms);
}

LoopbackClient::LoopbackClient(std::uint16_t port) : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(FFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        FFd.Close();
}

bool LoopbackClient::ReadUntil(const QByteArray& marker, QByteArray& upTo, QByteArray& rest,
                               std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    QByteArray buffer = std::exchange(rest, QByteArray());
    qsizetype at;
    while ((at = buffer.indexOf(marker)) < 0) {
        if (ReadSome(buffer, std::chrono::milliseconds(MsLeft(deadline))) != ReadResult::Data) {
            rest = buffer;
            return false;
        }
    }
    upTo = buffer.left(at + marker.size());
    rest = buffer.mid(at + marker.size());
    return true;
}

// ---- LoopbackServer ----

LoopbackServer::LoopbackServer(Handler handler, std::uint16_t port, int backlog)
    : FHandler(std::move(handler)), FListen(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
{
    const int one = 1;
    ::setsockopt(FListen.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = LoopbackAddress(port);
    if (::bind(FListen.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen.Get(), backlog) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    FPort = BoundPort(FListen.Get());
    MakePipe(FStopPipe);
    MakePipe(FNudgePipe);
    FThread = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer()
{
    FStop = true;
    // Never drained: once written, every later wait of the server sees the stop at once.
    const char byte = 0;
    (void)!::write(FStopPipe[1].Get(), &byte, 1);
    FThread.join();
}

std::vector<std::chrono::steady_clock::time_point> LoopbackServer::AcceptTimes() const
{
    const std::lock_guard lock(FMutex);
    return FAcceptTimes;
}

LoopbackServer::Wait LoopbackServer::WaitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd fds[3] = {{FStopPipe[0].Get(), POLLIN, 0}, {FNudgePipe[0].Get(), POLLIN, 0}, {fd, events, 0}};
    const int ready = ::poll(fds, 3, int(timeout.count()));
    if (FStop || fds[0].revents)
        return Wait::Stopped;
    if (fds[1].revents) {
        char byte;
        (void)!::read(FNudgePipe[0].Get(), &byte, 1);
        return Wait::Nudged;
    }
    return ready > 0 && fds[2].revents ? Wait::Ready : Wait::TimedOut;
}

bool LoopbackServer::Sleep(std::chrono::milliseconds duration)
{
    pollfd stop{FStopPipe[0].Get(), POLLIN, 0};
    ::poll(&stop, 1, int(duration.count()));
    return !FStop;
}

void LoopbackServer::Nudge()
{
    const char byte = 0;
    (void)!::write(FNudgePipe[1].Get(), &byte, 1);
}

void LoopbackServer::Run()
{
    // The listening socket does not block: a nudge with no connection to act on, or a peer
    // gone before its accept, finds nothing to take and the loop waits again.
    int index = 0;
    while (WaitFor(FListen.Get(), POLLIN, std::chrono::milliseconds(-1)) != Wait::Stopped) {
        Fd connection(::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.IsOpen())
            continue;
        {
            const std::lock_guard lock(FMutex);
            FAcceptTimes.push_back(Clock::now());
        }
        ++FConnections;
        if (FHandler)
            FHandler(connection, index);
        ++index;
    }
}
