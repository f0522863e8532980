#include "platform/core/NativeSocket.h"

#include "platform/core/Exception.h"
#include "platform/core/SystemError.h"

#include <algorithm>
#include <climits>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace NativeSocket {

namespace {

// Without a wake pipe (Windows) a wait looks at the wake signal this often.
[[maybe_unused]] constexpr std::chrono::milliseconds WakeSlice{50};

// What is left until the deadline, in whole milliseconds rounded up (so that a wait never ends
// early), within what the system's calls take.
std::chrono::milliseconds Left(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0), std::chrono::hours(24));
}

// The system's codes for what the callers tell apart (two names may share one code).
struct ErrorCodes {
    int WouldBlock[2];     // the call would have to wait
    int Interrupted;       // a signal cut the call short
    int ConnectStarted[2]; // a non-blocking connect has begun and goes on
    int TimedOut;
};

// The system's own type for a socket (SOCKET on Windows, int elsewhere).
using SystemSocket = decltype(::socket(0, 0, 0));

SystemSocket ToSystem(Handle s)
{
    return static_cast<SystemSocket>(s);
}

} // namespace

#ifdef _WIN32

namespace {

constexpr int PeekFlags = MSG_PEEK; // no MSG_DONTWAIT in Winsock; a readable socket does not block
constexpr ErrorCodes Codes{{WSAEWOULDBLOCK, WSAEWOULDBLOCK}, WSAEINTR, {WSAEWOULDBLOCK, WSAEINPROGRESS}, WSAETIMEDOUT};

// One select on the socket for at most timeout: 1 ready, 0 not yet, -1 failed. A connect that
// fails shows in the failed set, which is why this is select: WSAPoll misses a failed connect
// on older Windows versions.
int SelectOnce(Handle s, Direction what, std::chrono::milliseconds timeout)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(ToSystem(s), &ready);
    FD_SET(ToSystem(s), &failed);
    timeval limit{long(timeout.count() / 1000), long(timeout.count() % 1000 * 1000)};
    const bool input = what == Direction::Input;
    const int count = ::select(0, input ? &ready : nullptr, input ? nullptr : &ready, input ? nullptr : &failed, &limit);
    return count > 0 ? 1 : count;
}

} // namespace

