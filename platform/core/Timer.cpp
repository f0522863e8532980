#include "platform/core/Timer.h"

#include "platform/core/ErrorReport.h"

TTimer::TTimer(QObject* owner) : QObject(owner)
{
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        if (OnTimer)
            RunGuarded([this] { OnTimer(this); });
    });
}

void TTimer::SetInterval(int milliseconds)
{
    // Changing the interval of an armed timer restarts it, as the user of an interval expects.
    FTimer.setInterval(milliseconds);
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled) {
        if (!FTimer.isActive())
            FTimer.start();
    } else {
        FTimer.stop();
    }
}
