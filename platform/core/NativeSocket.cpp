// The socket calls that both systems make alike (Berkeley sockets as Windows Sockets has them
// too); what differs is in NativeSocket_unix.cpp and NativeSocket_win.cpp.
#include "platform/core/NativeSocket_p.h"

#include "platform/core/SystemError.h"

namespace NativeSocket {

// Leaves Closed in the source, so its destructor closes nothing and the socket keeps a single
// owner.
SocketHandle::SocketHandle(SocketHandle&& other) noexcept : FNative(std::exchange(other.FNative, Closed)) {}

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept
{
    // Moving a handle onto itself must not close the socket it is to keep. Otherwise our own
    // socket is closed first, since overwriting FNative would lose it while still open.
    if (this != &other) {
        Close();
        FNative = std::exchange(other.FNative, Closed);
    }
    return *this;
}

std::optional<Address> Address::IPv4(const QString& text, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is stored in network byte order: 80 (0x0050) lies in memory as 00 50 on every
    // machine. LocalPort turns it back with ntohs.
    address.sin_port = htons(port);
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0') || ::inet_pton(AF_INET, bytes.constData(), &address.sin_addr) != 1)
        return std::nullopt;
    return SystemAccess::Make(&address, sizeof address);
}

Address Address::LoopbackIPv4(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return SystemAccess::Make(&address, sizeof address);
}

QString ErrorText(int code)
{
    return QStringLiteral("%1 (%2)").arg(SystemErrorText(code)).arg(code);
}

bool IsWouldBlock(int code)
{
    // Either of two codes can stand for this condition; taking them from Codes keeps the test the
    // same for both systems.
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

bool IsConnectionReset(int code)
{
    return code == Codes.Reset;
}

ConnectFailure ConnectFailureOf(int code)
{
    // A code that matches none of the tests below stays Other, and still carries its number and
    // text; 0 gets an empty text.
    ConnectFailure::Kind kind = ConnectFailure::Kind::Other;
    if (code == Codes.Refused)
        kind = ConnectFailure::Kind::Refused;
    else if (code == Codes.Unreachable[0] || code == Codes.Unreachable[1])
        kind = ConnectFailure::Kind::Unreachable;
    else if (IsTimedOut(code))
        kind = ConnectFailure::Kind::TimedOut;
    return ConnectFailure{kind, code, code != 0 ? SystemErrorText(code) : QString()};
}

Resolution Resolve(const QByteArray& host, std::uint16_t port, bool numericOnly)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without the socket type and protocol, the resolver may list the same address once for each
    // type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The port is passed as digits, so no service name is looked up. AI_NUMERICHOST makes a name
    // fail at once instead of starting a query.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    Resolution resolution;
    resolution.Code = ::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found);
    // After a failure found is still null, so the list stays empty, which is how callers recognise
    // it.
    for (const addrinfo* a = found; a; a = a->ai_next)
        resolution.Addresses.push_back(SystemAccess::Make(a->ai_addr, a->ai_addrlen));
    if (found)
        ::freeaddrinfo(found);
    // A numeric-only miss merely means that host is a name, so it gets a code but no text.
    if (resolution.Addresses.empty() && !numericOnly)
        resolution.Failure = ResolverText(resolution.Code);
    return resolution;
}

bool SetOption(const SocketHandle& s, Option option, int value)
{
    const OptionName name = SystemOption(option);
    // Windows Sockets declares the value as const char*, POSIX as const void*; the cast suits
    // both.
    return ::setsockopt(SystemAccess::Get(s), name.Level, name.Name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

std::optional<int> GetOption(const SocketHandle& s, Option option)
{
    const OptionName name = SystemOption(option);
    int value = 0;
    AddressLength length = sizeof value;
    if (::getsockopt(SystemAccess::Get(s), name.Level, name.Name, reinterpret_cast<char*>(&value), &length) != 0)
        return std::nullopt;
    return value;
}

int PendingError(const SocketHandle& s)
{
    // Reading SO_ERROR also clears it, so a second call would not report the same error again. If
    // the query itself fails, its own code is returned instead.
    int code = 0;
    AddressLength length = sizeof code;
    if (::getsockopt(SystemAccess::Get(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
        return LastError();
    return code;
}

bool PeerEnded(const SocketHandle& s)
{
    // Asked first so that the recv below does not wait on a blocking socket when nothing has
    // arrived.
    if (!ReadableNow(s))
        return false;
    char byte = 0;
    const long peeked = long(::recv(SystemAccess::Get(s), &byte, 1, PeekFlags));
    if (peeked == 0)
        return true; // the peer's end of the stream
    // Unread data hides an end that follows it: the answer stays false until that data has been
    // received.
    if (peeked > 0)
        return false;
    // Would-block and interrupted say nothing about the peer, so they count as still connected;
    // other errors count as ended.
    const int code = LastError();
    return !IsWouldBlock(code) && !IsInterrupted(code);
}

void CloseAbortively(SocketHandle& s)
{
    if (!s.IsOpen())
        return;
    // The linger option has to be set before the close, which acts on it.
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    ::setsockopt(SystemAccess::Get(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    s.Close();
}

WaitResult Wait(const SocketHandle& s, Direction what, Clock::time_point deadline, const WakeSignal* wake)
{
    // A null wake becomes an empty list, not a list holding one null pointer.
    return wake ? Wait(s, what, deadline, {wake}) : Wait(s, what, deadline, {});
}

bool Connect(const SocketHandle& s, const Address& address)
{
    return ::connect(SystemAccess::Get(s), SystemAccess::Get(address), SystemAccess::Length(address)) == 0;
}

// The socket must be non-blocking already; on a blocking one Connect itself would wait, and
// neither the deadline nor wake could end it.
WaitResult ConnectBefore(const SocketHandle& s, const Address& address, Clock::time_point deadline,
                         const WakeSignal* wake, int& error)
{
    error = 0;
    if (Connect(s, address))
        return WaitResult::Ready;
    error = LastError();
    if (!IsConnectInProgress(error))
        return WaitResult::Failed;
    // A socket turns writable when its connect succeeds and also when it fails, so Ready here only
    // means decided; PendingError below tells which.
    const WaitResult waited = Wait(s, Direction::Output, deadline, wake);
    if (waited == WaitResult::Failed)
        error = LastError();
    // On TimedOut and Woken, error still holds the in-progress code, so callers should go by the
    // result and not by error.
    if (waited != WaitResult::Ready)
        return waited;
    error = PendingError(s);
    return error == 0 ? WaitResult::Ready : WaitResult::Failed;
}

bool Bind(const SocketHandle& s, const Address& address)
{
    return ::bind(SystemAccess::Get(s), SystemAccess::Get(address), SystemAccess::Length(address)) == 0;
}

bool Listen(const SocketHandle& s, int backlog)
{
    return ::listen(SystemAccess::Get(s), backlog) == 0;
}

std::uint16_t LocalPort(const SocketHandle& s)
{
    // Large enough for either family; ss_family then tells which structure the system filled in
    // and so where the port lies.
    sockaddr_storage address{};
    AddressLength length = sizeof address;
    if (::getsockname(SystemAccess::Get(s), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

} // namespace NativeSocket
