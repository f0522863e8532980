#include "platform/core/StreamSocket.h"

#include "platform/core/SystemError.h"

#include <algorithm>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

using NativeSocket = SOCKET;
using OptionLength = int;
using SendLength = int;
const NativeSocket NoSocket = INVALID_SOCKET;
constexpr int NoSignal = 0; // Winsock raises no signal on a reset connection

int LastError()
{
    return ::WSAGetLastError();
}

bool IsTimeoutCode(int code)
{
    return code == WSAETIMEDOUT;
}

bool IsWouldBlock(int code)
{
    return code == WSAEWOULDBLOCK;
}

bool IsInterrupted(int code)
{
    return code == WSAEINTR;
}

bool IsConnectInProgress(int code)
{
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS;
}

void CloseNative(NativeSocket s)
{
    ::closesocket(s);
}

bool SetBlocking(NativeSocket s, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

// 1 when the socket became writable or failed (SO_ERROR tells which), 0 on time-out, -1 on error.
// select, because WSAPoll does not report a failed connect on older Windows versions.
int WaitWritable(NativeSocket s, std::chrono::milliseconds timeout)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit{long(timeout.count() / 1000), long(timeout.count() % 1000 * 1000)};
    const int ready = ::select(0, nullptr, &writable, &failed, &limit);
    return ready > 0 ? 1 : ready;
}

// Whether something (data, the peer's end, an error) waits to be read, without waiting for it.
bool ReadableNow(NativeSocket s)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval none{0, 0};
    return ::select(0, &readable, nullptr, nullptr, &none) > 0;
}

constexpr int PeekFlags = MSG_PEEK; // a readable socket does not block the peek