bool StartUp()
{
    WSADATA data;
    // Should this fail, every socket call reports it (WSANOTINITIALISED) through the usual texts.
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void CleanUp()
{
    ::WSACleanup();
}

int LastError()
{
    return ::WSAGetLastError();
}

QString ResolveErrorText(int code)
{
    return SystemErrorText(code); // getaddrinfo gives Windows Sockets codes
}

Handle Open(int family, int type, int protocol)
{
    const SOCKET s = ::socket(family, type, protocol);
    return s == INVALID_SOCKET ? NoHandle : Handle(s);
}

void Close(Handle s)
{
    ::closesocket(ToSystem(s));
}

bool SetNonBlocking(Handle s, bool nonBlocking)
{
    u_long on = nonBlocking ? 1 : 0;
    return ::ioctlsocket(ToSystem(s), FIONBIO, &on) == 0;
}

bool SetSendTimeout(Handle s, std::chrono::milliseconds timeout)
{
    const DWORD ms = DWORD(timeout.count());
    return ::setsockopt(ToSystem(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

long Send(Handle s, const char* data, std::size_t size)
{
    // Winsock raises no signal on a reset connection.
    return ::send(ToSystem(s), data, int(std::min<std::size_t>(size, INT_MAX)), 0);
}

long Receive(Handle s, char* buffer, std::size_t size)
{
    return ::recv(ToSystem(s), buffer, int(std::min<std::size_t>(size, INT_MAX)), 0);
}

bool ReadableNow(Handle s)
{
    return SelectOnce(s, Direction::Input, std::chrono::milliseconds(0)) > 0;
}

WakeSignal::WakeSignal() = default;
WakeSignal::~WakeSignal() = default;

void WakeSignal::Raise()
{
    FRaised = true;
}

bool WakeSignal::SleepUntil(Clock::time_point deadline) const
{
    while (!Raised() && Clock::now() < deadline)
        ::Sleep(DWORD(std::min(WakeSlice, Left(deadline)).count()));
    return !Raised();
}

WaitResult Wait(Handle s, Direction what, Clock::time_point deadline, const WakeSignal* wake)
{
    for (;;) {
        const auto left = Left(deadline);
        const int ready = SelectOnce(s, what, wake ? std::min(left, WakeSlice) : left);
        if (wake && wake->Raised())
            return WaitResult::Woken;
        if (ready > 0)
            return WaitResult::Ready;
        if (ready < 0 && !IsInterrupted(LastError()))
            return WaitResult::Failed;
        if (left.count() == 0)
            return WaitResult::TimedOut;
    }
}

#else

namespace {

constexpr int PeekFlags = MSG_PEEK | MSG_DONTWAIT;
// An interrupted connect goes on by itself, as one that has begun.
constexpr ErrorCodes Codes{{EWOULDBLOCK, EAGAIN}, EINTR, {EINPROGRESS, EINTR}, ETIMEDOUT};

} // namespace

bool StartUp()
{
    return true; // nothing to start; sends use MSG_NOSIGNAL (or SO_NOSIGPIPE) against SIGPIPE
}

void CleanUp()
{
}

int LastError()
{
    return errno;
}

QString ResolveErrorText(int code)
{
    if (code == EAI_SYSTEM)
        return SystemErrorText(errno);
    if (code == 0)
        return QStringLiteral("no address");
    return QString::fromLocal8Bit(::gai_strerror(code));
}

Handle Open(int family, int type, int protocol)
{
    const int s = ::socket(family, type, protocol);
    if (s < 0)
        return NoHandle;
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    // No MSG_NOSIGNAL here: the socket itself must not raise SIGPIPE.
    if (!SetIntOption(s, SOL_SOCKET, SO_NOSIGPIPE, 1)) {
        const int error = errno;
        ::close(s);
        errno = error;
        return NoHandle;
    }
#endif
    return s;
}

void Close(Handle s)
{
    ::close(ToSystem(s));
}

bool SetNonBlocking(Handle s, bool nonBlocking)
{
    const int flags = ::fcntl(ToSystem(s), F_GETFL, 0);
    return flags >= 0 && ::fcntl(ToSystem(s), F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool SetSendTimeout(Handle s, std::chrono::milliseconds timeout)
{
    timeval limit{};
    limit.tv_sec = time_t(timeout.count() / 1000);
    limit.tv_usec = suseconds_t(timeout.count() % 1000 * 1000);
    return ::setsockopt(ToSystem(s), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

long Send(Handle s, const char* data, std::size_t size)
{
#ifdef MSG_NOSIGNAL
    constexpr int NoSignal = MSG_NOSIGNAL; // a reset connection fails the send instead of raising SIGPIPE
#else
    constexpr int NoSignal = 0; // Open set SO_NOSIGPIPE instead
#endif
    return long(::send(ToSystem(s), data, size, NoSignal));
}

long Receive(Handle s, char* buffer, std::size_t size)
{
    return long(::recv(ToSystem(s), buffer, size, 0));
}

bool ReadableNow(Handle s)
{
    pollfd entry{ToSystem(s), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && entry.revents != 0;
}

WakeSignal::WakeSignal()
{
    int ends[2];
    if (::pipe(ends) != 0)
        throw Exception(QStringLiteral("Cannot create a wake pipe: %1").arg(ErrorText(errno)));
    for (const int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    }
    FPipe[0] = ends[0];
    FPipe[1] = ends[1];
}

WakeSignal::~WakeSignal()
{
    ::close(ToSystem(FPipe[0]));
    ::close(ToSystem(FPipe[1]));
}

void WakeSignal::Raise()
{
    FRaised = true;
    const char byte = 0;
    (void)!::write(ToSystem(FPipe[1]), &byte, 1); // the pipe stays readable for good
}

bool WakeSignal::SleepUntil(Clock::time_point deadline) const
{
    pollfd wake{ToSystem(FPipe[0]), POLLIN, 0};
    while (!Raised() && Clock::now() < deadline)
        if (::poll(&wake, 1, int(Left(deadline).count())) > 0)
            break;
    return !Raised();
}

WaitResult Wait(Handle s, Direction what, Clock::time_point deadline, const WakeSignal* wake)
{
    const short events = what == Direction::Input ? POLLIN : POLLOUT;
    for (;;) {
        const auto left = Left(deadline);
        pollfd entries[2] = {{ToSystem(s), events, 0}, {wake ? ToSystem(wake->PollHandle()) : -1, POLLIN, 0}};
        const int ready = ::poll(entries, wake ? 2 : 1, int(left.count()));
        if (wake && wake->Raised())
            return WaitResult::Woken;
        if (ready > 0 && entries[0].revents != 0)
            return WaitResult::Ready;
        if (ready < 0 && !IsInterrupted(errno))
            return WaitResult::Failed;
        if (left.count() == 0)
            return WaitResult::TimedOut;
    }
}

#endif

bool IsWouldBlock(int code)
{
    return code == Codes.WouldBlock[0] || code == Codes.WouldBlock[1];
}

bool IsInterrupted(int code)
{
    return code == Codes.Interrupted;
}

bool IsConnectInProgress(int code)
{
    return code == Codes.ConnectStarted[0] || code == Codes.ConnectStarted[1];
}

bool IsTimedOut(int code)
{
    return code == Codes.TimedOut;
}

QString ErrorText(int code)
{
    return QStringLiteral("%1 (%2)").arg(SystemErrorText(code)).arg(code);
}

bool SetIntOption(Handle s, int level, int name, int value)
{
    return ::setsockopt(ToSystem(s), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

int PendingError(Handle s)
{
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(ToSystem(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
        return LastError();
    return code;
}

bool PeerEnded(Handle s)
{
    if (!ReadableNow(s))
        return false;
    char byte = 0;
    const long peeked = long(::recv(ToSystem(s), &byte, 1, PeekFlags));
    if (peeked == 0)
        return true; // the peer's end of the stream
    if (peeked > 0)
        return false;
    const int code = LastError();
    return !IsWouldBlock(code) && !IsInterrupted(code);
}

bool Connect(Handle s, const sockaddr* address, std::size_t length)
{
    return ::connect(ToSystem(s), address, socklen_t(length)) == 0;
}

WaitResult ConnectBefore(Handle s, const sockaddr* address, std::size_t length, Clock::time_point deadline,
                         const WakeSignal* wake, int& error)
{
    error = 0;
    if (Connect(s, address, length))
        return WaitResult::Ready;
    error = LastError();
    if (!IsConnectInProgress(error))
        return WaitResult::Failed;
    const WaitResult waited = Wait(s, Direction::Output, deadline, wake);
    if (waited == WaitResult::Failed)
        error = LastError();
    if (waited != WaitResult::Ready)
        return waited;
    error = PendingError(s);
    return error == 0 ? WaitResult::Ready : WaitResult::Failed;
}

} // namespace NativeSocket
