// The socket calls of POSIX systems.
#include "platform/core/NativeSocket_p.h"

#include "platform/core/SystemError.h"
#include "platform/core/WakeSignal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace NativeSocket {

// An interrupted connect goes on by itself, as one that has begun.
const ErrorCodes Codes{{EWOULDBLOCK, EAGAIN}, EINTR,         {EINPROGRESS, EINTR},
                       ETIMEDOUT,             ECONNREFUSED,  {ENETUNREACH, EHOSTUNREACH},
                       ECONNRESET};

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

QString ResolverText(int code)
{
    // EAI_SYSTEM only says that the reason is in errno, so this must run before another call
    // overwrites errno.
    if (code == EAI_SYSTEM)
        return SystemErrorText(errno);
    // A code of 0 is no resolver error, so gai_strerror has no useful reason to give for it.
    if (code == 0)
        return QStringLiteral("no address");
    return QString::fromLocal8Bit(::gai_strerror(code));
}

void SocketHandle::Close()
{
    // Release marks the handle closed before the descriptor goes to close, so a second Close does
    // nothing and cannot hit a descriptor number the system has since reused.
    if (IsOpen())
        ::close(SystemAccess::Release(*this));
}

SocketHandle OpenStream(const Address& address)
{
    SocketHandle s = SystemAccess::Adopt(::socket(SystemAccess::Get(address)->sa_family, SOCK_STREAM, IPPROTO_TCP));
    if (!s.IsOpen())
        return s;
    ::fcntl(SystemAccess::Get(s), F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    // No MSG_NOSIGNAL here: the socket itself must not raise SIGPIPE.
    const int on = 1;
    // A socket that cannot be protected from SIGPIPE is given up, and the caller gets a closed
    // handle. errno is kept across the Close, which may change it, so that LastError still names
    // the failed setsockopt.
    if (::setsockopt(SystemAccess::Get(s), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
        const int error = errno;
        s.Close();
        errno = error;
    }
#endif
    return s;
}

bool SetNonBlocking(const SocketHandle& s, bool nonBlocking)
{
    const int fd = SystemAccess::Get(s);
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
    // O_NONBLOCK is changed.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool SetSendTimeout(const SocketHandle& s, std::chrono::milliseconds timeout)
{
    // tv_usec has to stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us. A
    // timeout of 0 means no limit to the system.
    timeval limit{};
    limit.tv_sec = time_t(timeout.count() / 1000);
    limit.tv_usec = suseconds_t(timeout.count() % 1000 * 1000);
    return ::setsockopt(SystemAccess::Get(s), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

long Send(const SocketHandle& s, const char* data, std::size_t size)
{
#ifdef MSG_NOSIGNAL
    constexpr int NoSignal = MSG_NOSIGNAL; // a reset connection fails the send instead of raising SIGPIPE
#else
    constexpr int NoSignal = 0; // OpenStream set SO_NOSIGPIPE instead
#endif
    return long(::send(SystemAccess::Get(s), data, size, NoSignal));
}

long Receive(const SocketHandle& s, char* buffer, std::size_t size)
{
    // A result of 0 is the peer's end of the stream, and -1 leaves the reason in errno.
    return long(::recv(SystemAccess::Get(s), buffer, size, 0));
}

bool ReadableNow(const SocketHandle& s)
{
    pollfd entry{SystemAccess::Get(s), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // poll also reports a hang-up or an error that was not asked for. These count as readable,
    // since a receive would then return at once.
    return ready > 0 && entry.revents != 0;
}

bool ShutdownSend(const SocketHandle& s)
{
    return ::shutdown(SystemAccess::Get(s), SHUT_WR) == 0;
}

WaitResult Wait(const SocketHandle& s, Direction what, Clock::time_point deadline,
                std::initializer_list<const WakeSignal*> wakes)
{
    constexpr std::size_t MostWakes = 4;
    // Entry 0 is the socket and the wake signals follow it, so count starts at 1 and four wakes
    // fill entries 1 to 4.
    pollfd entries[1 + MostWakes] = {{SystemAccess::Get(s), short(what == Direction::Input ? POLLIN : POLLOUT), 0}};
    nfds_t count = 1;
    for (const WakeSignal* wake : wakes)
        if (wake && count <= MostWakes)
            entries[count++] = {int(wake->WaitHandle()), POLLIN, 0};
    // A pipe left readable while its flag is down (a raise that a drain is taking) wakes too.
    const auto woken = [&](bool polled) {
        // The revents fields are only looked at after a poll that reported something; before the
        // first poll and after a failed one, the flags alone decide.
        for (nfds_t i = 1; i < count; ++i)
            if (polled && entries[i].revents != 0)
                return true;
        return std::any_of(wakes.begin(), wakes.end(), [](const WakeSignal* wake) { return wake && wake->Raised(); });
    };
    for (;;) {
        // A wake signal is looked at before the socket, here and after the poll, so it wins over a
        // ready socket and over a deadline already past.
        if (woken(false))
            return WaitResult::Woken;
        const auto left = Left(deadline);
        // Left gives at most 24 hours, 86400000 ms, which fits an int; a later deadline takes
        // further turns of the loop.
        const int ready = ::poll(entries, count, int(left.count()));
        if (woken(ready > 0))
            return WaitResult::Woken;
        // An error or hang-up on the socket also ends as Ready, so after a connect the caller
        // still has to ask for the pending error.
        if (ready > 0 && entries[0].revents != 0)
            return WaitResult::Ready;
        if (ready < 0 && !IsInterrupted(errno))
            return WaitResult::Failed;
        // Only a poll that was given no time ends the wait. With 5 ms left, an empty poll is
        // followed by one of 0 ms, and a deadline already past still gets one look at the socket.
        if (left.count() == 0)
            return WaitResult::TimedOut;
    }
}

SocketHandle Accept(const SocketHandle& listening)
{
    SocketHandle accepted = SystemAccess::Adopt(::accept(SystemAccess::Get(listening), nullptr, nullptr));
    // Close-on-exec belongs to the descriptor and is not taken over from the listening socket. A
    // failed accept skips the call, which keeps its errno.
    if (accepted.IsOpen())
        ::fcntl(SystemAccess::Get(accepted), F_SETFD, FD_CLOEXEC);
    return accepted;
}

} // namespace NativeSocket
