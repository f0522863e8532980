#include "platform/core/Timer.h"

#include "platform/core/ErrorReport.h"

#include <QSocketNotifier>

#ifdef __linux__
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

TTimer::TTimer(QObject* owner) : QObject(owner)
{
#ifdef __linux__
    FTimerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (FTimerFd >= 0) {
        FNotifier = new QSocketNotifier(FTimerFd, QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, [this] { Tick(); });
    }
#endif
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(FInterval);
    connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
}

TTimer::~TTimer()
{
    delete FNotifier; // before its descriptor goes
#ifdef __linux__
    if (FTimerFd >= 0)
        ::close(FTimerFd);
#endif
}

void TTimer::SetInterval(int milliseconds)
{
    FInterval = milliseconds;
    FTimer.setInterval(milliseconds);
    // Changing the interval of an armed timer restarts it, as the user of an interval expects.
    if (FEnabled)
        Start();
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == FEnabled)
        return; // in particular, an armed timer is not restarted
    FEnabled = enabled;
    if (enabled)
        Start();
    else
        Stop();
}

void TTimer::Start()
{
#ifdef __linux__
    if (FTimerFd >= 0) {
        const long ms = FInterval > 0 ? FInterval : 0;
        // An interval of 0 fires as soon as the loop runs (a whole-zero timespec would disarm).
        const timespec period{ms / 1000, ms > 0 ? (ms % 1000) * 1000000 : 1};
        const itimerspec every{period, period};
        ::timerfd_settime(FTimerFd, 0, &every, nullptr);
        return;
    }
#endif
    FTimer.start();
}

void TTimer::Stop()
{
#ifdef __linux__
    if (FTimerFd >= 0) {
        const itimerspec off{};
        ::timerfd_settime(FTimerFd, 0, &off, nullptr);
        std::uint64_t expirations = 0;
        (void)!::read(FTimerFd, &expirations, sizeof expirations); // a tick already due is dropped
        return;
    }
#endif
    FTimer.stop();
}

void TTimer::Tick()
{
#ifdef __linux__
    if (FTimerFd >= 0) {
        std::uint64_t expirations = 0;
        // Ticks missed while the loop was busy fire once, as Qt's timers do.
        if (::read(FTimerFd, &expirations, sizeof expirations) != sizeof expirations)
            return; // stopped after the descriptor woke the loop
    }
#endif
    if (FEnabled && OnTimer)
        RunGuarded([this] { OnTimer(this); });
}
