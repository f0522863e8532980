/*
 * Keeps the time of the last image for the stall deadline, and a growing pause that an image
 * resets.
 */
#include "camera/StreamPolicy.h"

#include <algorithm>

StreamPolicy::StreamPolicy(Now now) : FNow(std::move(now)) {}

void StreamPolicy::ImageNow()
{
    FFrameTime = FNow();
    FImageless = false;
    FRetryPause = FirstRetryPause;
}

void StreamPolicy::Connected()
{
    if (!FFlowing)
        FFrameTime = FNow();
    FFlowing = true;
}

StreamPolicy::Clock::time_point StreamPolicy::StaleAt() const
{
    // Stale once more than StallTime has passed: one clock tick after it.
    return FFlowing ? FFrameTime + StallTime + Clock::duration(1) : Clock::time_point::max();
}

bool StreamPolicy::Stale() const
{
    return FFlowing && FNow() >= StaleAt();
}

std::chrono::milliseconds StreamPolicy::PauseBeforeAttempt()
{
    std::chrono::milliseconds pause{0};
    if (FAtOnce) {
        FAtOnce = false;
    } else if (FImageless) {
        // Attempts that bring no image wait 0, 200, 400, 800, 1600, then 2000 ms. An attempt made
        // at once leaves the pause where it was.
        pause = FRetryPause;
        FRetryPause = std::min(FRetryPause * 2, MaxRetryPause);
    }
    FImageless = true;
    return pause;
}
