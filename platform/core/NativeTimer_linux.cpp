// The timer descriptor of Linux (timerfd), on the monotonic clock.
#include "platform/core/NativeTimer.h"

#include <QSocketNotifier>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

// A failure leaves -1, which IsValid tells. TFD_NONBLOCK lets TakeTicks return false instead of
// blocking when no tick is due.
NativeTimer::NativeTimer() : FFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

NativeTimer::~NativeTimer()
{
    FNotifier.reset();
    if (FFd >= 0)
        ::close(FFd);
}

bool NativeTimer::IsValid() const
{
    return FFd >= 0;
}

void NativeTimer::Watch(std::function<void()> onTick)
{
    if (!IsValid())
        return;
    // A second Watch replaces the first notifier. The notifier is also the connection's context,
    // so the callback goes with it.
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(), [call = std::move(onTick)] { call(); });
}

void NativeTimer::Arm(int intervalMs)
{
    if (!IsValid())
        return;
    const long ms = intervalMs > 0 ? intervalMs : 0;
    // An interval of 0 fires as soon as the loop runs (a whole-zero timespec would disarm).
    const timespec period{ms / 1000, ms > 0 ? (ms % 1000) * 1000000 : 1};
    // The first tick comes after one full period: 1500 ms gives 1 s and 500000000 ns, while 0 or
    // less gives 1 ns.
    const itimerspec every{period, period};
    ::timerfd_settime(FFd, 0, &every, nullptr);
}

void NativeTimer::Disarm()
{
    if (!IsValid())
        return;
    const itimerspec off{};
    ::timerfd_settime(FFd, 0, &off, nullptr);
    TakeTicks();
}

bool NativeTimer::TakeTicks()
{
    // The read takes the whole count and resets it: after three missed ticks one call returns true
    // and the next false.
    std::uint64_t expirations = 0;
    return IsValid() && ::read(FFd, &expirations, sizeof expirations) == sizeof expirations;
}
