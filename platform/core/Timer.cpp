#include "platform/core/Timer.h"

#include "platform/core/ErrorReport.h"

TTimer::TTimer(QObject* owner) : QObject(owner)
{
    FNative.Watch([this] { Tick(); });
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(FInterval);
    connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
}

TTimer::~TTimer() = default;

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
    if (FNative.IsValid()) {
        FNative.Arm(FInterval);
        return;
    }
    FTimer.start();
}

void TTimer::Stop()
{
    if (FNative.IsValid()) {
        FNative.Disarm(); // a tick already due is dropped
        return;
    }
    FTimer.stop();
}

void TTimer::Tick()
{
    // Ticks missed while the loop was busy fire once, as Qt's timers do.
    if (FNative.IsValid() && !FNative.TakeTicks())
        return; // stopped after the descriptor woke the loop
    if (FEnabled && OnTimer)
        RunGuarded([this] { OnTimer(this); });
}
