// The wake signal of POSIX systems: a flag and a self-pipe, which a poll, and a Qt socket
// notifier, watch for being readable.
#include "platform/core/WakeSignal.h"

#include "platform/core/Exception.h"
#include "platform/core/SystemError.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

int ReadEnd(const std::intptr_t (&handles)[2])
{
    return int(handles[0]);
}

int WriteEnd(const std::intptr_t (&handles)[2])
{
    return int(handles[1]);
}

// Whole milliseconds until the deadline, rounded up, for poll.
int PollTimeout(WakeSignal::Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - WakeSignal::Clock::now());
    return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 24 * 3600 * 1000));
}

} // namespace

WakeSignal::WakeSignal()
{
    int ends[2];
    if (::pipe(ends) != 0)
        throw Exception(QStringLiteral("Cannot create a wake pipe: %1 (%2)").arg(SystemErrorText(errno)).arg(errno));
    for (const int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // Neither end blocks: a full pipe has a wake-up pending already, and a drain stops when
        // it is empty.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    }
    FHandles[0] = ends[0];
    FHandles[1] = ends[1];
}

WakeSignal::~WakeSignal()
{
    ::close(ReadEnd(FHandles));
    ::close(WriteEnd(FHandles));
}

void WakeSignal::Raise() noexcept
{
    const int saved = errno; // a signal handler must leave errno as the code it cut into had it
    FRaised = true;
    const char byte = 0;
    (void)!::write(WriteEnd(FHandles), &byte, 1);
    errno = saved;
}

void WakeSignal::Drain() noexcept
{
    // The flag first: a Raise from now on leaves a byte in the pipe, or the flag up, or both.
    FRaised = false;
    char bytes[256];
    while (::read(ReadEnd(FHandles), bytes, sizeof bytes) > 0) {
    }
}

bool WakeSignal::SleepUntil(Clock::time_point deadline) const
{
    pollfd wake{ReadEnd(FHandles), POLLIN, 0};
    while (!Raised() && Clock::now() < deadline) {
        // The pipe readable while the flag is down: a raise that a drain is taking.
        if (::poll(&wake, 1, PollTimeout(deadline)) > 0)
            return false;
    }
    return !Raised();
}

std::intptr_t WakeSignal::WaitHandle() const
{
    return FHandles[0];
}

void WakeSignal::Watch(QObject* parent, std::function<void()> onRaised) const
{
    auto* notifier = new QSocketNotifier(ReadEnd(FHandles), QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [call = std::move(onRaised)] { call(); });
}
