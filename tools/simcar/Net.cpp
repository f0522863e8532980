/*
 * Wraps POSIX sockets so that each blocking wait ends at a deadline or at the stop signal. WaitFor
 * is the core: it polls the caller's descriptor together with the signal's wake descriptor, and
 * accepting, sending and waiting for a close are loops around it. Setup failures throw NetError,
 * while failures on a running connection come back as return values. The functions that take an fd
 * leave it open, except CloseGracefully, which ends its life.
 */
#include "tools/simcar/Net.h"

#include "platform/core/Exception.h"
#include "platform/core/SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simcar {
namespace {

constexpr int ListenBacklog = 16;
constexpr auto LingerTime = std::chrono::milliseconds(500);

int PollTimeout(std::chrono::steady_clock::time_point deadline)
{
    // Never negative, since poll takes a negative timeout as "wait for ever". The cast cuts
    // fractions, so with 0.4 ms left poll gets 0 and WaitFor goes round again until the deadline
    // has really passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : int(left.count());
}

// Reads and drops what is waiting. Returns false when the peer has closed or failed.
bool DrainInput(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0)
            return false;
        // Reached only with n < 0: an empty queue or an interrupted call means the connection
        // still stands, another error means it is lost.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

} // namespace

// The function-level try also catches what the construction of FWake throws, so callers have just
// NetError to handle.
StopSignal::StopSignal() try {
} catch (const Exception& error) {
    throw NetError(error.Message().toStdString());
}

WaitResult WaitFor(int fd, short events, std::chrono::milliseconds timeout, const StopSignal& stop)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (stop.Raised())
            return WaitResult::Stopped;
        pollfd fds[2] = {{fd, events, 0}, {stop.WakeFd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, PollTimeout(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        // The stop signal is looked at before fd, so it wins when both are ready and a busy
        // connection cannot hold up the end.
        if (fds[1].revents != 0 || stop.Raised())
            return WaitResult::Stopped;
        if (n > 0)
            return WaitResult::Ready;
        // A failed poll counts as Ready: the caller's next call on the descriptor then meets the
        // error itself. A poll that returned 0 a little early goes round again.
        if (n < 0 || std::chrono::steady_clock::now() >= deadline)
            return n < 0 ? WaitResult::Ready : WaitResult::TimedOut;
    }
}

bool IsNumericAddress(const QString& address)
{
    const QByteArray text = address.toLatin1();
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, text.constData(), &v4) == 1 || ::inet_pton(AF_INET6, text.constData(), &v6) == 1;
}

Listener::Listener(const QString& address, std::uint16_t port)
{
    const QByteArray text = address.toLatin1();
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        throw NetError("not a numeric address: " + text.toStdString());
    }
    FFd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0)
        throw NetError("cannot create a socket: " + SystemErrorText(errno).toStdString());
    const int one = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(FFd, ListenBacklog) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(FFd);
        throw NetError(QStringLiteral("cannot listen on %1 port %2: %3")
                           .arg(address)
                           .arg(port)
                           .arg(SystemErrorText(error))
                           .toStdString());
    }
    ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) | O_NONBLOCK);
    // Asks the system for the bound port, because with port 0 the number is chosen during bind.
    length = sizeof storage;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&storage), &length);
    FPort = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
}

Listener::~Listener()
{
    ::close(FFd);
}

int Listener::Accept(const StopSignal& stop)
{
    for (;;) {
        // The hour is no limit on accepting: when it runs out, the wait simply starts again.
        switch (WaitFor(FFd, POLLIN, std::chrono::hours(1), stop)) {
        case WaitResult::Stopped:
            return -1;
        case WaitResult::TimedOut:
            continue;
        case WaitResult::Ready:
            break;
        }
        // The listening socket is non-blocking, so if the connection has vanished since the poll
        // this fails at once instead of blocking out of the stop signal's reach.
        const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
        // A connection reset before it was taken, or a short shortage of descriptors: go on.
        if (errno == EMFILE || errno == ENFILE)
            ::usleep(100 * 1000);
    }
}

bool Listener::HasWaiting() const
{
    pollfd listening{FFd, POLLIN, 0};
    return ::poll(&listening, 1, 0) > 0 && (listening.revents & POLLIN) != 0;
}

bool SendAll(int fd, const QByteArray& bytes, const StopSignal& stop, std::chrono::milliseconds timeout)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // The timeout starts afresh on each pass, so it bounds a single wait and not the whole
        // transfer. POLLIN is watched too, because a peer's close shows up as readable input.
        if (WaitFor(fd, POLLOUT | POLLIN, timeout, stop) != WaitResult::Ready)
            return false;
        if (!DrainInput(fd))
            return false;
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that would end
        // the process. MSG_DONTWAIT matters when input alone woke the wait and the send buffer is
        // still full.
        const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += n;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
    }
    return true;
}

bool WaitForPeerClose(int fd, const StopSignal& stop, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputed from a fixed deadline, so a peer that keeps sending cannot prolong the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        switch (WaitFor(fd, POLLIN, left, stop)) {
        case WaitResult::Stopped:
        case WaitResult::TimedOut:
            return false;
        case WaitResult::Ready:
            if (!DrainInput(fd))
                return true;
        }
    }
}

void CloseGracefully(int fd, const StopSignal& stop)
{
    ::shutdown(fd, SHUT_WR);
    // The result does not matter here: the socket is closed whether the peer finished, was too
    // slow or the program is stopping.
    WaitForPeerClose(fd, stop, LingerTime);
    ::close(fd);
}

} // namespace simcar