bool SetSendTimeout(NativeSocket s, std::chrono::milliseconds timeout)
{
    const DWORD ms = DWORD(timeout.count());
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

#else

using NativeSocket = int;
using OptionLength = socklen_t;
using SendLength = std::size_t;
constexpr NativeSocket NoSocket = -1;
#ifdef MSG_NOSIGNAL
constexpr int NoSignal = MSG_NOSIGNAL; // a reset connection fails the send instead of raising SIGPIPE
#else
constexpr int NoSignal = 0; // SO_NOSIGPIPE is set on each socket instead
#endif

int LastError()
{
    return errno;
}

bool IsTimeoutCode(int code)
{
    return code == ETIMEDOUT;
}

bool IsWouldBlock(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK;
}

bool IsInterrupted(int code)
{
    return code == EINTR;
}

bool IsConnectInProgress(int code)
{
    return code == EINPROGRESS;
}

void CloseNative(NativeSocket s)
{
    ::close(s);
}

bool SetBlocking(NativeSocket s, bool blocking)
{
    const int flags = ::fcntl(s, F_GETFL);
    return flags >= 0 && ::fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// 1 when the socket became writable or failed (SO_ERROR tells which), 0 on time-out, -1 on error.
int WaitWritable(NativeSocket s, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{s, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, int(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR)
            return ready > 0 ? 1 : ready;
    }
}

// Whether something (data, the peer's end, an error) waits to be read, without waiting for it.
bool ReadableNow(NativeSocket s)
{
    pollfd entry{s, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

constexpr int PeekFlags = MSG_PEEK | MSG_DONTWAIT;

bool SetSendTimeout(NativeSocket s, std::chrono::milliseconds timeout)
{
    timeval limit{};
    limit.tv_sec = time_t(timeout.count() / 1000);
    limit.tv_usec = suseconds_t(timeout.count() % 1000 * 1000);
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

#endif

bool SetIntOption(NativeSocket s, int level, int name, int value)
{
    return ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

int PendingError(NativeSocket s)
{
    int code = 0;
    OptionLength length = sizeof code;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
        return LastError();
    return code;
}

[[noreturn]] void RaiseTimeout(const char* api)
{
    throw ESocketTimeout(QStringLiteral("Timeout on API '%1'").arg(QLatin1String(api)));
}

[[noreturn]] void RaiseSocketError(int code, const char* api)
{
    if (code == 0)
        throw ESocketError(QStringLiteral("Network socket error on API '%1'").arg(QLatin1String(api)));
    if (IsTimeoutCode(code))
        RaiseTimeout(api);
    // One pass over all three, so a '%' in the system's text is never taken for a placeholder.
    throw ESocketError(QStringLiteral("Network socket error: %1 (%2), on API '%3'")
                           .arg(SystemErrorText(code), QString::number(code), QLatin1String(api)));
}

// Closes a freshly created OS socket unless the connect hands it over.
class PendingSocket {
public:
    explicit PendingSocket(NativeSocket s) : FSocket(s) {}
    ~PendingSocket()
    {
        if (FSocket != NoSocket)
            CloseNative(FSocket);
    }
    PendingSocket(const PendingSocket&) = delete;
    PendingSocket& operator=(const PendingSocket&) = delete;

    NativeSocket Get() const { return FSocket; }
    NativeSocket Release() { return std::exchange(FSocket, NoSocket); }

private:
    NativeSocket FSocket;
};

void ApplyOptions(NativeSocket s, const SocketOptions& options)
{
    if (options.NoDelay && !SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1))
        RaiseSocketError(LastError(), "setsockopt");
    if (options.SendBufferSize > 0 && !SetIntOption(s, SOL_SOCKET, SO_SNDBUF, options.SendBufferSize))
        RaiseSocketError(LastError(), "setsockopt");
    if (options.SendTimeout.count() > 0 && !SetSendTimeout(s, options.SendTimeout))
        RaiseSocketError(LastError(), "setsockopt");
#ifdef SO_NOSIGPIPE
    if (!SetIntOption(s, SOL_SOCKET, SO_NOSIGPIPE, 1))
        RaiseSocketError(LastError(), "setsockopt");
#endif
}

void ConnectNative(NativeSocket s, const sockaddr_in& target, std::chrono::milliseconds timeout)
{
    const auto* address = reinterpret_cast<const sockaddr*>(&target);
    if (timeout.count() <= 0) {
        if (::connect(s, address, sizeof target) != 0)
            RaiseSocketError(LastError(), "connect");
        return;
    }
    // A bounded connect: start it without blocking, wait for its end, then make the socket
    // blocking again for the sends.
    if (!SetBlocking(s, false))
        RaiseSocketError(LastError(), "connect");
    if (::connect(s, address, sizeof target) != 0) {
        const int code = LastError();
        if (!IsConnectInProgress(code))
            RaiseSocketError(code, "connect");
        const int ready = WaitWritable(s, timeout);
        if (ready == 0)
            RaiseTimeout("connect");
        if (ready < 0)
            RaiseSocketError(LastError(), "connect");
        if (const int failure = PendingError(s))
            RaiseSocketError(failure, "connect");
    }
    if (!SetBlocking(s, true))
        RaiseSocketError(LastError(), "connect");
}

} // namespace

SocketLayer::SocketLayer()
{
#ifdef _WIN32
    WSADATA data;
    // Should this fail, every socket call reports it (WSANOTINITIALISED) through the usual texts.
    FStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
}

SocketLayer::~SocketLayer()
{
#ifdef _WIN32
    if (FStarted)
        ::WSACleanup();
#endif
}

TSocket::~TSocket()
{
    Close();
}

void TSocket::Connect(const QString& address, std::uint16_t port)
{
    Close();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    // Numeric dotted-decimal IPv4 only: a host name, blanks around the address or an IPv6
    // address are refused without any look-up.
    const QByteArray text = address.toUtf8();
    if (text.contains('\0') || ::inet_pton(AF_INET, text.constData(), &target.sin_addr) != 1)
        throw ESocketError(QStringLiteral("No address specified"));

    PendingSocket pending(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (pending.Get() == NoSocket)
        RaiseSocketError(LastError(), "socket");
    ApplyOptions(pending.Get(), FOptions);
    ConnectNative(pending.Get(), target, FOptions.ConnectTimeout);
    FHandle = std::intptr_t(pending.Release());
}

long TSocket::Send(const void* data, std::size_t size)
{
    const auto s = NativeSocket(FHandle);
    const bool bounded = FOptions.SendTimeout.count() > 0;
    long sent = 0;
    int code = 0;
    do {
        sent = long(::send(s, static_cast<const char*>(data), SendLength(size), NoSignal));
        code = sent < 0 ? LastError() : 0;
    } while (sent < 0 && IsInterrupted(code));
    if (sent < 0) {
        // On a blocking socket "would block" means that the send time-out ran out.
        if (bounded && IsWouldBlock(code))
            RaiseTimeout("send");
        RaiseSocketError(code, "send");
    }
    // The time-out can also end a send after part of the bytes.
    if (bounded && std::size_t(sent) < size)
        RaiseTimeout("send");
    return sent;
}

void TSocket::Close()
{
    if (FHandle == -1)
        return;
    CloseNative(NativeSocket(FHandle));
    FHandle = -1;
}

bool TSocket::IsOpen() const
{
    return FHandle != -1;
}

bool TSocket::PeerClosed() const
{
    if (FHandle == -1)
        return false;
    const auto s = NativeSocket(FHandle);
    if (!ReadableNow(s))
        return false;
    char byte = 0;
    const long peeked = long(::recv(s, &byte, 1, PeekFlags));
    if (peeked == 0)
        return true; // the peer's end of the stream
    if (peeked > 0)
        return false;
    const int code = LastError();
    return !IsWouldBlock(code) && !IsInterrupted(code);
}
