// The socket calls of Windows (Windows Sockets 2.2).
#include "platform/core/NativeSocket_p.h"

#include "platform/core/SystemError.h"
#include "platform/core/WakeSignal.h"

#include <climits>

namespace NativeSocket {

const ErrorCodes Codes{{WSAEWOULDBLOCK, WSAEWOULDBLOCK}, WSAEINTR,          {WSAEWOULDBLOCK, WSAEINPROGRESS},
                       WSAETIMEDOUT,                     WSAECONNREFUSED,   {WSAENETUNREACH, WSAEHOSTUNREACH},
                       WSAECONNRESET};

namespace {

// Without a descriptor that select can watch beside the socket, a wait looks at the wake
// signals this often.
constexpr std::chrono::milliseconds WakeSlice{50};

// One select on the socket for at most timeout: 1 ready, 0 not yet, -1 failed. A connect that
// fails shows in the failed set, which is why this is select: WSAPoll misses a failed connect
// on older Windows versions.
int SelectOnce(const SocketHandle& s, Direction what, std::chrono::milliseconds timeout)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(SystemAccess::Get(s), &ready);
    FD_SET(SystemAccess::Get(s), &failed);
    timeval limit{long(timeout.count() / 1000), long(timeout.count() % 1000 * 1000)};
    const bool input = what == Direction::Input;
    const int count = ::select(0, input ? &ready : nullptr, input ? nullptr : &ready, input ? nullptr : &failed, &limit);
    return count > 0 ? 1 : count;
}

// Raised, or its event still set by a raise that a drain is taking.
bool Woken(std::initializer_list<const WakeSignal*> wakes)
{
    for (const WakeSignal* wake : wakes)
        if (wake && (wake->Raised() || ::WaitForSingleObject(HANDLE(wake->WaitHandle()), 0) == WAIT_OBJECT_0))
            return true;
    return false;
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

QString ResolverText(int code)
{
    return SystemErrorText(code); // getaddrinfo gives Windows Sockets codes
}

void SocketHandle::Close()
{
    if (IsOpen())
        ::closesocket(SystemAccess::Release(*this));
}

SocketHandle OpenStream(const Address& address)
{
    // Winsock's sockets are not inherited by the processes that CreateProcess starts unless it
    // is asked to, and raise no signal on a reset connection.
    return SystemAccess::Adopt(::socket(SystemAccess::Get(address)->sa_family, SOCK_STREAM, IPPROTO_TCP));
}

bool SetNonBlocking(const SocketHandle& s, bool nonBlocking)
{
    u_long on = nonBlocking ? 1 : 0;
    return ::ioctlsocket(SystemAccess::Get(s), FIONBIO, &on) == 0;
}

bool SetSendTimeout(const SocketHandle& s, std::chrono::milliseconds timeout)
{
    const DWORD ms = DWORD(timeout.count());
    return ::setsockopt(SystemAccess::Get(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

long Send(const SocketHandle& s, const char* data, std::size_t size)
{
    return ::send(SystemAccess::Get(s), data, int(std::min<std::size_t>(size, INT_MAX)), 0);
}

long Receive(const SocketHandle& s, char* buffer, std::size_t size)
{
    return ::recv(SystemAccess::Get(s), buffer, int(std::min<std::size_t>(size, INT_MAX)), 0);
}

bool ReadableNow(const SocketHandle& s)
{
    return SelectOnce(s, Direction::Input, std::chrono::milliseconds(0)) > 0;
}

bool ShutdownSend(const SocketHandle& s)
{
    return ::shutdown(SystemAccess::Get(s), SD_SEND) == 0;
}

WaitResult Wait(const SocketHandle& s, Direction what, Clock::time_point deadline,
                std::initializer_list<const WakeSignal*> wakes)
{
    const bool watched = std::any_of(wakes.begin(), wakes.end(), [](const WakeSignal* wake) { return wake != nullptr; });
    for (;;) {
        if (Woken(wakes))
            return WaitResult::Woken;
        const auto left = Left(deadline);
        const int ready = SelectOnce(s, what, watched ? std::min(left, WakeSlice) : left);
        if (Woken(wakes))
            return WaitResult::Woken;
        if (ready > 0)
            return WaitResult::Ready;
        if (ready < 0 && !IsInterrupted(LastError()))
            return WaitResult::Failed;
        if (left.count() == 0)
            return WaitResult::TimedOut;
    }
}

SocketHandle Accept(const SocketHandle& listening)
{
    return SystemAccess::Adopt(::accept(SystemAccess::Get(listening), nullptr, nullptr));
}

} // namespace NativeSocket
