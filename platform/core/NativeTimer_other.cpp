// No timer descriptor on this system: the caller keeps to a QTimer.
#include "platform/core/NativeTimer.h"

#include <QSocketNotifier>

NativeTimer::NativeTimer() = default;
NativeTimer::~NativeTimer() = default;

bool NativeTimer::IsValid() const
{
    return false;
}

void NativeTimer::Watch(std::function<void()>) {}

void NativeTimer::Arm(int) {}

void NativeTimer::Disarm() {}

bool NativeTimer::TakeTicks()
{
    return false;
}
